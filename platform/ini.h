#pragma once
// Settings files in the classic profile form: "[Section]" lines and "key=value" lines,
// names compared without case. Lines this store does not understand stay as they were, so
// rewriting a file never loses what another program keeps in it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

class QUORVANE_PLATFORM_API IniFile {
public:
    enum class LoadResult { Loaded, Missing, Unreadable };

    IniFile() = default;
    explicit IniFile(std::string path) : m_path(std::move(path)) {}

    // Reads the file. A link in a private folder of the user is followed to the user's own
    // plain file it names, and Save() writes there. A missing file gives an empty store; an
    // unreadable one (no permission, a folder, any other link) too, but marks the store so
    // that Save() never replaces it.
    LoadResult Load();
    const std::string& Path() const { return m_path; }
    bool Unreadable() const { return m_unreadable; }

    // Leading decimal integer of the value (optional sign), `def` when the key is missing or
    // its value does not start with a number.
    int GetInt(std::string_view section, std::string_view key, int def) const;
    // The value without surrounding blanks and one pair of enclosing quotes, cut to maxBytes
    // on a character boundary; `def` when the key is missing.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t maxBytes = 4096) const;
    // A block written by SetStruct: two hex digits per byte followed by the byte sum modulo
    // 256. Nothing when the key is missing, the length differs or the checksum fails.
    std::optional<std::vector<uint8_t>> GetStruct(std::string_view section, std::string_view key,
                                                  size_t size) const;
    bool Has(std::string_view section, std::string_view key) const;

    void SetInt(std::string_view section, std::string_view key, int value);
    // Values are stored on one line: line breaks become blanks.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetStruct(std::string_view section, std::string_view key, const uint8_t* data,
                   size_t size);
    void Remove(std::string_view section, std::string_view key);
    // Removes a section with every line of it, and every section below it: those whose name
    // begins with its name and a backslash (names compared without case).
    void RemoveSectionTree(std::string_view section);

    // Writes the whole store to a temporary file beside the target and renames it over the
    // old one, so a failed write leaves the old file. False when the store came from an
    // unreadable file or the write fails.
    bool Save() const;
    // Read-modify-write of a file that several programs share: under an advisory lock on the
    // file, loads it, lets `change` edit the store and saves it, so two programs saving at once
    // keep each other's keys. False when the file is unreadable or the write fails.
    static bool Update(const std::string& path, const std::function<void(IniFile&)>& change);
    std::string Text() const;

    static std::string EncodeStruct(const uint8_t* data, size_t size);
    static std::optional<std::vector<uint8_t>> DecodeStruct(std::string_view text, size_t size);

private:
    struct Line {
        std::string text;     // the line as read (for sections and unknown lines)
        std::string section;  // section this line belongs to
        std::string key;      // empty unless a key=value line
        std::string value;
    };
    const Line* Find(std::string_view section, std::string_view key) const;
    Line* Find(std::string_view section, std::string_view key);
    void Set(std::string_view section, std::string_view key, std::string value);

    std::string m_path;
    std::vector<Line> m_lines;
    bool m_unreadable = false;
};

}  // namespace platform
