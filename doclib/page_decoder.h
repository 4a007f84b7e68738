#pragma once
// CPageDecoder: decodes the pages and covers of one open container with DjVuLibre and
// follows each decode through a notification port (CDecodePort), recording chunks and
// status changes in CLBFPage and telling the reader through its DecodeCallback:
// (user, page, 1) when a page's decode ended with success, (user, cover position, 0) when
// image data of an asynchronously decoded cover arrived. The callbacks run on the
// document's DjVu pump thread; the reader's callback must only post or invalidate.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "doclib/djvu_context.h"
#include "doclib/lbf_page.h"

class CLBFObject;

using DecodeCallback = void (*)(void* user, int page, int status);

// A notification port: routes an Image's notices to a callback until detached.
class CDecodePort {
public:
    using Callback = void (*)(const DjVuImagePtr& source, void* user, int flags, const char* chunk);
    CDecodePort(Callback callback, void* user) : m_callback(callback), m_user(user) {}

    // Chunk notices (flags -1) pass; status notices only with a bit of 1, 2, 4 or 8.
    void Notify(const DjVuImagePtr& source, int flags, const std::string& chunk);
    // After this returns no callback runs or will run (unless called from inside one).
    void Detach();
    // The listener for an Image; it keeps the port alive.
    static doclib::djvu::Listener ListenerFor(const std::shared_ptr<CDecodePort>& port);

private:
    std::recursive_mutex m_mutex;  // held while the callback runs
    Callback m_callback;
    void* m_user;
};

class CPageDecoder {
public:
    CPageDecoder(CLBFObject* document, CLBFPage* pages);
    virtual ~CPageDecoder();
    CPageDecoder(const CPageDecoder&) = delete;
    CPageDecoder& operator=(const CPageDecoder&) = delete;

    // Once this returns, no earlier callback runs any more (a null callback silences it).
    void SetCallback(DecodeCallback callback, void* user);
    // Ends waits of DecodePage at once and stops a running decode; used when the owner
    // closes while a page decodes.
    void Close();
    bool IsClosed() const { return m_closed.load(); }
    // Asks for the page's decode to stop (asynchronously; its pictures are freed when the
    // decode reports its end).
    void StopDecode(int page);
    // Decodes one page and returns when its decode has ended (or the pages are stopped, or
    // the bound passed). Page decodes run one at a time. Returns the flags that ended the
    // decode (2 decoded, 4 failed, 8 stopped), or 0 when no decode was started (already
    // requested or decoded, stopped, no document).
    int DecodePage(int page, const std::shared_ptr<CDecodePort>& port = nullptr, int timeoutMs = 60000);
    // Decodes cover `index` (0 to 5) for the reader's cover `position` and stores it in the
    // pages. 1 on success.
    int DecodeCover(int position, int index, int timeoutMs = 30000);
    // A synchronous decode of cover `index`, stored nowhere; null when it has no bytes or
    // fails.
    DjVuImagePtr DecodeCoverNow(int index, int timeoutMs = 30000);

    // Notification entries (on the pump thread).
    static void ImageDecodeCallback(const DjVuImagePtr& source, void* decoder, int flags, const char* chunk);
    static void CoverDecodeCallback(const DjVuImagePtr& source, void* decoder, int flags, const char* chunk);

    // Pages or covers being followed (the file map), for tests of its clean-up.
    size_t TrackedDecodes();
    // For tests: called on the decoding thread with the page just before its decode starts,
    // while the page decoder's slot is held, so a test can hold a decode there.
    void SetStartHook(std::function<void(int page)> hook);

    // Chunk bit of a chunk id: 4 for IW44 chunks, 2 for shape chunks, 1 for INFO, else 0.
    static unsigned ClassifyChunk(const char* chunk);

private:
    void OnPage(const DjVuImagePtr& source, int flags, const char* chunk);
    void OnCover(const DjVuImagePtr& source, int flags, const char* chunk);
    bool InStopList(int value);
    void RemoveFromStopList(int value);
    int Lookup(uint64_t serial);
    void Forget(uint64_t serial);
    DjVuDocumentPtr OpenCover(int index, int timeoutMs);

    void Report(int value, int status);

    std::mutex m_callbackLock;  // held while the reader's callback runs
    void* m_user = nullptr;
    DecodeCallback m_callback = nullptr;
    std::atomic<bool> m_closed{false};
    std::shared_ptr<CDecodePort> m_pagePort;
    std::shared_ptr<CDecodePort> m_coverPort;
    std::mutex m_portLock;
    CLBFObject* m_document;
    CLBFPage* m_pages;
    std::mutex m_mapLock;
    std::recursive_mutex m_stopLock;
    // One page decode at a time; taken with a bounded wait.
    std::mutex m_decodeSlotMutex;
    std::condition_variable m_decodeSlotFree;
    bool m_decodeBusy = false;
    // Decode serial (never reused) to page + 1, or cover position + 10.
    std::map<uint64_t, int> m_fileMap;
    std::vector<int> m_stopList;
    std::atomic<int> m_stopFlag{0};
    std::mutex m_hookLock;
    std::function<void(int)> m_startHook;
};
