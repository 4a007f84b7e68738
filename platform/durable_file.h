#pragma once
// A file replaced as a whole: written under a temporary name in the target's folder and moved
// onto the target only when complete. The data and the folder are flushed before and after
// the move, so after a crash the target holds either the old contents or the new ones, never
// a short or empty file.
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

class QUORVANE_PLATFORM_API DurableFile {
public:
    DurableFile() = default;
    ~DurableFile();  // discards an uncommitted file
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Creates the temporary file beside `target` with `mode` (less the umask). False (see
    // Error()) when the target is a folder or the folder takes no new file.
    bool Create(const std::string& target, unsigned mode = 0666);
    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Target() const { return m_target; }

    // Flushes and closes the file and moves it onto the target. False (temporary removed,
    // target untouched) on any failure.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();
    // errno of the first failure, 0 when none.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_target;
    std::string m_temp;
    int m_error = 0;
};

// Writes `bytes` as the whole new contents of `path` through a DurableFile. 0 on success,
// else the errno of the failure.
QUORVANE_PLATFORM_API int WriteFileDurably(const std::string& path, std::string_view bytes,
                                           unsigned mode = 0666);

}  // namespace platform
