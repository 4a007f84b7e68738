/*
 * Packs files into one buffer, data first and directory last, noting each start offset while
 * appending so that the directory can refer back to it.
 */
#include "testing/kvrfixture/ex_package.h"

namespace kvrfixture {

Bytes MakeExPackage(const std::vector<ExFile>& files) {
    ByteSink out;
    out.U32(0);  // directory offset, patched below
    std::vector<uint32_t> offsets;
    for (const ExFile& f : files) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out.Append(f.data);
    }
    // One 3-byte file named "a" starts at 4, puts the directory at 7 and makes 32 bytes in all.
    const uint32_t directory = static_cast<uint32_t>(out.size());
    out.PatchU32(0, directory);
    out.U32(static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        out.U16(static_cast<uint16_t>(files[i].name.size()));
        out.Ascii(files[i].name);
        out.Zeros(10);
        out.U32(offsets[i]);
        out.U32(static_cast<uint32_t>(files[i].data.size()));
    }
    return std::move(out.bytes());
}

}  // namespace kvrfixture
