#include "coding/pack_names.h"

#include <atomic>

#include "platform/encoding.h"

namespace {

std::atomic<PackNameCodePage> g_codePage{PackNameCodePage::Cp949};

const char* CharsetName(PackNameCodePage page) {
    return page == PackNameCodePage::Cp949 ? "CP949" : "CP1252";
}

bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
    out.clear();
    return in.empty() || platform::ConvertCodePage(in, from, to, out);
}

}  // namespace

void SetPackNameCodePage(PackNameCodePage page) { g_codePage.store(page); }

PackNameCodePage GetPackNameCodePage() { return g_codePage.load(); }

namespace tarnquile_internal {

bool NameToPackCodePage(const std::string& utf8, std::string& out) {
    return Convert(CharsetName(GetPackNameCodePage()), "UTF-8", utf8, out);
}

bool NameFromPackCodePage(const std::string& bytes, std::string& utf8) {
    return Convert("UTF-8", CharsetName(GetPackNameCodePage()), bytes, utf8);
}

}  // namespace tarnquile_internal
