/*
 * Turns a book's annotations into the rows of a list, and works out their filtering, their order
 * and the page to go to. BuildAnnotationRows groups the annotations by type and page, then walks
 * kKinds to emit the rows of the kinds the filter shows, so that table fixes both the row order
 * and the link between check box, text and icon. Rows hold plain pointers into the caller's
 * annotations and are good only as long as those live.
 */
#include "reader/dialogs/annotation_rows.h"

#include <cwctype>
#include <map>

#include "platform/encoding.h"
#include "reader/document/viewer_document.h"
#include "reader/records/view_mode_rules.h"
#include "res/resource_library.h"

namespace {

struct KindRow {
    int type;
    int filterId;
    int textId;
    int image;
};
// Row order of the list: kind by kind.
constexpr KindRow kKinds[] = {
    {ANNOT_LIGHTPEN, IDC_ANNOTLIST_LIGHTPEN, 61532, kListImageLightPen},
    {ANNOT_LINE, IDC_ANNOTLIST_UNDERLINE, 61533, kListImageUnderline},
    {ANNOT_SCRIBBLE, IDC_ANNOTLIST_SCRIBBLE, 61534, kListImageScribble},
    {ANNOT_BOOKMARK, IDC_ANNOTLIST_BOOKMARK, 61530, kListImageBookmark},
    {ANNOT_MEMO, IDC_ANNOTLIST_MEMO, 61531, kListImageMemo},
};

// The count string with its number; the text comes from the language library, so it is
// filled in by hand rather than handed to printf.
std::string CountText(int count) {
    std::string text = res::LoadString(61568);
    // Only the first %d is replaced: "%d items" with 3 becomes "3 items". A text without one gives
    // the bare number.
    const size_t at = text.find("%d");
    if (at == std::string::npos) return std::to_string(count);
    return text.replace(at, 2, std::to_string(count));
}

// For comparing only; the texts shown keep their case. towlower follows the C locale in force and
// takes one UTF-16 unit at a time.
std::u16string Folded(const std::string& text) {
    std::u16string out = platform::Utf8ToUtf16(text);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

// Does not look at `all`, which is just the state of that box; a type outside the five kinds does
// not show.
bool AnnotationFilter::Shows(int type) const {
    switch (type) {
        case ANNOT_BOOKMARK: return bookmark;
        case ANNOT_SCRIBBLE: return scribble;
        case ANNOT_LIGHTPEN: return lightPen;
        case ANNOT_LINE: return underline;
        case ANNOT_MEMO: return memo;
        default: return false;
    }
}

void AnnotationFilter::Click(int id, bool on) {
    if (id == IDC_ANNOTLIST_ALL) {
        all = bookmark = lightPen = underline = memo = scribble = on;
        return;
    }
    bool* kind = id == IDC_ANNOTLIST_BOOKMARK    ? &bookmark
                 : id == IDC_ANNOTLIST_LIGHTPEN  ? &lightPen
                 : id == IDC_ANNOTLIST_UNDERLINE ? &underline
                 : id == IDC_ANNOTLIST_MEMO      ? &memo
                 : id == IDC_ANNOTLIST_SCRIBBLE  ? &scribble
                                                 : nullptr;
    if (!kind) return;
    *kind = on;
    // Turning a kind on leaves `all` as it is: after All off, ticking the five kinds one by one
    // shows everything with `all` still false.
    if (!on) all = false;
}

bool AnnotationFilter::Checked(int id) const {
    if (id == IDC_ANNOTLIST_ALL) return all;
    for (const KindRow& k : kKinds)
        if (k.filterId == id) return Shows(k.type);
    return false;
}

std::vector<AnnotationRow> BuildAnnotationRows(const std::vector<std::unique_ptr<CAnnotation>>& annotations,
                                               const AnnotationFilter& filter) {
    // One grouping a kind: page -> that kind's annotations on the page, in list order.
    std::map<int, std::map<int, std::vector<CAnnotation*>>> groups;
    for (const auto& a : annotations)
        if (a && a->m_type >= ANNOT_BOOKMARK && a->m_type <= ANNOT_MEMO) groups[a->m_type][a->m_nPage].push_back(a.get());

    std::vector<AnnotationRow> rows;
    for (const KindRow& kind : kKinds) {
        if (!filter.Shows(kind.type)) continue;
        const std::string kindText = res::LoadString(kind.textId);
        // A kind without annotations gets an empty map here and so no rows; std::map hands out the
        // pages in ascending order.
        for (const auto& [pageNumber, list] : groups[kind.type]) {
            const int page = pageNumber;  // a lambda may not capture a structured binding in every compiler
            const auto add = [&](std::vector<CAnnotation*> items, std::string detail) {
                AnnotationRow row;
                row.type = kind.type;
                row.page = page;
                row.image = kind.image;
                row.columns[0] = kindText;
                // Page index 0 shows as 1; row.page keeps the index for sorting.
                row.columns[1] = std::to_string(page + 1);
                row.columns[2] = std::move(detail);
                row.annotations = std::move(items);
                rows.push_back(std::move(row));
            };
            if (kind.type == ANNOT_MEMO) {
                for (CAnnotation* memo : list)
                    add({memo}, platform::Utf16ToUtf8(static_cast<CMemoAnnotation*>(memo)->NoteText(false)));
            } else if (kind.type == ANNOT_BOOKMARK) {
                // front() has an element, as a page's list is made only by the push_back above.
                // Where a page has several bookmarks, the first one gives the text, while the row
                // stands for them all.
                add(list, platform::Utf16ToUtf8(static_cast<CBookmarkAnnotation*>(list.front())->GetText()));
            } else {
                add(list, CountText(static_cast<int>(list.size())));
            }
        }
    }
    return rows;
}

int AnnotationGoToPage(int page, int total, int viewMode, bool bookLeftToRight) {
    return ViewPageOfBook(page, total, viewMode, bookLeftToRight);
}

int AnnotationGoToPage(const IViewerDocument& doc, const CAnnotation& annotation) {
    // Mode 1 counts in the book's own direction, so it tells the book's direction.
    return AnnotationGoToPage(annotation.m_nPage, doc.GetTotalPage(), doc.GetViewMode(), doc.IsLeftToRight(1));
}

int CompareAnnotationRows(const AnnotationRow& a, const AnnotationRow& b, int column) {
    // Compared as numbers: as text, "10" would come before "9".
    if (column == 1) return a.page < b.page ? -1 : a.page > b.page ? 1 : 0;
    // A column outside 0 to 2, such as the unsorted -1, ranks all rows equal.
    if (column < 0 || column > 2) return 0;
    return Folded(a.columns[column]).compare(Folded(b.columns[column]));
}
