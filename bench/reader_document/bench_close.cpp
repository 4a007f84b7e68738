// Closing a 300-page book with 1,000 changed annotations: the document's whole close (its
// workers stopped, the reading time and the annotations written back, the document deleted)
// beside the document library writing the same annotation records alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "doclib/lbf_object.h"
#include "platform/ui_call.h"
#include "reader/document/library_release.h"
#include "reader/document/tests/doc_test_support.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest run: single flushes to disk vary with whatever else the machine writes.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <typename R>
std::vector<R*> Pointers(std::vector<R>& records) {
    std::vector<R*> out;
    for (R& r : records) out.push_back(&r);
    return out;
}

void Write(const std::string& path, const kvrfixture::Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 1,000 annotations over the pages: strokes of 40 points, underlines, bookmarks and memos.
void Annotate(C2DViewerDoc& doc) {
    for (int i = 0; i < 1000; ++i) {
        const int page = (i * 7) % 300;
        switch (i % 4) {
            case 0: {
                auto* s = static_cast<CScribbleAnnotation*>(doc.AddAnnotation(ANNOT_SCRIBBLE));
                s->m_nPage = static_cast<int16_t>(page);
                for (int p = 0; p < 40; ++p) s->m_controlPoints.push_back({(p * 3 + i) % 60, (p * 5 + i) % 80});
                s->BuildCurve();
                break;
            }
            case 1: {
                auto* u = static_cast<CUnderlineAnnotation*>(doc.AddAnnotation(ANNOT_LINE));
                u->m_nPage = static_cast<int16_t>(page);
                u->m_ptStart = {1, i % 80};
                u->m_ptEnd = {50, i % 80};
                break;
            }
            case 2: {
                auto* b = static_cast<CBookmarkAnnotation*>(doc.AddAnnotation(ANNOT_BOOKMARK));
                b->m_nPage = static_cast<int16_t>(page);
                b->PlaceAt({5, 5}, RECT{0, 0, 60, 80}, 1.0f, false);
                b->SetText(u"Chapter mark");
                break;
            }
            default: {
                auto* m = static_cast<CMemoAnnotation*>(doc.AddAnnotation(ANNOT_MEMO));
                m->m_nPage = static_cast<int16_t>(page);
                m->m_ptTopLeft = {10, 10};
                m->SetNoteRect(RECT{10, 10, 110, 60});
                m->m_strText = u"A note written while reading this page.";
                break;
            }
        }
    }
}

}  // namespace

int main() {
    constexpr int kRuns = 11;
    platform::UiQueue queue;
    queue.Install();
    kvrfixture::TempDir dir;
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(doctest::SmallPagesBook(300));
    const std::string closing = dir.path() + "/closing.kvr", reference = dir.path() + "/reference.kvr";

    std::vector<double> ours, ref;
    for (int run = 0; run <= kRuns; ++run) {
        // The document's close, from OnCloseDocument to the document deleted.
        Write(closing, bytes);
        auto doc = std::make_unique<C2DViewerDoc>();
        doc->m_onObjectMade = [](CLBFObject& object) { object.SetOpenPause(0); };
        if (!doc->OnOpenDocument(closing)) {
            std::fprintf(stderr, "cannot open the benchmark book\n");
            return 1;
        }
        queue.Drain();
        doc->SetViewDrawn();
        Annotate(*doc);
        CAnnotationList::Records records = doc->AnnotationList().MakeRecords(doc->GetViewMode());
        const double t0 = NowMs();
        doc->OnCloseDocument();
        doc.reset();
        const double closeMs = NowMs() - t0;
        // The library objects end on a thread of their own; the reference runs alone.
        if (!library_release::WaitReleased(20000)) {
            std::fprintf(stderr, "the closed book's library objects were not released\n");
            return 1;
        }

        // The library alone writing the same records into an equal book.
        Write(reference, bytes);
        CLBFObject book(0);
        book.SetOpenPause(0);
        book.SetMessageSink([](const LibraryMessage&) {});
        if (book.Open(reference.c_str()) != 1) return 1;
        const double t1 = NowMs();
        if (book.SaveAnnotation(Pointers(records.bookmarks), Pointers(records.lightPens), Pointers(records.scribbles),
                                Pointers(records.lines), Pointers(records.memos)) != 1)
            return 1;
        const double saveMs = NowMs() - t1;

        // Both books must hold the same annotations.
        CLBFObject check(0);
        check.SetOpenPause(0);
        if (check.Open(closing.c_str()) != 1 || check.GetAnnotations().scribbles.size() != 250) {
            std::fprintf(stderr, "the close did not write the annotations\n");
            return 1;
        }
        if (run == 0) continue;  // warm-up
        ours.push_back(closeMs);
        ref.push_back(saveMs);
    }
    queue.Uninstall();
    const double a = Fastest(ours), b = Fastest(ref);
    std::printf("BENCH close_300_pages_1000_annotations %.1f ms ref=%.1f ratio=%.3f\n", a, b, a / b);
    return 0;
}
