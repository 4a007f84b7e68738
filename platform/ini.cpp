/*
 * Keeps an INI settings file as a list of lines, so that comments, blank lines and unknown text
 * survive a change. Load splits the file and notes section, key and value beside each line's raw
 * text; the getters search that list, the setters edit it, and Save writes the raw texts back.
 * Update wraps load, change and save in an advisory file lock so that cooperating programs do not
 * overwrite each other's settings. A failed Load marks the object unreadable, and Save then
 * refuses to replace the file.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "platform/durable_file.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/log.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The size test comes first because views are not zero-terminated; strncasecmp gets the shared
// length as its bound.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A section header "[name]" (blanks allowed around); the name or nothing.
std::optional<std::string> SectionName(std::string_view line) {
    // Text after the bracket is ignored: "[ View ] x" gives "View". "[]" gives an empty name,
    // which differs from no header at all.
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(Trim(line.substr(1, close - 1)));
}

bool ReadAll(int fd, std::string& out) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > (16u << 20)) return false;  // no settings file is this large
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An exclusive advisory lock on a settings file. Saving replaces the file, so a lock taken on
// the file a writer has just replaced is dropped and taken again on the current one.
class FileLock {
public:
    // Closing the descriptor also releases the lock.
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // False when the file cannot be opened (a link, a folder, no permission) or another
    // program keeps it locked longer than timeoutMs.
    bool Lock(const std::string& path, int timeoutMs) {
        const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
        for (;;) {
            // O_CREAT makes an empty file when none exists, so even the first save has something
            // to lock.
            const int fd = ::open(path.c_str(),
                                  O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            // The lock is tried without blocking and polled every 2 ms, which lets the deadline
            // end the wait.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat held {}, current {};
                // Compares device and inode of the locked file with what the path names now. If
                // another writer renamed a new file into place meanwhile, this lock guards the old
                // one and protects nothing.
                if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
                    held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
                    m_fd = fd;
                    return true;
                }
                ::close(fd);
                continue;
            }
            // Saved before close can change it; only a lock held elsewhere is worth another try.
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK || NowMs() >= deadline) return false;
            ::usleep(2000);
        }
    }

private:
    int m_fd = -1;
};

// The file to read and write: the path itself, or, when the path is a link in a private folder
// of the user (dotfile managers keep settings that way), the user's own plain file it names.
// Empty for a link the store must not follow.
std::string SettingsTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat fs {};
    // The folder must belong to the user and give group and others no rights: mode 0700 passes,
    // 0750 fails because 0750 & 077 is 050.
    if (::stat(folder.c_str(), &fs) != 0 || fs.st_uid != ::geteuid() || (fs.st_mode & 077) != 0)
        return std::string();
    // Resolves the whole chain of links; a dangling link gives null and so an empty result.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    const std::string target = real;
    std::free(real);
    struct stat ts {};
    if (::stat(target.c_str(), &ts) != 0 || !S_ISREG(ts.st_mode) || ts.st_uid != ::geteuid())
        return std::string();
    return target;
}

}  // namespace

IniFile::LoadResult IniFile::Load() {
    m_lines.clear();
    m_unreadable = false;
    const std::string file = SettingsTarget(m_path);
    if (file.empty()) {
        m_unreadable = true;
        return LoadResult::Unreadable;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not unreadable: the list stays empty and Save may create the file.
        if (errno == ENOENT) return LoadResult::Missing;
        m_unreadable = true;
        return LoadResult::Unreadable;
    }
    struct stat st {};
    std::string data;
    // Tested on the open descriptor, so a folder or device is refused before anything is read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, data);
    ::close(fd);
    if (!ok) {
        m_unreadable = true;
        return LoadResult::Unreadable;
    }
    std::string section;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string text = data.substr(pos, end - pos);
        pos = end + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Line line;
        line.text = text;
        if (auto name = SectionName(text)) {
            // The header line itself is stored under its new section, which lets Set and
            // RemoveSectionTree find it.
            section = *name;
        } else {
            std::string_view t = Trim(text);
            size_t eq = t.find('=');
            // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c". Comments,
            // lines starting with '=' and lines holding a zero byte get no key and are only
            // carried along as text.
            if (eq != std::string_view::npos && eq > 0 && t.front() != ';' && t.front() != '#' &&
                text.find('\0') == std::string::npos) {
                line.key = std::string(Trim(t.substr(0, eq)));
                line.value = std::string(Trim(t.substr(eq + 1)));
            }
        }
        line.section = section;
        m_lines.push_back(std::move(line));
    }
    return LoadResult::Loaded;
}

const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const {
    // The first match wins when a key occurs twice. Lines without a key are skipped, so an empty
    // key finds nothing.
    for (const Line& l : m_lines)
        if (!l.key.empty() && SameName(l.section, section) && SameName(l.key, key)) return &l;
    return nullptr;
}

IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) {
    return const_cast<Line*>(static_cast<const IniFile*>(this)->Find(section, key));
}

bool IniFile::Has(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    const Line* l = Find(section, key);
    if (!l) return def;
    std::string_view v = l->value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    // Needs at least one digit after the sign, or the default is returned. Text behind the digits
    // is ignored: "12px" gives 12.
    if (i >= v.size() || v[i] < '0' || v[i] > '9') return def;
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // The cap is one above the largest int so that -2147483648 survives the negation; a
        // positive number is cut to 2147483647 below.
        if (n > 0x80000000LL) n = 0x80000000LL;  // saturate instead of wrapping
    }
    if (negative) n = -n;
    if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
    return static_cast<int>(n);
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view def, size_t maxBytes) const {
    const Line* l = Find(section, key);
    std::string_view v = l ? std::string_view(l->value) : def;
    // One matching pair of quotes is removed from a stored value, which keeps blanks that Trim
    // would have taken; the caller's default is left as it is.
    if (l && v.size() >= 2 && ((v.front() == '"' && v.back() == '"') ||
                               (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return CutUtf8(v, maxBytes);
}

// Two hex digits a byte, then the low byte of the sum as a checksum: bytes 01 FF add up to 0x100
// and give "01FF00".
std::string IniFile::EncodeStruct(const uint8_t* data, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
        sum += data[i];
    }
    out += kHex[(sum >> 4) & 15];
    out += kHex[sum & 15];
    return out;
}

std::optional<std::vector<uint8_t>> IniFile::DecodeStruct(std::string_view text, size_t size) {
    // The length must fit exactly, checksum included: a size of 2 needs 6 digits. A value stored
    // for a struct of another size is thus rejected, not cut.
    if (text.size() != 2 * (size + 1)) return std::nullopt;
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i <= size; ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    if ((sum & 0xFF) != bytes[size]) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<std::vector<uint8_t>> IniFile::GetStruct(std::string_view section,
                                                       std::string_view key, size_t size) const {
    const Line* l = Find(section, key);
    if (!l) return std::nullopt;
    return DecodeStruct(l->value, size);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string value) {
    // A line break inside a value would start a new line in the file and be read back as another
    // entry.
    for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    if (Line* l = Find(section, key)) {
        l->value = std::move(value);
        // The key keeps the spelling it has in the file, while blanks around '=' are dropped.
        l->text = l->key + "=" + l->value;
        return;
    }
    Line line;
    line.section = std::string(section);
    line.key = std::string(key);
    line.value = std::move(value);
    line.text = line.key + "=" + line.value;
    // After the last line of the section, or a new section at the end.
    size_t insertAt = m_lines.size();
    bool found = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        // Only the header and keyed lines move the insertion point, so a new key lands before the
        // blank lines and comments that end the section, not after them.
        if (SameName(m_lines[i].section, section) &&
            (!m_lines[i].key.empty() || SectionName(m_lines[i].text))) {
            insertAt = i + 1;
            found = true;
        }
    }
    if (!found) {
        // Separates the new section from the text above. The blank line counts as part of the
        // preceding section and goes with it in RemoveSectionTree.
        if (!m_lines.empty() && !Trim(m_lines.back().text).empty()) {
            Line blank;
            blank.section = m_lines.back().section;
            m_lines.push_back(blank);
        }
        Line header;
        header.section = std::string(section);
        header.text = "[" + std::string(section) + "]";
        m_lines.push_back(header);
        insertAt = m_lines.size();
    }
    m_lines.insert(m_lines.begin() + static_cast<long>(insertAt), std::move(line));
}

void IniFile::SetInt(std::string_view section, std::string_view key, int value) {
    Set(section, key, std::to_string(value));
}

void IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    Set(section, key, std::string(value));
}

void IniFile::SetStruct(std::string_view section, std::string_view key, const uint8_t* data,
                        size_t size) {
    Set(section, key, EncodeStruct(data, size));
}

void IniFile::Remove(std::string_view section, std::string_view key) {
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (!it->key.empty() && SameName(it->section, section) && SameName(it->key, key)) {
            m_lines.erase(it);
            return;
        }
    }
}

void IniFile::RemoveSectionTree(std::string_view section) {
    // An empty name would match the lines above the first header.
    if (section.empty()) return;
    auto inTree = [&](const Line& l) {
        if (SameName(l.section, section)) return true;
        // A subsection continues the name with a backslash: removing "View" also takes "View\Font"
        // but leaves "Viewer". Headers, comments and blank lines of these sections go too, since
        // each line carries its section.
        return l.section.size() > section.size() && l.section[section.size()] == '\\' &&
               SameName(std::string_view(l.section).substr(0, section.size()), section);
    };
    std::erase_if(m_lines, inTree);
}

std::string IniFile::Text() const {
    std::string out;
    for (const Line& l : m_lines) {
        out += l.text;
        // Load stripped the line ends, so every line is written with CRLF, whatever the file used
        // before.
        out += "\r\n";
    }
    return out;
}

bool IniFile::Update(const std::string& path, const std::function<void(IniFile&)>& change) {
    FileLock lock;
    // A program that holds the lock for seconds is stuck; saving without it beats never saving.
    const std::string file = SettingsTarget(path);
    if (!file.empty() && !lock.Lock(file, 5000))
        log::DebugOutput("settings file " + path + " could not be locked; saving without lock\n");
    // Reading happens after the lock is taken, so the change applies to what the last writer
    // saved. The lock is held until the function returns, after Save.
    IniFile ini(path);
    // The result needs no check here: a missing file starts empty, and after an unreadable one
    // Save returns false.
    ini.Load();
    change(ini);
    return ini.Save();
}

bool IniFile::Save() const {
    // After a failed Load the list does not hold the file's contents, and writing it would wipe
    // the user's settings.
    if (m_unreadable || m_path.empty()) return false;
    // Resolved again so that the file behind a link is replaced, not the link itself.
    const std::string file = SettingsTarget(m_path);
    return !file.empty() && WriteFileDurably(file, Text(), 0600) == 0;
}

}  // namespace platform
