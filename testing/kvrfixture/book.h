#pragma once
// Plain description of a KVR book for tests: what goes into each area, in the
// units the file stores. WriteKvr (writer.h) turns it into bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/kvrfixture/byte_sink.h"

namespace kvrfixture {

struct Page {
    Bytes djvu;          // single-page DjVu bytes of the page image
    Bytes thumbnail;     // single-page DjVu bytes of its thumbnail
    uint16_t width = 0;  // page image size in pixels (area 0xAF)
    uint16_t height = 0;
};

struct DefaultView {
    uint16_t present = 0;  // 0: the area ends after the flag
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t flags = 0;  // bits 0-3 view mode, bit 7 reflow allowed
    uint8_t zoom = 0;
    uint8_t window_state = 0;
    uint8_t reversal = 0;
    std::array<int16_t, 3> authoring = {0, 0, 0};
    std::array<float, 3> vector = {0, 0, 0};
    int16_t angle = 0;
    uint8_t authoring_u8 = 0;
    uint32_t authoring_u32 = 0;
};

struct ReadingTime {
    uint16_t present = 0;
    int32_t first_time = 0;  // seconds since 1970
    int32_t seconds = 0;
    int16_t last_page = 0;
    // The in-place rewrite always writes 12 bytes, so a sound file reserves them even
    // when present is 0. false writes only the 2-byte flag (the short form).
    bool reserve_body = true;
};

// One object of the inflated text layer (17 bytes in the file).
struct TextObject {
    uint8_t flags = 1;  // bits 0-2 kind (1 character, 2 figure), bit 4 kept out of reflow
    char16_t code = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;  // pixels of the object's page image, y down
    uint8_t unused = 0;
    uint8_t font_size = 0;   // points
    uint16_t font_face = 0;  // 0 default face, n the n-th font name
    uint8_t style = 0;       // bit 0 underline, 1 strike-out, 2 bold, 3 italic
    uint8_t colour = 0;      // index into the reflow palette
};

struct TextBlock {
    std::vector<TextObject> objects;
};

struct TextPage {
    uint16_t page_number = 1;  // 1-based
    std::vector<TextBlock> blocks;
};

struct TextLayer {
    std::vector<std::u16string> fonts;  // at most 63 characters each
    std::vector<TextPage> pages;
    size_t filler = 0;  // zero bytes after the records (an inflation bomb's bulk)
};

struct TocEntry {
    uint8_t level = 1;
    std::u16string title;   // stored with its terminator; empty is stored as l1 = 0
    std::u16string target;  // stored with its terminator; empty as one zero character
};

struct MediaItem {
    std::u16string name;  // file name, or an outside address ("http:", "mms:", "urn:")
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t page = 0;  // 0-based
    Bytes bytes;       // empty for outside addresses
};

struct Link {
    std::u16string name;
    std::u16string target;
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::array<uint8_t, 4> colour_bytes = {0, 0, 0, 0xFF};  // stored as they stand
    int16_t page = 0;
};

struct Anchor {
    std::u16string name;
    int16_t x = 0, y = 0;
    int16_t page = 0;
};

struct Point {
    int16_t x = 0, y = 0;
};

struct Stroke {  // scribble or light pen
    uint16_t page = 0;
    std::vector<Point> points;
    float ratio = 1.0f;
    uint32_t colour = 0;
    int32_t thickness = 1;
};

struct Line {
    uint16_t page = 0;
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float ratio = 1.0f;
    uint32_t colour = 0;
    int32_t value = 0;
};

struct Memo {
    uint16_t page = 0;
    uint8_t collapsed = 0;
    std::u16string text;  // stored with its terminator; empty is stored as length 0
    int16_t x = 0, y = 0, width = 0, height = 0;
    float ratio = 1.0f;
    int32_t font_height = 12;
    uint32_t colour = 0;
};

struct Bookmark {
    uint16_t page = 0;
    std::u16string text;  // stored with its terminator; empty is stored as length 0
    std::array<int16_t, 4> rect = {0, 0, 0, 0};
    float ratio = 1.0f;
    int32_t value = 0;
    uint32_t colour = 0;
    uint8_t position = 0;
};

struct Annotations {
    std::vector<Stroke> scribbles;
    std::vector<Stroke> light_pens;
    std::vector<Line> lines;
    std::vector<Memo> memos;
    std::vector<Bookmark> bookmarks;
    // true writes L = 0 and no block when there is no annotation (stored files may
    // hold it); false writes the 20-byte block of zero counts.
    bool zero_length_when_empty = false;
};

struct Book {
    std::string version = "1.01";                                      // "1.00" or "1.01"
    std::string document_id = "00000000-0000-0000-0000-000000000000";  // 36 ASCII characters
    std::vector<Page> pages;
    bool cover_flag = false;
    std::array<Bytes, 6> covers;    // written only when cover_flag is set
    std::array<Bytes, 9> textures;  // empty ones take no bytes
    DefaultView default_view;
    ReadingTime reading_time;
    std::optional<TextLayer> text;                           // none: area 0xAC with block size 0
    std::optional<std::string> metadata_xml;                 // UTF-8; none: area 0xB3 with size 0
    std::vector<std::pair<uint16_t, uint16_t>> start_pages;  // 1-based page, logical number
    std::vector<TocEntry> contents;
    std::vector<MediaItem> media;
    std::vector<Link> links;
    std::vector<Anchor> anchors;
    Annotations annotations;
    // Also write the areas no reader looks at (reading mode, policy, ...), which the
    // readers must pass over.
    bool unread_areas = false;
    // No marker table at all: the 55-byte header alone.
    bool empty_marker_table = false;
    // Forces the u16 S of area 0xB1 (S/8 + 1 entries are written, or none for 0),
    // for containers whose entry count disagrees with the page count.
    std::optional<uint16_t> page_entry_field;
};

// A metadata document in the form the reader looks for.
std::string MetadataXml(const std::string& title_utf8, const std::string& creator_utf8);

}  // namespace kvrfixture
