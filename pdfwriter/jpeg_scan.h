// Walks a JPEG file's marker structure as its bytes stream past, so the writer can copy a
// page's JPEG in pieces and still know its frame header and that the file is whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdfwriter {

struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 grey, 3 colour (YCbCr or RGB), 4 CMYK or YCCK
    int precision = 0;   // bits per sample
    bool progressive = false;
};

class JpegScanner {
public:
    enum class Status {
        NeedMore,     // structure fine so far
        Complete,     // end-of-image marker seen; later bytes are ignored
        NotJpeg,      // no start-of-image marker
        Corrupt,      // broken marker structure
        Unsupported,  // a coding the PDF DCT filter does not promise to read
    };

    // For a file known to end in an end-of-image marker: the walk stops at the first scan.
    // Entropy-coded data cannot hold that marker, and everything before the first scan is
    // still checked, so a cut file cannot pass; this spares reading every byte of big pages.
    void TrustEndMarker() { m_trustEnd = true; }

    // Feeds the next piece of the file; returns the status after it.
    Status Feed(const uint8_t* data, size_t size);
    // The status once the whole file was fed: an unfinished file is Corrupt (truncated).
    Status Finish() const;

    bool HasFrame() const { return m_hasFrame; }
    const JpegInfo& Info() const { return m_info; }
    Status CurrentStatus() const { return m_status; }

private:
    enum class State {
        Soi0,
        Soi1,
        MarkerFF,
        MarkerCode,
        Length0,
        Length1,
        Payload,
        Entropy,
        EntropyFF,
        Done,
    };

    Status Fail(Status status) {
        m_status = status;
        return status;
    }
    Status StartSegment(uint8_t code);
    Status EndSegment();

    State m_state = State::Soi0;
    Status m_status = Status::NeedMore;
    uint8_t m_marker = 0;
    size_t m_remaining = 0;  // payload bytes still to come in the current segment
    uint8_t m_frame[6] = {};
    size_t m_frameBytes = 0;
    bool m_hasFrame = false;
    bool m_seenScan = false;
    bool m_trustEnd = false;
    JpegInfo m_info;
};

}  // namespace pdfwriter
