#pragma once
// The reflow text tables built from a container's text layer: the layer is inflated and its
// page, block and object records are turned into one tagTEXT_PAGEOBJECT a page, with the
// objects' flags rewritten (line breaks and empty objects kept out of every box), text boxes
// in the page's own units and scaled to page 0, and the page boxes widened by the media and
// link rectangles.
//
// The layer comes from the file: every count and size in it is checked against the data, and
// a layer whose records run past their data gives no text at all.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_records.h"

namespace doclib {

// zlib can never inflate more than 1032 bytes from one compressed byte.
constexpr uint64_t kMaxInflateRatio = 1032;

// The most bytes a text layer may inflate to, whatever the container's size: far above the
// layer of any real book (17 bytes a character), so a layer beyond it is a bomb and the book
// opens without its text.
constexpr uint64_t kMaxTextLayerBytes = 64ull << 20;

// Inflates the compressed layer into `out`. The buffer starts at `inflatedSize` (what the
// container says), capped by the largest size the compressed bytes can give and by `limit`;
// when it is too small it is tried once more at twice that size (same caps). False on any
// zlib failure, and when the layer would be larger than `limit` (`tooLarge` set then).
bool InflateTextLayer(const std::vector<uint8_t>& compressed, uint32_t inflatedSize,
                      std::vector<uint8_t>& out, bool* tooLarge = nullptr,
                      uint64_t limit = kMaxTextLayerBytes);

struct TextExtractInput {
    const uint8_t* data = nullptr;  // the inflated layer
    size_t size = 0;
    int pageCount = 0;
    // Size of a page in pixels (GetImageSize(page, 1) of the document object).
    std::function<tagSIZE(int page)> pageSize;
    const std::vector<tagMultimediaInfo>* media = nullptr;
    const std::vector<tagLinkInfo>* links = nullptr;
    // Checked before each block; a set flag ends the extraction.
    const std::atomic<bool>* stop = nullptr;
};

struct TextExtractResult {
    enum Outcome { kDone, kStopped, kTruncated };
    Outcome outcome = kDone;
    int objects = 0;  // objects with an extent (characters and figures)
    int characters = 0;
    int smallestSize = 2147483647;  // smallest character size, 2147483647 when none
    bool reflowContent = false;     // a character or a figure was seen
};

// Fills `pages` (one entry a page, resized to the page count) and `objects` (every object in
// reading order, pointing into `pages`). A layer whose records run past their data leaves
// every page without text and `objects` empty (outcome kTruncated).
TextExtractResult ExtractReflowText(const TextExtractInput& input,
                                    std::vector<tagTEXT_PAGEOBJECT>& pages,
                                    std::vector<tagTEXT_OBJDATA*>& objects);

}  // namespace doclib
