#include "coding/pack_names.h"

#include <atomic>

#include "platform/encoding.h"

namespace {

std::atomic<PackNameCodePage> g_codePage{PackNameCodePage::Cp949};

const char* CharsetName(PackNameCodePage page) {
    return page == PackNameCodePage::Cp949 ? "CP949" : "CP1252";
}

}  // namespace

void SetPackNameCodePage(PackNameCodePage page) { g_codePage.store(page); }

PackNameCodePage GetPackNameCodePage() { return g_codePage.load(); }

namespace tarnquile_internal {

// A character the code page lacks (and a byte that is no UTF-8) is written as "?", as a
// system conversion with a default character does.
bool NameToPackCodePage(const std::string& utf8, std::string& out) {
    return platform::ConvertCodePage(utf8, "UTF-8", CharsetName(GetPackNameCodePage()), out, "?");
}

bool NameFromPackCodePage(const std::string& bytes, std::string& utf8) {
    return platform::ConvertCodePage(bytes, CharsetName(GetPackNameCodePage()), "UTF-8", utf8);
}

}  // namespace tarnquile_internal
