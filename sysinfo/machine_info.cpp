/*
 * Reads facts about a Linux machine from CPUID, /proc, os-release, uname, the environment and the
 * network interface list, and turns them into short texts. Most facts have a reader that touches
 * the system and a separate function that parses or formats plain data, so the latter can be run
 * on given input. Readers build their result in a local and assign the caller's value on success.
 * NetworkSurvey joins the network pieces: it keeps one reading of the interface list, which both
 * Adapters and Host draw on.
 */
#include "sysinfo/machine_info.h"

#include <arpa/inet.h>
#include <cpuid.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/encoding.h"

namespace machine {

namespace {

constexpr size_t kCountryChars = 99;

// Reads to the end of the stream instead of asking for a size, since files under /proc report a
// size of zero. A file that opens but is empty still counts as read.
bool ReadText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// A fixed ASCII set: std::isspace depends on the C locale and is undefined for the negative char
// values that UTF-8 bytes can have.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Counts code points, not bytes, so a multi-byte character is kept whole or dropped whole.
std::string CutChars(std::string_view text, size_t maxChars) {
    size_t pos = 0;
    for (size_t n = 0; n < maxChars && pos < text.size(); ++n) platform::NextCodePoint(text, pos);
    return std::string(text.substr(0, pos));
}

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// --- processor ------------------------------------------------------------------------------

std::string BrandText(const char* bytes, size_t size) {
    // The search is bounded by `size`, so bytes without a terminating zero are used in full.
    const char* end = static_cast<const char*>(std::memchr(bytes, '\0', size));
    return Trim(std::string_view(bytes, end ? static_cast<size_t>(end - bytes) : size));
}

// The first match wins; cpuinfo repeats the line for each logical processor. The key is trimmed
// because tabs stand between it and the colon.
std::string CpuinfoModelName(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && Trim(line.substr(0, colon)) == "model name") {
            std::string value = Trim(line.substr(colon + 1));
            return BrandText(value.data(), value.size());
        }
        // For a last line without a newline this goes one past the end, which ends the loop.
        pos = end + 1;
    }
    return {};
}

bool ReadCpuName(std::string& out, const std::string& cpuinfoPath) {
#if defined(__x86_64__) || defined(__i386__)
    // The highest extended leaf is asked for first, because the brand leaves exist only on
    // processors that report at least 0x80000004.
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
        char brand[64] = {};
        // Each leaf yields 16 bytes in the order EAX, EBX, ECX, EDX, so three fill 48 of the 64.
        // The rest stay zero, which gives BrandText its end even when the brand uses all 48.
        for (unsigned i = 0; i < 3; ++i) {
            unsigned regs[4] = {};
            __get_cpuid(0x80000002u + i, &regs[0], &regs[1], &regs[2], &regs[3]);
            std::memcpy(brand + 16 * i, regs, sizeof(regs));
        }
        std::string text = BrandText(brand, sizeof(brand));
        // A blank brand is no answer; the cpuinfo file is tried instead.
        if (!text.empty()) {
            out = std::move(text);
            return true;
        }
    }
#endif
    std::string cpuinfo;
    if (!ReadText(cpuinfoPath, cpuinfo)) return false;
    std::string name = CpuinfoModelName(cpuinfo);
    if (name.empty()) return false;
    out = std::move(name);
    return true;
}

// --- memory ---------------------------------------------------------------------------------

std::string FormatMemory(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lluMB", static_cast<unsigned long long>(bytes >> 20));
    return text;
}

bool ReadPhysicalMemory(std::string& out) {
    struct ::sysinfo info {};
    if (::sysinfo(&info) != 0) return false;
    // totalram counts units of mem_unit bytes. It is widened before the multiplication because
    // unsigned long has 32 bits on some platforms, where the product could overflow.
    out = FormatMemory(static_cast<uint64_t>(info.totalram) * info.mem_unit);
    return true;
}

// --- operating system -----------------------------------------------------------------------

std::string OsReleaseValue(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Requiring '=' right after the key keeps "VERSION" from matching a "VERSION_ID=" line.
        // The length test comes first so that line[key.size()] exists.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string value = Trim(line.substr(key.size() + 1));
        // The minimum of two keeps a lone quote from serving as both its opening and its closing
        // mark.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string plain;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                // A backslash escapes the next character in double quotes only; in single quotes
                // it is literal. The bound stops it from swallowing the closing quote: "a\"b" in
                // the file becomes a"b, while a backslash just before the final quote is kept.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
                plain += value[i];
            }
            value = std::move(plain);
        }
        return value;
    }
    return {};
}

bool ReadOsText(OsText& out, const std::vector<std::string>& osReleasePaths, const std::string* kernelRelease) {
    std::string release;
    bool found = false;
    // The first file that opens is used alone, even if it lacks a key; later paths are not
    // consulted to fill gaps.
    for (const std::string& path : osReleasePaths)
        if ((found = ReadText(path, release))) break;
    std::string kernel;
    if (kernelRelease) {
        kernel = *kernelRelease;
    } else {
        struct utsname names {};
        if (::uname(&names) == 0) kernel = names.release;
    }
    // Either source is enough, and the fields of the other stay empty. The call fails only when
    // both gave nothing.
    if (!found && kernel.empty()) return false;
    OsText text;
    text.name = CutChars(OsReleaseValue(release, "NAME"), kOsNameChars);
    std::string edition = OsReleaseValue(release, "VERSION");
    if (edition.empty()) edition = OsReleaseValue(release, "VERSION_ID");
    text.edition = CutChars(edition, kOsEditionChars);
    text.build = CutChars(kernel, kBuildChars);
    out = std::move(text);
    return true;
}

// --- country --------------------------------------------------------------------------------

std::string CountryOfLocale(const std::string& localeName) {
    if (localeName.empty() || localeName == "C" || localeName == "POSIX" || localeName.rfind("C.", 0) == 0)
        return {};
    // "ko_KR.UTF-8@variant": the charset and modifier say nothing of the territory.
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    // With the charset gone, "ko_KR" carries the country KR. A bare language such as "en" has none
    // and gives an empty result.
    const icu::Locale locale(name.c_str());
    if (locale.isBogus() || std::strlen(locale.getCountry()) == 0) return {};
    icu::UnicodeString country;
    // The display language is passed explicitly, so the name is English whatever the user's own
    // locale.
    locale.getDisplayCountry(icu::Locale::getEnglish(), country);
    std::string text;
    country.toUTF8String(text);
    return CutChars(text, kCountryChars);
}

// An empty variable counts as unset. The first one with a value decides even if it names no
// territory: with LC_ALL=C and LANG=ko_KR.UTF-8 the answer is "C", and ReadCountry returns false.
std::string UserLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

bool ReadCountry(std::string& out) {
    std::string country = CountryOfLocale(UserLocaleName());
    if (country.empty()) return false;
    out = std::move(country);
    return true;
}

// --- screen ---------------------------------------------------------------------------------

std::string FormatScreen(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    char text[32];
    std::snprintf(text, sizeof(text), "%dx%d", width, height);
    // The common "1920x1080" is exactly nine characters and passes whole.
    return std::string(text).substr(0, 9);
}

// --- network --------------------------------------------------------------------------------

bool ListInterfaces(std::vector<InterfaceEntry>& out) {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::vector<InterfaceEntry> entries;
    // The system lists one entry per address, so an interface with a hardware address and an IPv4
    // address appears twice, once of each kind.
    for (const struct ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs may give a null address for an interface that has none.
        if (!a->ifa_addr || !a->ifa_name) continue;
        InterfaceEntry e;
        e.name = a->ifa_name;
        e.index = ::if_nametoindex(a->ifa_name);
        e.up = (a->ifa_flags & IFF_UP) != 0;
        e.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
            // `mac` holds six bytes, so links with addresses of another length are left out.
            if (ll->sll_halen != 6) continue;
            e.link = true;
            std::memcpy(e.mac.data(), ll->sll_addr, 6);
            if (ll->sll_ifindex > 0) e.index = static_cast<unsigned>(ll->sll_ifindex);
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
            if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) continue;
            e.ipv4 = text;
        } else {
            // Other families, IPv6 among them, are dropped. Skipping with continue instead of
            // returning makes sure the list is freed below.
            continue;
        }
        entries.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    out = std::move(entries);
    return true;
}

bool ResolveHostName(std::string& out) {
    char host[256] = {};
    // One byte less than the zeroed array is offered, so the name stays terminated even where
    // gethostname cuts it without a zero.
    if (::gethostname(host, sizeof(host) - 1) != 0 || !host[0]) return false;
    struct addrinfo hints {};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) return false;
    out = text;
    return true;
}

// Works on pointers into `entries`, which must stay unchanged until the texts are made. The bytes
// 00 1a 2b 3c 4d 5e become "001a2b3c4d5e", twelve digits without separators plus the zero in
// `text`.
std::vector<std::string> AdapterAddresses(const std::vector<InterfaceEntry>& entries) {
    std::vector<const InterfaceEntry*> links;
    for (const InterfaceEntry& e : entries) {
        if (!e.link || e.loopback) continue;
        if (std::all_of(e.mac.begin(), e.mac.end(), [](uint8_t b) { return b == 0; })) continue;
        links.push_back(&e);
    }
    std::stable_sort(links.begin(), links.end(),
                     [](const InterfaceEntry* a, const InterfaceEntry* b) { return a->index < b->index; });
    std::vector<std::string> out;
    for (const InterfaceEntry* e : links) {
        char text[13];
        std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", e->mac[0], e->mac[1], e->mac[2], e->mac[3],
                      e->mac[4], e->mac[5]);
        out.push_back(text);
    }
    return out;
}

std::string HostAddress(const std::string& resolved, const std::vector<InterfaceEntry>& entries) {
    if (!resolved.empty() && resolved.rfind("127.", 0) != 0) return resolved;
    std::vector<const InterfaceEntry*> candidates;
    for (const InterfaceEntry& e : entries)
        if (!e.link && e.up && !e.loopback && !e.ipv4.empty()) candidates.push_back(&e);
    // The lowest index wins. The stable sort keeps the system's order among several addresses of
    // one interface.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const InterfaceEntry* a, const InterfaceEntry* b) { return a->index < b->index; });
    return candidates.empty() ? std::string() : candidates.front()->ipv4;
}

NetworkSurvey::NetworkSurvey(InterfaceSource interfaces, HostResolver resolver)
    : m_interfaces(std::move(interfaces)), m_resolver(std::move(resolver)) {}

bool NetworkSurvey::Load() {
    if (!m_loaded) {
        // Marked before the reading, so a failure is remembered too and the source is not asked
        // again.
        m_loaded = true;
        ++m_enumerations;
        m_listed = m_interfaces && m_interfaces(m_entries);
        // A failed source may have left partial entries. Host uses the list without looking at
        // Load's answer, so it must be empty then.
        if (!m_listed) m_entries.clear();
    }
    return m_listed;
}

bool NetworkSurvey::Adapters(std::vector<std::string>& out) {
    if (!Load()) return false;
    out = AdapterAddresses(m_entries);
    return true;
}

// Unlike the interface list, the host name is resolved anew on each call.
std::string NetworkSurvey::Host() {
    std::string resolved;
    if (!m_resolver || !m_resolver(resolved)) resolved.clear();
    // The same test opens HostAddress; making it here spares reading the interface list when the
    // name already gives a usable address.
    if (!resolved.empty() && resolved.rfind("127.", 0) != 0) return resolved;
    Load();
    return HostAddress(resolved, m_entries);
}

}  // namespace machine
