#pragma once
// A description of this machine for the reader's feedback form and the updater's failure
// report: processor, memory, operating system, the user's country, graphics and network
// addresses. One set of sources for both programs; each caller applies its own choices over
// the lists given here (which adapter, what an unknown value reads).
//
// Every reader is silent: when its source fails it answers false and leaves the value it was
// given as it was. Sources that tests replace (files, the interface list, the host name) are
// parameters or seams.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Cuts UTF-8 text to at most maxChars characters.
std::string CutChars(std::string_view text, size_t maxChars);
// White space off both ends.
std::string Trim(std::string_view text);

// The processor's brand string (CPUID leaves 0x80000002-4 where the processor has them),
// else "model name" of the cpuinfo file; cut at its first zero, trimmed.
bool ReadCpuName(std::string& out, const std::string& cpuinfoPath = "/proc/cpuinfo");
// The brand text the 48 bytes of those leaves hold: up to the first zero, trimmed.
std::string BrandText(const char* bytes, size_t size);
// "model name" of a cpuinfo text; empty when it has none.
std::string CpuinfoModelName(std::string_view text);

// Total physical memory as "%lluMB" (bytes >> 20, counted in 64 bits).
bool ReadPhysicalMemory(std::string& out);
std::string FormatMemory(uint64_t bytes);

// The operating system: NAME of os-release, its VERSION (else VERSION_ID), no service pack,
// the kernel release as the build.
struct OsText {
    std::string name, edition, servicePack, build;
};
constexpr size_t kOsNameChars = 99, kOsEditionChars = 99, kServicePackChars = 19, kBuildChars = 19;
// os-release is read from the first of `osReleasePaths` that exists; the kernel release
// comes from uname unless `kernelRelease` is given.
bool ReadOsText(OsText& out, const std::vector<std::string>& osReleasePaths = {"/etc/os-release", "/usr/lib/os-release"},
                const std::string* kernelRelease = nullptr);
// The value of KEY= in an os-release text, unquoted; empty when it has none.
std::string OsReleaseValue(std::string_view text, std::string_view key);

// The English name of the territory of a locale name ("ko_KR.UTF-8" gives "South Korea"); empty
// when it names none ("C", "POSIX", "en"). At most 99 characters.
std::string CountryOfLocale(const std::string& localeName);
// The user's locale as the environment names it (LC_ALL, then LC_MESSAGES, then LANG).
std::string UserLocaleName();
// The country of the user's locale; false when it names none.
bool ReadCountry(std::string& out);

// "%dx%d", at most 9 characters; empty for a size that is none.
std::string FormatScreen(int width, int height);

// --- graphics -------------------------------------------------------------------------------

// What a graphics context tells of the card behind it.
struct GraphicsFacts {
    int major = 0, minor = 0;  // GL_VERSION
    std::string renderer;      // GL_RENDERER
    std::string videoMemory;   // "%dMB" where the driver or the kernel tells it, else empty
};
// Makes an off-screen OpenGL context (EGL, no window) and reads it; false without one.
using GraphicsProbe = std::function<bool(GraphicsFacts&)>;
bool ProbeGraphics(GraphicsFacts& out);
// The card's memory in MiB from the kernel's drm files under `drmRoot`; 0 when none tells it.
uint64_t SysfsVideoMemoryMB(const std::string& drmRoot = "/sys/class/drm");

// --- network --------------------------------------------------------------------------------

// One entry of the system's interface list: a link (its hardware address) or an IPv4 address.
struct InterfaceEntry {
    std::string name;
    unsigned index = 0;  // the interface index
    bool up = false;
    bool loopback = false;
    bool link = false;                 // true: `mac` holds the address; false: `ipv4`
    std::array<uint8_t, 6> mac{};
    std::string ipv4;                  // dotted
};
using InterfaceSource = std::function<bool(std::vector<InterfaceEntry>&)>;
// The system's list (getifaddrs); false when it cannot be read.
bool ListInterfaces(std::vector<InterfaceEntry>& out);

// The first address of the host name, dotted; false when the name or its address cannot be
// found.
using HostResolver = std::function<bool(std::string&)>;
bool ResolveHostName(std::string& out);

// The adapters' addresses as "%02x" x 6, in interface-index order, loopback and all-zero
// addresses skipped.
std::vector<std::string> AdapterAddresses(const std::vector<InterfaceEntry>& entries);
// The host address: the host name's first address, or when that is a loopback address (or
// none) the first IPv4 address of an interface that is up and no loopback; empty when none.
std::string HostAddress(const std::string& resolved, const std::vector<InterfaceEntry>& entries);

// The network facts through replaceable sources; each list is read once and kept.
class NetworkSurvey {
public:
    explicit NetworkSurvey(InterfaceSource interfaces = ListInterfaces, HostResolver resolver = ResolveHostName);
    // False when the interface list cannot be read.
    bool Adapters(std::vector<std::string>& out);
    // Empty when no address is found.
    std::string Host();
    // How often the interface list was read (tests).
    int Enumerations() const { return m_enumerations; }

private:
    bool Load();
    InterfaceSource m_interfaces;
    HostResolver m_resolver;
    std::vector<InterfaceEntry> m_entries;
    bool m_loaded = false, m_listed = false;
    int m_enumerations = 0;
};

}  // namespace machine
