#include "doclib/djvu_probe.h"

namespace doclib::djvu {

bool ProbePage(Context& context, const uint8_t* bytes, size_t length, PageInfo& info, int timeoutMs) {
    info = PageInfo();
    if (!bytes || length < 8) return false;
    DocumentPtr doc = context.OpenDocument(bytes, length);
    return doc && doc->GetPageInfo(info, timeoutMs) && info.width > 0 && info.height > 0;
}

}  // namespace doclib::djvu

tagSIZE GetDjVuImageSize(doclib::djvu::Context* context, const unsigned char* bytes, int length) {
    doclib::djvu::PageInfo info;
    if (context && length > 0 && doclib::djvu::ProbePage(*context, bytes, static_cast<size_t>(length), info))
        return tagSIZE{info.width, info.height};
    return tagSIZE{512, 512};
}
