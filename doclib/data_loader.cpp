/*
 * Runs three kinds of background job over a State that the loader and its job threads share by
 * pointer, so a job that outlives the loader still has its document, pages and flags. Request
 * marks a job as running and starts its thread; the thread clears that mark as its last step, and
 * IsRunning, Wait and the destructor poll it. One stop flag serves all the jobs, which check it
 * between units of work. SetPageDecoder has to come before the cover job is requested, as that job
 * does nothing without a decoder.
 */
#include "doclib/data_loader.h"

#include <exception>
#include <vector>

#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/page_decoder.h"
#include "doclib/services.h"
#include "doclib/text_extract.h"
#include "platform/clock.h"
#include "platform/thread.h"

// The mutex guards the decoder pointer and the thread handles; the flags are atomic so that they
// can be polled without it.
struct Dataloader::State {
    std::shared_ptr<CLBFObject> document;
    std::shared_ptr<CLBFPage> pages;
    std::shared_ptr<CPageDecoder> decoder;
    mutable std::recursive_mutex mutex;
    std::atomic<bool> running[3] = {false, false, false};
    std::atomic<bool> stop{false};
    platform::Thread threads[3];
};

Dataloader::Dataloader(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages)
    : m_state(std::make_shared<State>()) {
    m_state->document = std::move(document);
    m_state->pages = std::move(pages);
}

Dataloader::~Dataloader() {
    WriteLog("Dataloader destructor ");
    m_state->stop = true;
    for (int type = 0; type < 3; ++type) {
        // 20 sleeps of 50 ms make the 1 s, counted for each job in turn, so three stuck jobs hold
        // the destructor for about 3 s.
        for (int i = 0; i < 20 && m_state->running[type].load(); ++i) platform::SleepMs(50);
        if (m_state->running[type].load())
            WriteLog("Dataloader - job %d did not end in 1 s; left to end alone", type);
    }
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& thread : m_state->threads) thread.Detach();
    }
    WriteLog("end Dataloader destructor ");
}

void Dataloader::SetPageDecoder(std::shared_ptr<CPageDecoder> decoder) {
    std::lock_guard lock(m_state->mutex);
    m_state->decoder = std::move(decoder);
}

void Dataloader::Request(int type) {
    if (type < 0 || type > 2) return;
    std::lock_guard lock(m_state->mutex);
    // Tested and set under one lock, so two callers cannot both start the same job.
    if (m_state->running[type].load()) return;
    m_state->running[type] = true;
    m_state->threads[type].Detach();  // the previous run's handle
    if (m_state->stop.load()) {
        // Lowered again because no thread will do it, and Wait would otherwise sit out its whole
        // timeout.
        m_state->running[type] = false;
        return;
    }
    std::shared_ptr<State> state = m_state;
    // The new handle is stored while the mutex is held. The job needs that mutex to clear its
    // running flag, so a later Request cannot replace the handle before it is in place.
    m_state->threads[type] = StartThread([state, type] {
        // LoadData_Thread
        platform::LowerThreadPriority(platform::kBookWorkNice);
        // An exception leaving the switch would skip the reset at the end, and the job could not
        // be requested again.
        try {
            switch (type) {
                case kText:
                    ExtractText(*state->document, *state->pages, state->stop);
                    break;
                case kCovers: {
                    std::shared_ptr<CPageDecoder> decoder;
                    {
                        // Copied under the lock and used outside it: the decoder stays alive for
                        // the whole job, and SetPageDecoder is not held up while covers decode.
                        std::lock_guard lock(state->mutex);
                        decoder = state->decoder;
                    }
                    DecodeCovers(*state->document, *state->pages, decoder.get(), state->stop);
                    break;
                }
                default:
                    DecodeTextures(*state->document, *state->pages, state->stop);
                    break;
            }
        } catch (const std::exception& e) {
            WriteLog("Dataloader - job %d: exception : %s", type, e.what());
        }
        std::lock_guard lock(state->mutex);
        state->running[type] = false;
    });
}

bool Dataloader::IsRunning(int type) const {
    // An unknown type counts as not running, so Wait returns true for it at once.
    return type >= 0 && type < 3 && m_state->running[type].load();
}

bool Dataloader::Wait(int type, int timeoutMs) const {
    // A negative timeout counts as 0, which still tests the job once.
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(std::max(0, timeoutMs));
    while (IsRunning(type)) {
        if (platform::NowMs() >= end) return false;
        platform::SleepMs(10);
    }
    return true;
}

// --- job 0: reflow text ------------------------------------------------------------------

void Dataloader::ExtractText(CLBFObject& document, CLBFPage& pages, const std::atomic<bool>& stop) {
    CLBFPage::TextLock text = pages.LockTextData();
    WriteLog("A-1");
    WriteLog("A-2");
    WriteLog("Start Extracting TextData");
    std::vector<uint8_t> compressed;
    if (!document.GetTextData(compressed) || compressed.empty()) {
        WriteLog("Extracting TextData - the document has no text layer");
        return;
    }
    std::vector<uint8_t> inflated;
    bool tooLarge = false;
    if (!doclib::InflateTextLayer(compressed, document.GetRecord().textInflatedSize, inflated, &tooLarge)) {
        if (tooLarge)
            WriteLog("Extracting TextData - the text layer inflates beyond %llu bytes (%zu bytes, %u said); "
                     "the book opens without its text",
                     static_cast<unsigned long long>(doclib::kMaxTextLayerBytes), compressed.size(),
                     document.GetRecord().textInflatedSize);
        else
            WriteLog("Extracting TextData - the text layer does not inflate (%zu bytes, %u said)",
                     compressed.size(), document.GetRecord().textInflatedSize);
        return;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do, before the
    // extraction starts.
    std::vector<uint8_t>().swap(compressed);
    WriteLog("TextData-0x%zx", inflated.size());

    doclib::TextExtractInput input;
    // The input only borrows the buffer, the record's lists and the stop flag, so they must
    // outlive the ExtractReflowText call.
    input.data = inflated.data();
    input.size = inflated.size();
    input.pageCount = document.GetTotalPage();
    input.pageSize = [&document](int page) { return document.GetImageSize(page, 1); };
    input.media = &document.GetRecord().media;
    input.links = &document.GetRecord().links;
    input.stop = &stop;
    const doclib::TextExtractResult r =
        doclib::ExtractReflowText(input, text.Pages(), text.Objects());
    if (r.outcome == doclib::TextExtractResult::kStopped) {
        WriteLog("Extracting TextData - stopped");
        return;
    }
    if (r.outcome == doclib::TextExtractResult::kTruncated) {
        WriteLog("Extracting TextData - a record runs past the text data (%zu bytes); no text",
                 inflated.size());
        text.Unlock();
        pages.SetReflowView(0);
        return;
    }
    text.Unlock();
    pages.SetReflowView(r.reflowContent ? 1 : 0);
    WriteLog("Reflow Data의 총Object 갯수 : %d, TextObject 갯수 : %d", r.objects, r.characters);
    // A negative smallest size becomes 1; 0 and above pass unchanged.
    pages.SetDefaultTextMinSize(r.smallestSize < 0 ? 1 : r.smallestSize);
    WriteLog("End Extracting\t TextData");
}

// --- job 1: covers -----------------------------------------------------------------------

void Dataloader::DecodeCovers(CLBFObject& document, CLBFPage& pages, CPageDecoder* decoder,
                              const std::atomic<bool>& stop) {
    if (!decoder) return;
    const int n = document.GetTotalPage();
    // The lowest odd number not below the page count: 10 pages give 11, and 11 pages give 11 too.
    const int back = n % 2 ? n : n + 1;
    const std::pair<int, int> order[] = {{-1, 3},   {-1, 0},   {back, 5},
                                         {back, 2}, {back, 4}, {back, 1}};
    for (auto [position, index] : order) {
        if (stop.load() || ::IsStopped(&pages)) return;
        decoder->DecodeCover(position, index);
    }
}

// --- job 2: textures ---------------------------------------------------------------------

void Dataloader::DecodeTextures(CLBFObject& document, CLBFPage& pages,
                                const std::atomic<bool>& stop) {
    for (int index = 0; index < 9; ++index) {
        if (stop.load() || ::IsStopped(&pages)) return;
        const uint8_t* bytes = nullptr;
        int size = 0;
        // A false result ends the job, while an empty image below only skips its index.
        if (!document.GetFrustumTextureImage(index, bytes, size)) return;
        if (!bytes || size <= 0) continue;
        auto context = pages.GetDjVuContext();
        DjVuDocumentPtr doc =
            context ? context->OpenDocument(bytes, static_cast<size_t>(size)) : nullptr;
        DjVuImagePtr image;
        if (doc && doc->WaitInit(CDjVuDocLoader::kInitTimeoutMs)) image = doc->DecodePageNow(30000);
        // Null stands for a missing context, a failed open or init, or a failed decode. A failure
        // at index 4 leaves 5 to 8 untried and keeps the textures already set.
        if (!image) {
            WriteLog("exception : texture %d does not decode", index);
            return;
        }
        document.SetFrustumTextureImage(image, index);
    }
}
