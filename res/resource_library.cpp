/*
 * Reads language resource libraries from disk and keeps one of them active for the process. Load
 * fills a library's strings and cursor hotspots once, while pictures are looked up on disk at each
 * request. Active hands out the shared library, on first use loading the default one for the
 * language the environment gives, and LoadString goes through it. The active library and the flag
 * for the default attempt change together under one mutex. A program that wants another library
 * calls SetActive before the first string is asked for, or the default is loaded first.
 */
#include "res/resource_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace res {
namespace {

std::mutex g_activeMutex;
std::shared_ptr<ResourceLibrary> g_active;
// Set by the first attempt or by SetActive, so a failed default load is not repeated for every
// string, and SetActive(nullptr) leaves no library rather than bringing the default back.
bool g_defaultTried = false;

std::string Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash is consumed with the character after it, so an escaped backslash followed by
        // n stays a backslash and an n. Other escaped characters lose their backslash; a lone one
        // at the end of the text is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "id<TAB>x<TAB>y" with three whole numbers, none negative; anything else is no entry.
bool ParseHotspotLine(const std::string& line, int& id, int& x, int& y) {
    int* fields[] = {&id, &x, &y};
    const char* at = line.c_str();
    for (int i = 0; i < 3; ++i) {
        // strtol would skip leading blanks and take a sign, so the first character must be a
        // digit; this also turns down empty fields, blank lines and comments.
        if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(at, &end, 10);
        if (errno == ERANGE || value > 1000000) return false;
        *fields[i] = static_cast<int>(value);
        at = end;
        if (i < 2 && *at++ != '\t') return false;
    }
    return *at == '\0';
}

// Width and height from a PNG's header, or false when the file is no PNG.
bool PngSize(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), head) || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    // PNG stores sizes with the high byte first: 00 00 01 20 is 288. The widening to uint32_t
    // comes before the shift because a byte of 0x80 or more shifted by 24 would not fit an int.
    auto big = [&](int at) {
        return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) | head[at + 3];
    };
    const uint32_t w = big(16), h = big(20);
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Only s is raised to upper case, so suffix must be given in capitals.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

std::shared_ptr<ResourceLibrary> ResourceLibrary::Load(const std::string& name,
                                                       const std::string& resourceDir) {
    if (!platform::IsPlainFileName(name)) return nullptr;
    auto lib = std::make_shared<ResourceLibrary>();
    lib->m_name = name;
    lib->m_folder = platform::JoinPath(resourceDir.empty() ? ResourceDir() : resourceDir, name);
    std::ifstream in(platform::JoinPath(lib->m_folder, "strings.tsv"), std::ios::binary);
    if (!in) return nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        char* end = nullptr;
        long id = std::strtol(line.c_str(), &end, 10);
        // The number has to end exactly at the tab, so a line starting "12x" before its tab is
        // skipped. A repeated id keeps the last text.
        if (end != line.c_str() + tab) continue;
        lib->m_strings[static_cast<int>(id)] = Unescape(line.substr(tab + 1));
    }
    // Optional: when the file is missing the loop does not run, and the library loads with no
    // cursors.
    std::ifstream cursors(platform::JoinPath(lib->m_folder, "cursors.tsv"), std::ios::binary);
    while (std::getline(cursors, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int id = 0, x = 0, y = 0;
        if (ParseHotspotLine(line, id, x, y)) lib->m_cursorHotspots[id] = {x, y};
    }
    return lib;
}

bool ResourceLibrary::IsKorean() const { return EndsWithNoCase(m_name, "KOR"); }

std::optional<std::string> ResourceLibrary::String(int id) const {
    auto it = m_strings.find(id);
    if (it == m_strings.end()) return std::nullopt;
    return it->second;
}

std::string ResourceLibrary::BitmapPath(int id) const {
    std::string path = platform::JoinPath(m_folder, "bitmaps/" + std::to_string(id) + ".png");
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

std::optional<CursorPicture> ResourceLibrary::Cursor(int id) const {
    auto spot = m_cursorHotspots.find(id);
    if (spot == m_cursorHotspots.end()) return std::nullopt;
    CursorPicture cursor;
    cursor.path = platform::JoinPath(m_folder, "cursors/" + std::to_string(id) + ".png");
    if (!PngSize(cursor.path, cursor.width, cursor.height)) return std::nullopt;
    cursor.hotspotX = spot->second.first;
    cursor.hotspotY = spot->second.second;
    // The parser has already ruled out negative hotspots; a picture 32 pixels wide takes x from 0
    // to 31.
    if (cursor.hotspotX >= cursor.width || cursor.hotspotY >= cursor.height) return std::nullopt;
    return cursor;
}

std::string ResourceDir() {
    const char* dir = std::getenv("QUORVANE_RESOURCE_DIR");
    return dir && *dir ? std::string(dir) : platform::DataDir();
}

bool UserPrefersKorean() {
    const char* forced = std::getenv("QUORVANE_LANG");
    if (forced && *forced) return EndsWithNoCase(forced, "KOR");
    auto korean = [](const char* v) { return (v[0] == 'k' || v[0] == 'K') && (v[1] == 'o' || v[1] == 'O'); };
    const char* locale = nullptr;
    // The first variable that is not empty decides, even against Korean: LC_ALL=en_US with
    // LANG=ko_KR gives English.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // $LANGUAGE, a list by preference, comes first unless the locale is the C one.
    const char* language = std::getenv("LANGUAGE");
    const bool cLocale = !locale || std::string(locale) == "C" || std::string(locale) == "POSIX";
    // Only the first entry of the list counts, so "ko:en" is Korean and "en:ko" is not.
    if (language && *language && *language != ':' && !cLocale) return korean(language);
    return locale && korean(locale);
}

std::string DefaultLibraryName(const std::string& base) {
    return base + (UserPrefersKorean() ? "KOR" : "ENG");
}

void SetActive(std::shared_ptr<ResourceLibrary> library) {
    std::lock_guard lock(g_activeMutex);
    if (library) platform::SetLegacyCodePage(library->LegacyCodePage());
    g_active = std::move(library);
    g_defaultTried = true;
}

std::shared_ptr<ResourceLibrary> Active() {
    std::lock_guard lock(g_activeMutex);
    if (!g_active && !g_defaultTried) {
        g_defaultTried = true;
        // Load runs under the lock, so threads asking at the same time wait for one load instead
        // of each starting their own.
        g_active = ResourceLibrary::Load(DefaultLibraryName());
        if (g_active) platform::SetLegacyCodePage(g_active->LegacyCodePage());
    }
    return g_active;
}

std::string LoadString(int id) {
    auto lib = Active();
    if (!lib) return std::string();
    return lib->String(id).value_or(std::string());
}

}  // namespace res
