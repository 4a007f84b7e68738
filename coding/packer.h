// CWinPacker: packs files or memory files into one memory file in the pack format.
//
// Layout (integers little-endian): entry count N (u32); N headers of [name length L (u8),
// L name bytes, body size (u32)]; the N bodies in entry order. Entry names are bare file
// names: the disk-file form stores them in the pack code page (pack_names.h), the memory-file
// form stores the low byte of each UTF-16 unit of the memory file's name. A name length is
// kept modulo 256 with that many bytes following, as the format has always done.
#pragma once

#include <string>
#include <vector>

#include "coding/memory_file.h"

class CWinPacker {
public:
    CWinPacker();
    virtual ~CWinPacker();

    // Packs the files named by paths[0..count) into the output from its start (rewound
    // afterwards). A file that cannot be opened becomes an entry of size 0 with no body. Each
    // size is that of the bytes actually copied. False when the output's capacity is too
    // small, a name has no form in the pack code page, a file is 4 GiB or more, or a read fails.
    bool FilePackingMem(const std::string* paths, unsigned count, CMemoryFile* output,
                        const std::string& ignored = {});
    bool FilePackingMem(const std::vector<std::string>& paths, CMemoryFile* output,
                        const std::string& ignored = {});

    // Packs files[0..count) (each rewound before and after), named by their names. False when
    // the output's capacity is too small or a name is not valid UTF-8.
    bool MemPackingMem(CMemoryFile* files, unsigned count, CMemoryFile* output,
                       const std::string& ignored = {});

private:
    bool PackFiles(const std::string* paths, unsigned count, CMemoryFile* output);
    bool PackMemoryFiles(CMemoryFile* files, unsigned count, CMemoryFile* output);
};
