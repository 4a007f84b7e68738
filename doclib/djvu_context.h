#pragma once
// The document library's wrapper over DjVuLibre's C API.
//
// One Context per open container: its DjVuLibre context and one message-pump thread, which
// plays the part of DjVuLibre's notification "port". Each page, thumbnail or cover is a
// single-page DjVu file: a Document is DjVuLibre's document of a copy of those bytes (a file
// of the process's work folder, which DjVuLibre reads itself), and an Image is the decode of
// its page 0. An Image started with a listener reports to it, on the pump
// thread, every decoded chunk (flags -1 and the chunk id) and its status changes (flags 1
// decoding, then 2 decoded, 4 failed or 8 stopped). Listeners must not wait for other
// decodes; stopping a decode from a listener is always asynchronous (Image::Stop).
//
// Ownership: everything is shared-owned. A Document keeps its Context's core alive, an
// Image its Document, so a late notification or a late pump never meets freed memory.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/thread.h"

struct ddjvu_page_s;
struct ddjvu_document_s;

// A rectangle as DjVuLibre's GRect: xmin, ymin inclusive, xmax, ymax exclusive.
struct GRect {
    int xmin = 0;
    int ymin = 0;
    int xmax = 0;
    int ymax = 0;
    GRect() = default;
    GRect(int x0, int y0, int x1, int y1) : xmin(x0), ymin(y0), xmax(x1), ymax(y1) {}
    int width() const { return xmax - xmin; }
    int height() const { return ymax - ymin; }
    bool isempty() const { return xmax <= xmin || ymax <= ymin; }
    bool operator==(const GRect&) const = default;
};

namespace doclib::djvu {

// Decode flags as notified, the same bits as DjVuLibre's file flags.
enum DecodeFlag : int {
    kDecoding = 1,
    kDecoded = 2,
    kFailed = 4,
    kStopped = 8,
};
constexpr int kFinalFlags = kDecoded | kFailed | kStopped;

class Context;
class Document;
class Image;
struct Core;

using DocumentPtr = std::shared_ptr<Document>;
using ImagePtr = std::shared_ptr<Image>;

// Called on the pump thread: flags -1 with a chunk id, or status flags with an empty id.
using Listener = std::function<void(const ImagePtr& source, int flags, const std::string& chunk)>;

// Ids of the chunks of a single-page DjVu file in file order (FORM:DJVU's children); empty
// when the bytes are not such a file. Bounds-checked.
std::vector<std::string> ListPageChunks(const uint8_t* bytes, size_t length);

struct PageInfo {
    int width = 0;
    int height = 0;
    int dpi = 0;
};

class Context {
public:
    // A context with its pump running; null when DjVuLibre cannot make one. DjVuLibre's
    // process-wide set-up (its message tables, the locale) is not thread-safe: it runs once,
    // before the first context, and context creation is serialised.
    static std::shared_ptr<Context> Create(const char* name = "quorvane");
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A document built from a copy of `bytes`. Its initialisation runs on DjVuLibre's
    // threads (Document::WaitInit); null only when DjVuLibre refuses to make one.
    DocumentPtr OpenDocument(const uint8_t* bytes, size_t length);
    // True on this context's pump thread (where listeners run).
    bool OnPumpThread() const;
    // Stops the pump (bounded wait; a pump that does not end in time is left to finish
    // alone). Documents stay usable for reading what was decoded.
    void Shutdown();

private:
    Context() = default;
    std::shared_ptr<Core> m_core;
    platform::Thread m_pump;
};

class Document : public std::enable_shared_from_this<Document> {
public:
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Waits up to timeoutMs for the document's initialisation: true when it succeeded.
    bool WaitInit(int timeoutMs);
    // 0 still running, 2 ready, 4 failed.
    int InitStatus() const;
    // Size and resolution of page 0 as the document's directory gives them, without
    // decoding the page; waits up to timeoutMs for them. False when they cannot be had.
    bool GetPageInfo(PageInfo& info, int timeoutMs);

    // An Image for page 0, not yet started; `listener` (may be empty) gets its notices.
    ImagePtr CreatePage(Listener listener = {});
    // Creates page 0, starts it and waits up to timeoutMs for the end of its decode:
    // a synchronous decode without a port. Null when the decode failed or did not end.
    ImagePtr DecodePageNow(int timeoutMs);
    // The same, but a decode that failed part way is handed back too when DjVuLibre got as
    // far as the page's size (FinalFlags() tells it apart); null when it did not end.
    ImagePtr DecodePageNowOrPart(int timeoutMs);

private:
    friend class Context;
    friend class Image;
    friend struct Core;
    Document() = default;
    std::shared_ptr<Core> m_core;
    ddjvu_document_s* m_doc = nullptr;
    std::vector<std::string> m_chunks;  // the page's chunk ids in file order
    std::string m_file;                 // the copy DjVuLibre reads; empty when fed by stream
};

class Image : public std::enable_shared_from_this<Image> {
public:
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Never reused within a process: notifications are routed by it. Serials grow, so an
    // image made later has a greater one.
    uint64_t Serial() const { return m_serial; }
    // The serial the next Image will get.
    static uint64_t NextSerial();
    const DocumentPtr& GetDocument() const { return m_document; }

    // Starts the decode (once). False when DjVuLibre refuses it.
    bool Start();
    // Asks the decode to stop; returns at once (safe from listeners). A decode that had not
    // ended when asked reports 8 (stopped) as its final flags.
    void Stop();
    bool StopRequested() const { return m_stopRequested.load(); }
    // The final flags once the end was notified (2, 4 or 8), else 0.
    int FinalFlags() const { return m_final.load(); }
    // Flags for the file's state now: 0 not started, 1 decoding, or the final flags.
    int Flags() const;
    // Waits up to timeoutMs until the end has been notified (listeners have run).
    bool WaitFinal(int timeoutMs);

    // Size and resolution once the INFO chunk is decoded.
    bool GetInfo(PageInfo& info) const;
    // A page with only a bilevel layer (no colour pixmap).
    bool IsBilevel() const;

    enum class Rows { TopDown, BottomUp };
    // What the top byte of each rendered pixel holds.
    enum class Alpha { Zero, Opaque };
    // Renders `part` of the page scaled to `whole` (top-left origin, y down; `part` must lie
    // inside `whole`) straight into 32-bit 0xAARRGGBB pixels, in one pass: DjVuLibre writes
    // the final layout itself. A bilevel page is rendered as 256 greys. A page whose decode
    // ended with success but that has nothing to draw (a blank page holding only its size)
    // is white. False when nothing can be drawn yet or DjVuLibre refuses.
    bool Render(const GRect& whole, const GRect& part, uint32_t* pixels, size_t rowBytes, Rows rows,
                Alpha alpha = Alpha::Zero) const;

private:
    friend class Document;
    friend struct Core;
    Image() = default;
    void Notify(int flags, const std::string& chunk);

    std::shared_ptr<Core> m_core;
    DocumentPtr m_document;
    std::atomic<ddjvu_page_s*> m_page{nullptr};  // set once by Start; read from any thread
    Listener m_listener;
    uint64_t m_serial = 0;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_final{0};
    // Pump-thread state.
    bool m_sentDecoding = false;
    std::set<std::string> m_chunksSeen;
    mutable std::mutex m_renderMutex;
    mutable std::atomic<int> m_infoWidth{0};
    mutable std::atomic<int> m_infoHeight{0};
    mutable std::atomic<int> m_infoDpi{0};
};

}  // namespace doclib::djvu
