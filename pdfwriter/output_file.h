// The PDF under construction: written to a temporary file beside the target and moved onto
// the target name only when complete, so a failed or stopped job never leaves a file behind
// that looks finished, and an older file of that name survives until the new one is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"

namespace pdfwriter {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file in the target's folder; false (with Error()) when the folder
    // cannot take a file or the target is a folder.
    bool Open(const std::string& targetPath);
    bool IsOpen() const { return m_file.IsOpen(); }

    // Buffered writes; a failure is sticky and reported by Failed()/Error().
    void Write(std::string_view bytes);
    // Large blocks go straight to the file after the buffer.
    void WriteBlock(const void* data, size_t size);
    uint64_t Offset() const { return m_offset; }
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Writes out the buffer, flushes the file and its folder and moves it onto the target;
    // false (temporary removed) on any failure.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    void Flush();
    void WriteAll(const char* data, size_t size);
    void SetError(const std::string& what, int err);
    void StartWriteback();
    uint64_t m_written = 0;
    uint64_t m_writebackStart = 0;

    platform::DurableFile m_file;
    std::string m_target;
    std::vector<char> m_buffer;
    uint64_t m_offset = 0;
    std::string m_error;
};

}  // namespace pdfwriter
