#pragma once
// Records of a KVR container as the document library hands them to its callers. Texts are
// kept exactly as stored (UTF-16 code units, a stored terminating zero included); an empty
// text stands for an absent one.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Marker ids of the container's areas.
enum _markerid : uint8_t {
    mkFileVersion = 0xA0,
    mkTotalPage = 0xA1,
    mkReadingMode = 0xA2,  // not read
    mkDefaultViewInfo = 0xA3,
    mkUserTimeInfo = 0xA4,
    mkReserved = 0xA5,      // not read
    mkPolicy = 0xA6,        // not read
    mkRelativeSize = 0xA7,  // not read
    mkPageFolding = 0xA8,   // not read
    mkRasterImage = 0xA9,
    mkThumbnail = 0xAA,
    mkCoverInfo = 0xAB,
    mkTextInfo = 0xAC,
    mkDjvuEncodeParamInfo_RasterImg = 0xAD,  // not read
    mkDjvuEncodeParamInfo_CoverImg = 0xAE,   // not read
    mkImageSizeInfo = 0xAF,
    mkFrustumTexture = 0xB0,
    mkRasterImageInfo = 0xB1,
    mkUnusedB2 = 0xB2,  // not read
    mkmetainfo = 0xB3,
    mkStartPageIndexes = 0xB4,
    mkTOCInfo = 0xB5,
    mkMultimediaContents = 0xB6,
    mkMultimediaInfo = 0xB7,
    mkLinkInfo = 0xB8,
    mkAnnotationInfo = 0xBA,
};

// One entry of the marker table: the area's id and its offset from the start of the file.
struct _markerinfo {
    uint8_t id = 0;
    int32_t offset = 0;
};

struct tagVector {
    float x = 0, y = 0, z = 0;
};

struct tagDefaultViewInfo {
    int16_t present = 0;
    uint16_t width = 0;       // used with zoom choice 4
    uint16_t height = 0;
    uint8_t viewMode = 0;     // low four bits of the stored flags; 8 is read as 1
    int32_t reflowAllowed = 0;  // bit 7 of the stored flags
    uint8_t zoom = 0;
    uint8_t windowState = 0;  // 1 maximised, 2 full screen
    int32_t pageReversed = 0; // pages run right to left
    int16_t authoring[3] = {0, 0, 0};
    tagVector vector;
    int16_t defaultAngle = 0;
    uint8_t authoringByte = 0;
    uint32_t authoringValue = 0;
};

// The reading-time record: 12 bytes in the file, written back in place.
struct tagUserTimeInfo {
    static constexpr uint16_t kPresent = 18;  // the flag the library writes
    uint16_t present = 0;
    int32_t firstTime = 0;       // seconds since 1970
    int32_t readingSeconds = 0;
    int16_t lastPage = 0;
};

// A stored text as names are compared: its characters up to the first terminating zero.
// Records keep their stored bytes, but contents and annotation texts carry their zero while
// link, anchor and media texts may not, so two names are only ever compared through this.
inline std::u16string_view StoredName(const std::u16string& stored) {
    return std::u16string_view(stored).substr(0, stored.find(u'\0'));
}
inline bool SameStoredName(const std::u16string& a, const std::u16string& b) {
    return StoredName(a) == StoredName(b);
}

struct tagTOCInfo {
    uint8_t level = 0;  // 1 for a top-level entry
    std::u16string title;
    std::u16string target;
};

struct tagLinkInfo {
    std::u16string name;
    std::u16string target;
    int16_t x = 0, y = 0, width = 0, height = 0;  // page-0 pixels after reading
    uint8_t colour[4] = {0, 0, 0, 0};             // blue, green, red, fourth, as stored
    int16_t page = 0;
};

struct tagAnchorInfo {
    std::u16string name;
    int16_t x = 0, y = 0;  // page-0 pixels after reading
    int16_t page = 0;
};

struct tagMultimediaInfo {
    std::u16string name;
    int16_t x = 0, y = 0, width = 0, height = 0;  // page-0 pixels after reading
    int16_t page = 0;
    int32_t offset = 0;     // from the media base
    int32_t size = 0;
    int32_t extracted = 0;  // set by media extraction; read and written through std::atomic_ref
};

struct tagMetaInfo {
    int32_t compressedSize = 0;
    uint32_t inflatedSize = 0;
    std::vector<uint8_t> compressed;
};

struct tagRasterImageInfo {
    uint8_t type = 0;     // always 0
    uint64_t offset = 0;  // from the image base
    uint16_t width = 0;   // pixels of the page image
    uint16_t height = 0;
};

struct tagPoint16 {
    int16_t x = 0, y = 0;
};

// Annotation records; the numbers are the annotation types of the library's interface.
enum _ANNOTATION_TYPE { ANNOT_BOOKMARK = 1, ANNOT_SCRIBBLE = 2, ANNOT_LIGHTPEN = 3, ANNOT_LINE = 4, ANNOT_MEMO = 5 };

struct tagStroke {
    uint16_t page = 0;
    std::vector<tagPoint16> points;
    float ratio = 0;
    uint32_t colour = 0;
    int32_t thickness = 0;
};
struct tagScribble : tagStroke {};
struct tagLightPen : tagStroke {};

struct tagLine {
    uint16_t page = 0;
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float ratio = 0;
    uint32_t colour = 0;
    int32_t lineValue = 0;
};

struct tagMemo {
    uint16_t page = 0;
    uint8_t collapsed = 0;
    std::u16string text;
    int16_t x = 0, y = 0, width = 0, height = 0;
    float ratio = 0;
    int32_t fontHeight = 0;
    uint32_t colour = 0;
};

struct tagBookmark {
    uint16_t page = 0;
    std::u16string text;
    int16_t rect[4] = {0, 0, 0, 0};
    float ratio = 0;
    int32_t value = 0;
    uint32_t colour = 0;
    uint8_t position = 0;
};

struct tagAnnotations {
    std::vector<tagScribble> scribbles;
    std::vector<tagLightPen> lightPens;
    std::vector<tagLine> lines;
    std::vector<tagMemo> memos;
    std::vector<tagBookmark> bookmarks;
};

// The reflow text of a page after the text layer is inflated.
#pragma pack(push, 1)
struct tagTEXT_OBJDATA {
    // The 17 bytes as stored (flags possibly rewritten by the text loader).
    uint8_t flags = 0;  // bits 0-2 the kind (1 character, 2 figure, 4 no extent, 5 line break); 0x10 kept out of reflow
    uint16_t code = 0;  // UTF-16 character
    int16_t x = 0, y = 0, width = 0, height = 0;
    uint8_t unused = 0;
    uint8_t fontSize = 0;  // points
    uint16_t fontFace = 0; // 0 the default face, n the n-th reflow font name
    uint8_t style = 0;     // bit 0 underline, 1 strike-out, 2 bold, 3 italic
    uint8_t colour = 0;    // index into the 216-colour palette
    // Written by the reflow views only.
    int32_t layoutX = 0, layoutY = 0, layoutWidth = 0, layoutHeight = 0;
    int32_t pageIndex = 0;
    int16_t scaledX = 0, scaledY = 0, scaledWidth = 0, scaledHeight = 0;
};
#pragma pack(pop)
static_assert(sizeof(tagTEXT_OBJDATA) == 45, "the text object record is packed");

constexpr size_t kStoredTextObjectSize = 17;

struct tagTEXT_BLOCK {
    int32_t pageIndex = 0;
    int32_t objectCount = 0;  // the stored unsigned 16-bit count
    std::vector<tagTEXT_OBJDATA> objects;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    int16_t scaledLeft = 0, scaledTop = 0, scaledRight = 0, scaledBottom = 0;
    int32_t hasExcluded = 0;  // 1 when an object carries flag 0x10
};

struct tagTEXT_PAGEOBJECT {
    int16_t blockCount = 0;
    std::vector<tagTEXT_BLOCK> blocks;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    int16_t scaledLeft = 0, scaledTop = 0, scaledRight = 0, scaledBottom = 0;
};

// Everything the open reads from a container's areas.
struct tagLBF {
    std::string versionString;  // 16 characters
    std::string documentId;     // 36 characters
    std::string fileVersion;    // 4 characters of area 0xA0
    float version = 0;          // 1.0 or 1.01

    uint16_t pageCount = 0;          // P
    uint32_t pageEntryCount = 0;     // entries of area 0xB1 (S / 8)
    bool hasPageEntries = false;
    std::vector<tagRasterImageInfo> pages;  // P + 1 entries once areas 0xAF or 0xB1 are read

    bool hasDefaultView = false;
    tagDefaultViewInfo defaultView;
    tagUserTimeInfo timeInfo;
    int64_t timeInfoOffset = -1;     // file offset of area 0xA4
    size_t timeInfoRoom = 0;         // bytes after its marker byte before the next area

    int64_t imageBase = 0;

    bool hasThumbnails = false;
    std::vector<uint32_t> thumbnailOffsets;  // P + 1 entries
    int64_t thumbnailBase = 0;
    uint32_t thumbnailEnd = 0;

    uint32_t coverFlag = 0;
    std::array<int32_t, 6> coverSizes {};
    std::array<std::vector<uint8_t>, 6> covers;
    std::array<int32_t, 9> textureSizes {};
    std::array<std::vector<uint8_t>, 9> textures;

    int32_t textBlockSize = 0;
    uint32_t textInflatedSize = 0;
    std::vector<std::u16string> fontNames;  // 64 characters each, as stored
    int32_t textCompressedSize = 0;
    int64_t textPosition = 0;

    tagMetaInfo meta;
    std::map<uint16_t, uint16_t> startPages;  // 1-based page number -> logical page number
    bool hasStartPageMap = false;
    std::vector<tagTOCInfo> toc;
    int64_t mediaBase = 0;
    uint32_t mediaSize = 0;
    std::vector<tagMultimediaInfo> media;
    std::vector<tagLinkInfo> links;
    std::vector<tagAnchorInfo> anchors;
    tagAnnotations annotations;
};
