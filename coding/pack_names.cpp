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

// Bytes of the UTF-8 character starting with `lead`; 1 for a byte that starts none.
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// UTF-8 into a legacy code page, each character the page lacks (and each byte that is no
// UTF-8) written as "?", as a system conversion with a default character does.
bool ConvertWithDefault(const char* to, const std::string& in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string buffer(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) {
            ok = false;
            break;
        }
        // Each "?" takes the place of at least one input byte, so the buffer never runs out.
        size_t skip = Utf8Length(static_cast<unsigned char>(*src));
        for (size_t k = 1; k < skip; ++k) {
            if (k >= srcLeft || (static_cast<unsigned char>(src[k]) & 0xC0) != 0x80) {
                skip = k;
                break;
            }
        }
        src += skip;
        srcLeft -= skip;
        *dst++ = '?';
        --dstLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    iconv_close(cd);
    if (!ok) return false;
    buffer.resize(buffer.size() - dstLeft);
    out = std::move(buffer);
    return true;
}

}  // namespace

void SetPackNameCodePage(PackNameCodePage page) { g_codePage.store(page); }

PackNameCodePage GetPackNameCodePage() { return g_codePage.load(); }

namespace tarnquile_internal {

bool NameToPackCodePage(const std::string& utf8, std::string& out) {
    return ConvertWithDefault(CharsetName(GetPackNameCodePage()), utf8, out);
}

bool NameFromPackCodePage(const std::string& bytes, std::string& utf8) {
    return Convert("UTF-8", CharsetName(GetPackNameCodePage()), bytes, utf8);
}

}  // namespace tarnquile_internal
