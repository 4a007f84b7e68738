/*
 * Implements sequential reads and writes over one calloc'ed block, with a single position shared
 * by both. Writes check position against length and then against capacity before touching the
 * buffer, which keeps length within capacity and leaves no unwritten gap. Storage changes hands
 * only through Allocate, Release and the moves, and whoever calls Release must then bring position
 * and length back in line. Flush copies the contents to disk without using the position.
 */
#include "coding/memory_file.h"

#include "coding/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// calloc: a zeroed buffer never hands out stale heap bytes, and large blocks come straight
// from zero pages so the cost stays small.
uint8_t* Allocate(int size, int32_t& capacity) {
    // Cleared first, so that both the refused size and the failed calloc report a capacity of 0,
    // which makes later writes refuse.
    capacity = 0;
    if (size <= 0) return nullptr;
    auto* p = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    if (p) capacity = size;
    return p;
}

}  // namespace

CMemoryFile::CMemoryFile(int size) { m_pBuffer = Allocate(size, m_nCapacity); }

CMemoryFile::CMemoryFile() : CMemoryFile(10) {}

CMemoryFile::~CMemoryFile() { Release(); }

// The source is left with a null buffer and zero counters, so its destructor frees nothing and the
// block has one owner.
CMemoryFile::CMemoryFile(CMemoryFile&& other) noexcept
    : m_strName(std::move(other.m_strName)),
      m_pBuffer(std::exchange(other.m_pBuffer, nullptr)),
      m_nPosition(std::exchange(other.m_nPosition, 0)),
      m_nLength(std::exchange(other.m_nLength, 0)),
      m_nCapacity(std::exchange(other.m_nCapacity, 0)) {}

CMemoryFile& CMemoryFile::operator=(CMemoryFile&& other) noexcept {
    // Without this test a self-move would free the buffer and then take over the null pointer.
    if (this != &other) {
        Release();
        m_strName = std::move(other.m_strName);
        m_pBuffer = std::exchange(other.m_pBuffer, nullptr);
        m_nPosition = std::exchange(other.m_nPosition, 0);
        m_nLength = std::exchange(other.m_nLength, 0);
        m_nCapacity = std::exchange(other.m_nCapacity, 0);
    }
    return *this;
}

// Leaves position and length alone: SetSize cuts them, Reset zeroes them and move assignment
// overwrites them. Skipping that step would let Read follow a null buffer.
void CMemoryFile::Release() {
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nCapacity = 0;
}

int CMemoryFile::Read() {
    if (m_nPosition >= m_nLength) return -1;
    return m_pBuffer[m_nPosition++];
}

unsigned CMemoryFile::Read(void* buffer, unsigned count) {
    // ReduceSize may leave the position past the length: clamp rather than wrap.
    if (m_nPosition >= m_nLength) return 0;
    unsigned avail = static_cast<unsigned>(m_nLength - m_nPosition);
    unsigned n = count < avail ? count : avail;
    if (n) std::memcpy(buffer, m_pBuffer + m_nPosition, n);
    m_nPosition += static_cast<int32_t>(n);
    return n;
}

int CMemoryFile::Write(int value) {
    // A position past the length, possible after ReduceSize, is refused because writing there
    // would leave a gap. The stored byte is the low one, but the result is the full value:
    // Write(300) stores 44 and returns 300.
    if (m_nPosition > m_nLength || m_nPosition >= m_nCapacity) return -1;
    m_pBuffer[m_nPosition++] = static_cast<uint8_t>(value);
    if (m_nPosition > m_nLength) m_nLength = m_nPosition;
    return value;
}

bool CMemoryFile::Write(const void* buffer, unsigned count) {
    if (m_nPosition > m_nLength) return false;
    // Compares with the room left instead of adding count to the position, so a huge count cannot
    // overflow. The room is not negative, since position <= length <= capacity here.
    if (count > static_cast<unsigned>(m_nCapacity - m_nPosition)) return false;
    // memmove, since the source may lie inside this same buffer.
    if (count) std::memmove(m_pBuffer + m_nPosition, buffer, count);
    m_nPosition += static_cast<int32_t>(count);
    if (m_nPosition > m_nLength) m_nLength = m_nPosition;
    return true;
}

bool CMemoryFile::CommitWritten(unsigned count) {
    if (m_nPosition > m_nLength) return false;
    if (count > static_cast<unsigned>(m_nCapacity - m_nPosition)) return false;
    m_nPosition += static_cast<int32_t>(count);
    if (m_nPosition > m_nLength) m_nLength = m_nPosition;
    return true;
}

long CMemoryFile::Seek(long offset, unsigned origin) {
    // No valid target is further than the length away; this also keeps the sums below in range.
    if (offset > INT32_MAX || offset < -static_cast<long>(INT32_MAX)) return -1;
    int64_t target;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1:
            target = static_cast<int64_t>(m_nPosition) + offset;
            break;
        case 2:
            // With length 10, offset -3 gives position 7, while -10 and 0 are refused; the start
            // and the end are reached through origin 0 or the SeekTo methods.
            if (offset >= 0 || -offset >= m_nLength) return -1;
            target = static_cast<int64_t>(m_nLength) + offset;
            break;
        default:
            return -1;
    }
    if (target < 0 || target > m_nLength) return -1;
    m_nPosition = static_cast<int32_t>(target);
    return static_cast<long>(target);
}

void CMemoryFile::SeekToBegin() { m_nPosition = 0; }

uint32_t CMemoryFile::SeekToEnd() {
    m_nPosition = m_nLength;
    return static_cast<uint32_t>(m_nLength);
}

uint32_t CMemoryFile::GetPosition() const { return static_cast<uint32_t>(m_nPosition); }

uint32_t CMemoryFile::GetLength() const { return static_cast<uint32_t>(m_nLength); }

bool CMemoryFile::IsEnd() const { return m_nPosition >= m_nLength; }

uint8_t* CMemoryFile::GetMemoryPointer() const { return m_pBuffer; }

int CMemoryFile::GetCapacity() const { return m_nCapacity; }

bool CMemoryFile::SetSize(int size) {
    Release();
    m_pBuffer = Allocate(size, m_nCapacity);
    // The length survives the swap, so after going from length 8 to a size of 5 the file reads as
    // 5 zero bytes. Call Empty as well to start afresh.
    if (m_nLength > m_nCapacity) m_nLength = m_nCapacity;
    if (m_nPosition > m_nCapacity) m_nPosition = m_nCapacity;
    return m_pBuffer != nullptr || size == 0;
}

void CMemoryFile::ReduceSize(int n) {
    // n equal to the length is ignored too, so this never empties a file.
    if (n > 0 && n < m_nLength) m_nLength -= n;
}

bool CMemoryFile::Reset() {
    Release();
    m_strName.clear();
    m_nPosition = 0;
    m_nLength = 0;
    return true;
}

int CMemoryFile::Close() {
    Reset();
    return 0;
}

void CMemoryFile::Empty() {
    m_nPosition = 0;
    m_nLength = 0;
}

bool CMemoryFile::Flush(const std::string& path, const std::string& /*ignored*/) {
    const int fd = coding_detail::OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    const uint8_t* p = m_pBuffer;
    size_t left = static_cast<size_t>(m_nLength);
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure, otherwise the loop could spin without progress. A short
        // write is no error: p and left advance and the rest is tried again.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A full disk can surface only at close.
    if (::close(fd) != 0) ok = false;
    return ok;
}
