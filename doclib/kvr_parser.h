#pragma once
// Parsing of a KVR container's header, marker table and areas into a tagLBF record. Every
// size and count read from the file is checked against its area and the file before
// anything is allocated; a container that breaks the format is refused with a string id.
#include <functional>
#include <string>
#include <vector>

#include "doclib/byte_source.h"
#include "doclib/kvr_records.h"

namespace doclib {

// String ids of the failures.
constexpr unsigned IDS_OPEN_FAILED = 61450;
constexpr unsigned IDS_BAD_VERSION = 61573;
constexpr unsigned IDS_NOT_KVR_NAME = 61627;
constexpr unsigned IDS_NO_SERVER_SIZE = 61488;
constexpr unsigned IDS_NOT_ON_SERVER = 61574;
constexpr unsigned IDS_NOT_KVR_ON_SERVER = 61614;
constexpr unsigned IDS_HEAD_NOT_READ = 61489;  // the first bytes of a web book did not arrive
// The web book's server showed a certificate this machine does not trust (%s: the server).
constexpr unsigned IDS_UNTRUSTED_CERTIFICATE = 61600;
// The book is held by a save elsewhere for longer than an open waits.
constexpr unsigned IDS_BOOK_BEING_SAVED = 61760;

constexpr int64_t kMinContainerSize = 51;  // a container is larger than 50 bytes
constexpr size_t kHeaderSize = 55;

struct ParseError {
    unsigned stringId = 0;  // 0: stopped by the caller, no message
    std::string log;        // the diagnostic line
};

struct KvrHeader {
    std::string version;  // 16 characters
    std::string id;       // 36 characters
    std::vector<_markerinfo> markers;
};

// 1.0 for "KVR Version 1.00", 1.01 for "KVR Version 1.01", 0.99 for "KVR Version 0.99" when
// the old version is accepted; 0 for anything else.
float VersionNumber(const std::string& version, bool acceptOldVersion = false);

// Reads the header and the marker table: size above 50 bytes (61450), a known version (61573),
// a table inside the file (61450).
bool ReadHeader(ByteSource& source, KvrHeader& header, ParseError& error,
                bool acceptOldVersion = false);

struct ParseOptions {
    // Called before each area with its index and the table's size; false stops the parse.
    std::function<bool(size_t index, size_t count)> beforeArea;
    // The page-entry count of area 0xB1 must equal the page count.
    bool checkPageEntryCount = true;
};

// The whole open parse of a container. On failure `lbf` is cleared.
bool ParseContainer(ByteSource& source, tagLBF& lbf, ParseError& error,
                    const ParseOptions& options = ParseOptions());

// The end of the area at `offset`: the next larger marker offset, else the end of the file.
int64_t AreaEnd(const std::vector<_markerinfo>& markers, int64_t offset, int64_t fileSize);

// Parses one area whose marker byte lies at `offset` (already checked) into `lbf`.
bool ParseArea(ByteSource& source, uint8_t id, int64_t offset, int64_t areaEnd, tagLBF& lbf,
               ParseError& error);

// The annotation block as stored in area 0xBA (its five counts and records).
bool ParseAnnotationBlock(AreaReader& block, tagAnnotations& out);

}  // namespace doclib
