#pragma once
// CWEBLBFObject: a KVR container read from a web server with HTTP range requests, all over
// one session that keeps its connection. The open reads the header (its answer names the
// size), then the areas the first page needs, then the first page with the other areas, near
// ranges merged and several asked in one request where the server allows it; other page
// images, thumbnails and the text layer are fetched on demand, thumbnails per page range by a
// background download into one block as large as the thumbnail area.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doclib/lbf_object.h"

// The report of a range request that got no partial answer in its tries: message id, the
// object as wParam (only compared, never dereferenced: it may be gone), lParam 0.
constexpr unsigned WM_WEBREADFAILED = 1141;
using WebReadFailedHandler = std::function<void(unsigned message, void* wParam, long lParam)>;
// The process-wide handler the reader registers; without one the report is only logged.
void SetWebReadFailedHandler(WebReadFailedHandler handler);

// Tries and time bounds of the web reads; the defaults are the library's own.
struct WebReadSettings {
    int tries = 5;                      // range requests until one gets status 206
    int connectMs = 10000;              // per request
    int stallMs = 30000;                // no byte for this long ends a request
    // A request's whole time is bounded by requestFloorMs and the time its bytes take at
    // minBytesPerSecond, which is also the lowest rate it may go at over any stall time.
    int requestFloorMs = 60000;
    int minBytesPerSecond = 512;
    int stopThreadWaitMs = 5000;        // StopThread's wait for the thumbnail download
    int freeDataWaitMs = 10000;         // FreeData's wait
    int partitionSwitchWaitMs = 10000;  // a new partition's wait for the running download
    int thumbnailWaitMs = 60000;        // a thumbnail read's wait for its download
};

// The requests a web document has made so far over its session.
struct WebRequestCounts {
    int64_t requests = 0;
    int64_t connections = 0;  // opened
    int64_t bytes = 0;        // body bytes received
};

namespace doclib {
struct WebLink;
struct ThumbnailBlock;
}  // namespace doclib

class CWEBLBFObject : public CLBFObject {
public:
    CWEBLBFObject();
    ~CWEBLBFObject() override;

    using CLBFObject::Open;
    // Opens the container at an http address; 1 on success.
    int Open(const char* address) override;
    void Stop() override;
    int GetTextData(std::vector<uint8_t>& bytes) override;
    // Page bytes over a request of their own; thumbnail bytes from the downloaded block, or
    // fetched on their own when the download has not brought them.
    int GetImageFromFile(unsigned page, std::vector<uint8_t>& bytes, int thumbnail) override;
    // Thumbnail bytes from the block once they are in it, else over a request of their own.
    int GetLowResImg(unsigned page, std::vector<uint8_t>& bytes) override;
    void SetThumbnailPartition(int first, int last) override;
    void StopThread() override;

    // Frees the parsed record and the thumbnail block after stopping the download (bounded).
    void FreeData();
    const std::string& GetServerName() const { return m_host; }
    int GetPort() const { return m_port; }
    // The path after the host, percent-encoded, with its query.
    const std::string& GetObjectName() const { return m_objectName; }
    int64_t GetWebFileSize() const { return m_fileSize; }
    // Reads from a local copy of the container from now on.
    void SetLocalFile(const char* path);

    void SetWebReadSettings(const WebReadSettings& settings) { m_settings = settings; }
    WebRequestCounts WebRequestStats() const;
    // A handler of this object's own, in place of the process-wide one.
    void SetWebReadFailedHandlerForObject(WebReadFailedHandler handler) {
        m_failHandler = std::move(handler);
    }

    // The current partition ({-1, -1} when none) and whether no download runs.
    std::pair<int, int> GetThumbnailPartition() const;
    bool IsThumbnailDownloadDone() const;
    // True once thumbnail `page` is in the block.
    bool HasThumbnail(unsigned page) const;

    // "Range: bytes=<offset>-", "Accept: */*" and the content type, one per line; with a
    // length above 0 the range is closed ("bytes=<offset>-<offset + length - 1>").
    static std::string MakeExtHeader(int64_t offset, int64_t length = 0);

protected:
    std::shared_ptr<doclib::MediaReader> MakeMediaReader() override;

private:
    struct HeadRead;
    // Makes the book's link and reads its first 256 bytes, learning the size on the way.
    int Init(const std::string& address, HeadRead& head);
    HeadRead ReadHead();
    bool ParseURL(const std::string& address);
    int OpenURL(const std::string& address);
    int OpenURL_1(const std::string& address, const std::vector<uint8_t>& head);
    // Fetches [offset, offset + size) into bytes with one range request.
    bool ReadRange(int64_t offset, int64_t size, std::vector<uint8_t>& bytes);
    std::shared_ptr<doclib::ThumbnailBlock> Block() const;
    void StopDownload(int waitMs, const char* logWhenLate);

    std::string m_host;
    std::string m_objectName;
    std::string m_requestUrl;
    int m_port = 80;
    bool m_localCopy = false;
    WebReadSettings m_settings;
    WebReadFailedHandler m_failHandler;
    std::shared_ptr<doclib::WebLink> m_link;  // shared with the download and extraction threads
    mutable std::mutex m_blockMutex;  // guards the pointer below (not the block) and m_link's change
    std::shared_ptr<doclib::ThumbnailBlock> m_block;
    std::vector<uint8_t> m_firstPage;  // page 0, read with the open (guarded by m_blockMutex)
    bool m_hasFirstPage = false;
};
