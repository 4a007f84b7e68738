#pragma once
// Writes a Book as a KVR container and reports where everything landed.

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/kvrfixture/book.h"

namespace kvrfixture {

struct AreaPlace {
    uint8_t id = 0;
    uint32_t offset = 0;  // file offset of the area's marker byte
    uint32_t size = 0;    // bytes up to the next area (marker byte included)
};

struct Layout {
    uint32_t header_size = 0;      // 55 + 5 N
    std::vector<AreaPlace> areas;  // in marker-table order (ascending ids)
    uint32_t image_base = 0;
    uint32_t thumbnail_base = 0;
    uint32_t media_base = 0;
    uint32_t text_position = 0;         // first byte of the text layer's zlib data
    uint32_t text_compressed_size = 0;  // bytes of zlib data
    uint32_t text_inflated_size = 0;
    std::vector<uint64_t> page_entries;         // P + 1 offsets relative to the image base
    std::vector<uint32_t> thumbnail_offsets;    // P + 1 offsets relative to the thumbnail base
    std::vector<uint32_t> media_offsets;        // one per media item, relative to the media base
    std::vector<uint32_t> media_offset_fields;  // file offset of each media record's offset field
    uint32_t file_size = 0;

    // File offset of an area's marker byte, if the table lists it.
    std::optional<uint32_t> Offset(uint8_t id) const;
    // Same, but throws when the area is missing (for tests that know it is there).
    uint32_t At(uint8_t id) const;
};

// Writes the container. When layout is given it receives the placement report.
Bytes WriteKvr(const Book& book, Layout* layout = nullptr);

// The text layer as the reader sees it after inflation (the writer deflates this).
Bytes InflatedTextLayer(const TextLayer& text);

// A text line as character objects laid left to right from (x, y); '\n' becomes a
// line-break object (kind 1, code 10) and moves to the next line.
TextBlock MakeTextBlock(std::u16string_view text, int16_t x, int16_t y, int16_t char_width,
                        int16_t char_height, uint8_t font_size);

std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace kvrfixture
