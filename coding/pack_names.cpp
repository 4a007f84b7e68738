#include "coding/pack_names.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<PackNameCodePage> g_codePage{PackNameCodePage::Cp949};

const char* CharsetName(PackNameCodePage page) {
    return page == PackNameCodePage::Cp949 ? "CP949" : "CP1252";
}

bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Neither direction more than quadruples a name (UTF-8 is at most 3 bytes per CP949
    // character and per CP1252 character).
    std::string buffer(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0) return false;
    buffer.resize(buffer.size() - dstLeft);
    out = std::move(buffer);
    return true;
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
