/*
 * Holds small helpers with no state of their own, so results depend on the arguments, errno, the
 * language library and the disk. The two skin lookups share one road: an empty name takes the
 * library's default, special names give a marker, SafeSkinName screens the rest, and FirstExisting
 * tries the extensions through FindFileIgnoringCase. FeedbackPageUrl builds on what
 * PlainWebAddress lets through, and SampleCatmullRom calls CatmullRomPoint for each sample.
 * Lookups that fail answer with an empty string, -1 or a marker, so callers must test the result.
 */
#include "reader/common/reader_utils.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/encoding.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "res/resource_library.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "1.0.0"
#endif

bool GetWorkFolder(std::string& out, size_t size) {
    std::string dir = platform::WorkDir();
    if (dir.empty() || dir.size() + 1 > size) return false;
    out = dir;
    return true;
}

bool IsVistaOrLater() { return true; }
bool IsWindows98OrMe() { return false; }

std::string FormatLastError() {
    char buf[256];
    // The GNU strerror_r may return a text of its own and leave buf unused, so its return value is
    // what is copied.
    return strerror_r(errno, buf, sizeof buf);
}

std::string LastErrorBoxText() {
    // errno is saved first, because the calls below may change it.
    int code = errno;
    std::string text = FormatLastError();
    std::string format = res::LoadString(61452);
    if (format.empty()) format = "Error %d: %s";
    // The library's text takes the code and the system's text, in that order.
    std::string out;
    size_t pos = 0;
    int arg = 0;
    // With code 2 the default gives "Error 2: No such file or directory". %s counts only after %d,
    // so one that comes earlier stays as written; %% gives one percent sign.
    while (pos < format.size()) {
        size_t p = format.find('%', pos);
        if (p == std::string::npos || p + 1 >= format.size()) {
            out += format.substr(pos);
            break;
        }
        out += format.substr(pos, p - pos);
        char c = format[p + 1];
        if (c == 'd' && arg == 0) out += std::to_string(code), ++arg;
        else if (c == 's' && arg == 1) out += text, ++arg;
        else if (c == '%') out += '%';
        else out += format.substr(p, 2);
        pos = p + 2;
    }
    return out;
}

std::string ImageResourcePath(int id, const std::string& type) {
    auto lib = res::Active();
    if (!lib) return std::string();
    const char* ext = strcasecmp(type.c_str(), "JPEG") == 0 ? ".jpg" : ".png";
    std::string path = platform::JoinPath(lib->Folder(), "bitmaps/" + std::to_string(id) + ext);
    return FileExists(path) ? path : std::string();
}

void RectToXYWH(const RECT& src, RECT& dst) {
    // The width and height travel in right and bottom: (10, 20, 110, 70) becomes (10, 20, 100,
    // 50). The braces are evaluated before the assignment, so src and dst may be one object.
    dst = {src.left, src.top, src.right - src.left, src.bottom - src.top};
}

void XYWHToRect(const RECT& src, RECT& dst) {
    dst = {src.left, src.top, src.left + src.right, src.top + src.bottom};
}

int ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(value, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

double PointDistance(int x1, int y1, int x2, int y2) {
    double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    return std::sqrt(dx * dx + dy * dy);
}

float DistanceToRect(POINT pt, const RECT& rc, bool toCentre) {
    if (pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom) return 0;
    if (toCentre)
        return static_cast<float>(
            PointDistance(pt.x, pt.y, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2));
    if (pt.x >= rc.left && pt.x <= rc.right)
        return static_cast<float>(std::min(std::abs(pt.y - rc.top), std::abs(pt.y - rc.bottom)));
    if (pt.y >= rc.top && pt.y <= rc.bottom)
        return static_cast<float>(std::min(std::abs(pt.x - rc.left), std::abs(pt.x - rc.right)));
    double best = 99999;
    const POINT corners[4] = {{rc.left, rc.top}, {rc.right, rc.top}, {rc.right, rc.bottom},
                              {rc.left, rc.bottom}};
    // Only points off a corner come here: for (0, 0, 10, 10) the point (13, 14) is 5 from (10,
    // 10).
    for (const POINT& c : corners) best = std::min(best, PointDistance(pt.x, pt.y, c.x, c.y));
    return static_cast<float>(best);
}

double CatmullRomPoint(double p0, double p1, double p2, double p3, double t) {
    // The curve meets p1 at t = 0 and p2 at t = 1; p0 and p3 only bend it. Halfway it gives 0.5625
    // * (p1 + p2) - 0.0625 * (p0 + p3).
    double t2 = t * t, t3 = t2 * t;
    return 0.5 * ((2 - 5 * t2 + 3 * t3) * p1 + t * (1 + 4 * t - 3 * t2) * p2 -
                  t * (1 - t) * (1 - t) * p0 - t2 * (1 - t) * p3);
}

size_t SampleCatmullRom(const double* values, size_t n, int steps, std::vector<double>& out) {
    if (!values || n < 4 || steps <= 0) return 0;
    // Five values and 4 steps make 2 segments and 2 * 4 + 1 = 9 samples.
    size_t count = (n - 3) * static_cast<size_t>(steps) + 1;
    out.assign(count, 0.0);
    size_t base = 0;
    const double dt = 1.0 / steps;
    for (size_t i = 0; i + 3 < n; ++i) {
        double t = 0;
        // Each segment writes both its ends, and base moves by steps only, so the next segment
        // writes the shared joint again; the last one fills the extra sample.
        for (int s = 0; s <= steps; ++s, t += dt)
            out[base + static_cast<size_t>(s)] =
                CatmullRomPoint(values[i], values[i + 1], values[i + 2], values[i + 3], t);
        base += static_cast<size_t>(steps);
    }
    return count;
}

std::string GetProductVersion() { return QUORVANE_VERSION; }

int GetEncoderClsid(const std::string& mime) {
    static const char* const kEncoders[] = {"image/bmp", "image/jpeg", "image/png"};
    for (int i = 0; i < 3; ++i)
        if (mime == kEncoders[i]) return i;
    return -1;
}

std::vector<char> CStringToAnsi(const std::string& text) {
    std::string converted;
    if (!platform::Utf8ToLegacy(text, converted) || converted.empty()) return {};
    std::vector<char> out(converted.begin(), converted.end());
    out.push_back('\0');
    out.push_back('\0');
    return out;
}

int FindLastSubstring(const std::string& text, const std::string& pattern) {
    if (text.empty() || text.size() < pattern.size()) return -1;
    size_t pos = text.rfind(pattern);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

namespace {

const char* const kExtensions[] = {".jpg", ".jpeg", ".bmp", ".gif"};

// The first skin file of `folder` named `title` with one of the skin extensions.
std::string FirstExisting(const std::string& folder, const std::string& title) {
    // The order of the list decides when several files exist: .jpg wins over .gif.
    for (const char* ext : kExtensions) {
        const std::string path = FindFileIgnoringCase(folder, title + ext);
        if (!path.empty()) return path;
    }
    return kNotExist;
}

bool SameName(const std::string& a, const std::string& b) {
    // strcasecmp stops at a zero byte, so the lengths are compared as well.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Skin names come from the settings file and the skin folders: they must stay inside them.
bool SafeSkinName(const std::string& name) {
    // An inner ".." as in "a..b" is refused too. An empty name passes; the skin lookups settle
    // that case before they ask.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::string();
    const std::string exact = platform::JoinPath(folder, name);
    if (FileExists(exact)) return exact;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return std::string();
    std::string found;
    while (const dirent* e = readdir(dir)) {
        // Directory order is unspecified, so among names differing only in case any one may win; a
        // match that FileExists rejects does not end the search.
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        const std::string path = platform::JoinPath(folder, e->d_name);
        if (FileExists(path)) {
            found = path;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string GetCoverFilePath(const std::string& skinName, int kind) {
    std::string def = res::LoadString(61697);
    std::string name = skinName.empty() ? def : skinName;
    // The default is recognised before the name is checked, and answered with a marker, so no skin
    // file is looked up for it.
    if (SameName(name, def)) return kDefaultCover;
    if (!SafeSkinName(name)) return kNotExist;
    static const char* const kKinds[] = {"1p_front", "1p_back", "2p_front", "2p_back"};
    std::string title = "Bookcover" + name;
    if (kind >= 0 && kind < 4) title += kKinds[kind];
    return FirstExisting(platform::JoinPath(platform::DataDir(), "Cover"), title);
}

std::string PlainWebAddress(const std::string& address) {
    if (address.empty()) return {};
    // The unsigned type matters: a signed char would make UTF-8 bytes negative and refuse them as
    // control characters.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return {};
    std::string scheme = "http", rest = address;
    if (const size_t mark = address.find("://"); mark != std::string::npos) {
        scheme = address.substr(0, mark);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        if (scheme != "http" && scheme != "https") return {};
        // Lower case served the comparison only; HTTPS stays HTTPS in the result.
        scheme = address.substr(0, mark);  // as written
        rest = address.substr(mark + 3);
    }
    if (rest.empty() || rest.front() == '/') return {};  // no host
    return scheme + "://" + rest;
}

std::string FeedbackPageUrl(const std::string& address, const std::string& documentId) {
    if (documentId.empty()) return {};
    std::string url = PlainWebAddress(address);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return {};
    url += "/feedback.asp?bookguid=";
    for (unsigned char c : documentId) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the closing zero. "a b&c" becomes
            // "a%20b%26c", so the & cannot start another query value.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

std::string GetBackgroundFilePath(const std::string& skinName) {
    std::string def = res::LoadString(61698);
    std::string name = skinName.empty() ? def : skinName;
    if (SameName(name, res::LoadString(61699))) return kNoBg;
    if (name == def) return kDefaultBg;
    if (!SafeSkinName(name)) return kNotExist;
    return FirstExisting(platform::JoinPath(platform::DataDir(), "Background"), "Reader_BG" + name);
}

std::string MenuItemText(const std::string& name) {
    std::string text;
    // DisplayText runs first, so an ampersand in its result is doubled as well: "A & B" becomes "A
    // && B".
    for (char c : DisplayText(name)) text += c == '&' ? std::string("&&") : std::string(1, c);
    return text;
}
