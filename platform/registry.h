#pragma once
// The values the system keeps in the user's registry: one key-value file in the config
// folder ("registry.ini"), one section per key path ("Software\Local AppWizard-Generated
// Applications\QuorvaneReader\Recent File List"). Each call reads the file and each change
// writes it back at once, as registry calls do, so processes see each other's values.
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

class QUORVANE_PLATFORM_API Registry {
public:
    // The user's registry file in ConfigDir().
    Registry();
    explicit Registry(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    // Nothing when the value (or the file) is missing or unreadable.
    std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
    // False when the file cannot be written; the old file is then left as it was.
    bool SetString(std::string_view key, std::string_view name, std::string_view value);
    bool DeleteValue(std::string_view key, std::string_view name);
    // Deletes the key with all its values and every key below it. True when none of them is
    // left (also when there was none); false when the file cannot be read or written.
    bool DeleteKeyTree(std::string_view key);

private:
    std::string m_path;
};

}  // namespace platform
