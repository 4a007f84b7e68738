// Decoders of the Huffman stream written by CWinMemEncoder (huffman_encoder.h).
//
// Both accept streams with or without the "tarnquile1" magic and length. A stream is decoded
// only when it is whole: the code table is a valid prefix code, the end symbol is reached,
// the output's capacity is not exceeded and, when the stream records its length, exactly that
// many bytes come out. Anything else returns -1 and leaves the output empty. Every query
// starts from the beginning of its input, so calling one first never changes another's result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "coding/memory_file.h"

// Memory file to memory file.
class CWinMemDecoderMem {
public:
    CWinMemDecoderMem();
    virtual ~CWinMemDecoderMem();

    // Decodes the whole input into the output from its start. 0 on success, -1 on a bad or
    // truncated stream, an output too small, null arguments or input == output. Both files
    // are rewound afterwards.
    int Decode(CMemoryFile* input, CMemoryFile* output, const std::string& ignored = {});
    // The length recorded after the magic (the position is left after it); 0, input rewound,
    // for a stream without the magic or with a cut length.
    int GetOriginalSize(CMemoryFile* input, const std::string& ignored = {});

    // Reports a read failure on standard error; nothing calls it.
    void aide();

protected:
    void Reset();
};

// C stream or named disk file to memory file.
class CWinDecoderMem {
public:
    CWinDecoderMem();
    virtual ~CWinDecoderMem();

    // Decodes the stream from its beginning (when it can seek; otherwise from where it is).
    // Results as for CWinMemDecoderMem::Decode; the output is rewound afterwards.
    int Decode(FILE* input, CMemoryFile* output, const std::string& ignored = {});
    // Opens the path for reading (-1 when it cannot) and decodes it.
    int Decode(const std::string& path, CMemoryFile* output, const std::string& ignored = {});
    // The recorded length, 0 for a stream without the magic (stream left after the header,
    // or back at its beginning).
    uint32_t GetOriginalSize(FILE* input, const std::string& ignored = {});
    // The same for a path; 0xFFFFFFFF (-1) when it cannot be opened.
    uint32_t GetOriginalSize(const std::string& path, const std::string& ignored = {});

    void aide();

protected:
    void Reset();
};
