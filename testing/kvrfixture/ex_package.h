#pragma once
// Builder of ".ex" media packages: several files in one media item.

#include <string>
#include <vector>

#include "testing/kvrfixture/byte_sink.h"

namespace kvrfixture {

struct ExFile {
    std::string name;  // stored as it stands, no terminator
    Bytes data;
};

// Layout: u32 directory offset D; the files' data; at D a u32 count, then per file
// {u16 name length; name; 10 zero bytes; u32 data offset from the package start;
// u32 data size}.
Bytes MakeExPackage(const std::vector<ExFile>& files);

}  // namespace kvrfixture
