/*
 * Checks a JPEG's marker structure one byte state at a time, so the input may be cut into pieces
 * anywhere. Feed drives the states, StartSegment judges each marker code as it arrives, and
 * EndSegment acts once that segment's payload has passed. A scan header leads into entropy-coded
 * data, which is searched only for the next real marker. The first status other than NeedMore is
 * final: later Feed calls return it unchanged. Finish must be asked at the end, since only it
 * turns an unfinished walk into an error.
 */
#include "pdfwriter/jpeg_scan.h"

#include <cstring>

namespace pdfwriter {

namespace {

// C4, C8 and CC lie inside the range but start no frame: they are the Huffman table, a reserved
// code and the arithmetic coding table.
bool IsStartOfFrame(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

}  // namespace

JpegScanner::Status JpegScanner::StartSegment(uint8_t code) {
    if (code == 0xD9) {  // end of image
        if (!m_seenScan) return Fail(Status::Corrupt);
        m_state = State::Done;
        return m_status = Status::Complete;
    }
    // A second start of image, or a restart marker outside entropy-coded data. Restart markers
    // inside a scan are handled by Feed and do not get here.
    if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) return Fail(Status::Corrupt);
    if (code == 0x01) {  // TEM stands alone
        m_state = State::MarkerFF;
        return m_status;
    }
    if (IsStartOfFrame(code)) {
        // Baseline, extended and progressive Huffman coding only: lossless, hierarchical
        // and arithmetic-coded files are not readable by every PDF consumer.
        if (code != 0xC0 && code != 0xC1 && code != 0xC2) return Fail(Status::Unsupported);
        if (m_hasFrame) return Fail(Status::Corrupt);
    }
    // A scan cannot be read without the frame's size and components, so the frame must come first.
    if (code == 0xDA && !m_hasFrame) return Fail(Status::Corrupt);
    m_marker = code;
    m_state = State::Length0;
    return m_status;
}

JpegScanner::Status JpegScanner::EndSegment() {
    if (IsStartOfFrame(m_marker)) {
        // Precision, height, width and component count take 1 + 2 + 2 + 1 = 6 bytes; a shorter
        // segment would leave part of m_frame unset or stale.
        if (m_frameBytes < 6) return Fail(Status::Corrupt);
        m_info.precision = m_frame[0];
        // Two-byte values have the high byte first: 0x04 0x38 gives 4 * 256 + 56 = 1080.
        m_info.height = (m_frame[1] << 8) | m_frame[2];
        m_info.width = (m_frame[3] << 8) | m_frame[4];
        m_info.components = m_frame[5];
        m_info.progressive = m_marker == 0xC2;
        // A height of 0 would be given later by a DNL marker, which PDF does not allow.
        if (m_info.width == 0 || m_info.height == 0 || m_info.components == 0)
            return Fail(Status::Corrupt);
        m_hasFrame = true;
    }
    if (m_marker == 0xDA) {
        m_seenScan = true;
        m_state = State::Entropy;
        if (m_trustEnd) {
            m_state = State::Done;
            m_status = Status::Complete;
        }
    } else {
        m_state = State::MarkerFF;
    }
    return m_status;
}

JpegScanner::Status JpegScanner::Feed(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end && m_status == Status::NeedMore) {
        switch (m_state) {
            case State::Soi0:
                if (*p++ != 0xFF) return Fail(Status::NotJpeg);
                m_state = State::Soi1;
                break;
            case State::Soi1:
                if (*p++ != 0xD8) return Fail(Status::NotJpeg);
                m_state = State::MarkerFF;
                break;
            case State::MarkerFF:
                if (*p++ != 0xFF) return Fail(Status::Corrupt);
                m_state = State::MarkerCode;
                break;
            case State::MarkerCode: {
                const uint8_t code = *p++;
                // Stays in this state, so a run of FF bytes before a code is accepted.
                if (code == 0xFF) break;  // fill byte
                if (code == 0x00) return Fail(Status::Corrupt);
                StartSegment(code);
                break;
            }
            case State::Length0:
                m_remaining = static_cast<size_t>(*p++) << 8;
                m_state = State::Length1;
                break;
            case State::Length1:
                m_remaining |= *p++;
                // The length counts its own two bytes, so less than 2 is impossible and the
                // subtraction below would wrap around.
                if (m_remaining < 2) return Fail(Status::Corrupt);
                m_remaining -= 2;
                m_frameBytes = 0;
                m_state = State::Payload;
                // An empty payload is ended here, because the Payload state runs only when another
                // byte arrives.
                if (m_remaining == 0) EndSegment();
                break;
            case State::Payload: {
                size_t n = static_cast<size_t>(end - p);
                if (n > m_remaining) n = m_remaining;
                // Collects the first six bytes of a frame header even when they are spread over
                // several pieces; the rest of the payload is only counted off.
                if (IsStartOfFrame(m_marker) && m_frameBytes < sizeof m_frame) {
                    size_t take = sizeof m_frame - m_frameBytes;
                    if (take > n) take = n;
                    std::memcpy(m_frame + m_frameBytes, p, take);
                    m_frameBytes += take;
                }
                p += n;
                m_remaining -= n;
                if (m_remaining == 0) EndSegment();
                break;
            }
            case State::Entropy: {
                // Only FF can begin a marker, so everything before it is skipped in one search.
                const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
                if (!ff) {
                    p = end;
                    break;
                }
                p = static_cast<const uint8_t*>(ff) + 1;
                m_state = State::EntropyFF;
                break;
            }
            case State::EntropyFF: {
                const uint8_t code = *p++;
                // In coded data FF 00 stands for a plain FF byte, and D0 to D7 carry no segment,
                // so both lead back into the scan. Another FF is fill and keeps this state.
                if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                    m_state = State::Entropy;  // stuffed byte or restart marker
                } else if (code != 0xFF) {
                    StartSegment(code);  // next table, scan or the end of the image
                }
                break;
            }
            case State::Done:
                p = end;
                break;
        }
    }
    return m_status;
}

JpegScanner::Status JpegScanner::Finish() const {
    // The bytes ran out with the walk unfinished. Without both start bytes, as with an empty file,
    // it was no JPEG at all; after them it is a truncated one.
    if (m_status == Status::NeedMore)
        return m_state == State::Soi0 || m_state == State::Soi1 ? Status::NotJpeg : Status::Corrupt;
    return m_status;
}

}  // namespace pdfwriter
