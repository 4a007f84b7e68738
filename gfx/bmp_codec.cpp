/*
 * Puts a 14-byte file header before a DIB block to make a BMP, and splits such a file back into
 * header and pixels. The pixel work belongs to the dib functions; the code here builds or checks
 * the file header, applies the caller's pixel limit and prefixes errors with "BMP: ".
 */
#include "gfx/bmp_codec.h"

#include <new>
#include <string>

#include "gfx/byte_io.h"
#include "gfx/dib.h"

namespace gfx::bmp {

Result<std::vector<std::uint8_t>> encode(const Image& image, int bit_count) {
    auto block = dib::encode(image, bit_count, dib::RowOrder::BottomUp);
    if (!block) return Error{"BMP: " + block.message()};
    const std::size_t file_size = kFileHeaderSize + block->size();
    // dib::encode lets a block grow to 0xFFFFFFFF bytes, so the 14 bytes added here can still
    // overflow the 32-bit size field.
    if (file_size > 0xFFFFFFFFu) return Error{"BMP: image too large for a BMP file"};
    std::vector<std::uint8_t> out;
    try {
        out.resize(file_size);
    } catch (const std::bad_alloc&) {
        return Error{"BMP: out of memory"};
    }
    out[0] = 'B';
    out[1] = 'M';
    bytes::put_u32(&out[2], static_cast<std::uint32_t>(file_size));
    bytes::put_u32(&out[6], 0);  // two reserved 16-bit fields
    bytes::put_u32(&out[10], static_cast<std::uint32_t>(kFileHeaderSize + dib::kHeaderSize));
    std::copy(block->begin(), block->end(), out.begin() + kFileHeaderSize);
    return out;
}

Result<Image> decode(std::span<const std::uint8_t> in, const DecodeOptions& options) {
    if (in.size() < kFileHeaderSize + dib::kHeaderSize || in[0] != 'B' || in[1] != 'M') {
        return Error{"BMP: not a BMP file"};
    }
    // bfSize is often wrong in files from other writers; the real length is what counts.
    const std::uint32_t pixel_offset = *bytes::get_u32(in, 10);
    // An offset in this range keeps both subspans below inside the file; the bytes between file
    // header and pixels hold the DIB header and any palette.
    if (pixel_offset < kFileHeaderSize + dib::kHeaderSize || pixel_offset > in.size()) {
        return Error{"BMP: pixel offset " + std::to_string(pixel_offset) +
                     " is outside the file of " + std::to_string(in.size()) + " bytes"};
    }
    const auto header = in.subspan(kFileHeaderSize, pixel_offset - kFileHeaderSize);
    auto parsed = dib::read_header(header);
    if (!parsed) return Error{"BMP: " + parsed.message()};
    const std::int64_t height =
        parsed->biHeight < 0 ? -std::int64_t{parsed->biHeight} : parsed->biHeight;
    // dib::decode takes no DecodeOptions, so the caller's limit has to be applied here, before the
    // image is allocated.
    if (auto error = check_decode_size(parsed->biWidth, height, options)) {
        return Error{"BMP: " + error->message};
    }
    auto image = dib::decode(header, in.subspan(pixel_offset), dib::PositiveHeight::BottomUp);
    if (!image) return Error{"BMP: " + image.message()};
    return image;
}

}  // namespace gfx::bmp
