// Any bytes as an annotation file: the import must refuse or take them without crashing, and
// whatever it took must export into a file that imports again.
#include <cstddef>
#include <cstdint>

#include "reader/document/annotation_xml.h"
#include "reader/document/reading_time.h"

namespace {

// A six-page book of 600 x 800 pages, held in memory.
class Book : public AnnotationFileDocument {
public:
    CAnnotationList& Annotations() override { return list; }
    int GetTotalPage() const override { return 6; }
    bool GetLayoutPageSize(int, tagSIZE& size) const override {
        size = {600, 800};
        return true;
    }
    int GetViewMode() const override { return 1; }
    int GetCurrentPage() const override { return 2; }
    void SwitchMemoWindows(int oldMode, int newMode) override {
        list.SwitchMemoWindows(oldMode, newMode, &notes, &notes);
    }
    NoteWindowHost* PageNoteHost() override { return &notes; }
    int64_t GetFirstReadTime() const override { return 0; }
    int64_t SecondsReadNow() const override { return time.SecondsReadNow(); }
    std::string GetPageTimeXml() const override { return time.GetPageTimeXml(); }
    void AddPageTime(int page, int seconds) override { time.AddPageTime(page, seconds); }
    void SetReadingTime(int64_t firstRead, int64_t secondsRead, int) override {
        time.SetReadingTime(firstRead, secondsRead);
    }

    CAnnotationList list;
    MemoryNoteHost notes;
    CReadingTime time{[] { return int64_t{1800000000}; }};
};

}  // namespace

// The size limit, lowered so that inputs of a fuzzer's lengths reach the refusal.
constexpr size_t kFuzzSizeLimit = 8192;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Book book;
    CAnnotationXmlReader reader(&book);
    reader.SetSizeLimit(kFuzzSizeLimit);
    const int result = reader.Load(reinterpret_cast<const char*>(data), size, true);
    if ((size > kFuzzSizeLimit) != (result == kAnnotationFileTooLarge)) __builtin_trap();
    // What was taken lies on its page with a font height the note offers.
    for (const auto& a : book.list.GetAnnotations()) {
        if (a->m_type != ANNOT_MEMO) continue;
        const auto& m = static_cast<const CMemoAnnotation&>(*a);
        const RECT r = m.NoteRect(false);
        if (m.m_ptTopLeft.x < 0 || m.m_ptTopLeft.y < 0 || r.right - r.left > 600 || r.bottom - r.top > 800 ||
            r.right < r.left || r.bottom < r.top || m.m_nFontHeight < kMinMemoFontHeight ||
            m.m_nFontHeight > kMaxMemoFontHeight)
            __builtin_trap();
    }
    if (result != 0 || book.list.GetAnnotationCount() == 0) return 0;
    CAnnotationXmlWriter writer(&book);
    writer.BuildXml({1, 2, 3, 4, 5, 6});
    Book again;
    if (CAnnotationXmlReader(&again).Load(writer.Xml().data(), writer.Xml().size(), true) != 0) __builtin_trap();
    return 0;
}
