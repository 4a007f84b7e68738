#pragma once
// The annotation list without windows: which rows a book's annotations make under the kind
// filters, where Go to leads, and how a column sorts. The list dialog only shows these rows.
//
// Rows come kind by kind (light pen, underline, scribble, bookmark, memo), within a kind by
// ascending page: one row a page for the first four kinds, one row a memo. A row keeps what
// it stands for: the page's annotations of its kind, or the memo alone.
#include <string>
#include <vector>

#include "reader/document/annotation.h"

class IViewerDocument;

// The kind filter check boxes and the list control of the dialog.
constexpr int IDC_ANNOTLIST_GOTO = 1008;
constexpr int IDC_ANNOTLIST_DELETE = 1010;
constexpr int IDC_ANNOTLIST_LIST = 1012;
constexpr int IDC_ANNOTLIST_ALL = 1013;
constexpr int IDC_ANNOTLIST_BOOKMARK = 1014;
constexpr int IDC_ANNOTLIST_UNDERLINE = 1015;
constexpr int IDC_ANNOTLIST_LIGHTPEN = 1016;
constexpr int IDC_ANNOTLIST_MEMO = 1017;
constexpr int IDC_ANNOTLIST_SCRIBBLE = 1018;

// Icons of the list's image strip (bitmap 1218), by kind.
enum AnnotationListImage { kListImageBookmark = 0, kListImageMemo = 1, kListImageUnderline = 2,
                           kListImageLightPen = 3, kListImageScribble = 4 };

struct AnnotationFilter {
    bool all = true, bookmark = true, lightPen = true, underline = true, memo = true, scribble = true;

    // Whether rows of annotation type `type` (ANNOT_*) show.
    bool Shows(int type) const;
    // The check box `id` (1013 to 1018) was set to `on`: "all" sets every kind; a kind turned
    // off while "all" is on turns "all" off.
    void Click(int id, bool on);
    // The state of check box `id`.
    bool Checked(int id) const;
};

struct AnnotationRow {
    int type = 0;   // ANNOT_*
    int page = 0;   // the book's page index
    int image = 0;  // AnnotationListImage
    std::string columns[3];  // kind, page number, count / bookmark text / note (UTF-8)
    std::vector<CAnnotation*> annotations;  // the page's list of its kind, or the memo

    // What Go to visits: the memo, or the first annotation of the page's list.
    CAnnotation* Target() const { return annotations.empty() ? nullptr : annotations.front(); }
};

// The rows of `annotations` that `filter` lets through. Memo notes are read from the page
// note windows (the dialog first brings reflow notes there).
std::vector<AnnotationRow> BuildAnnotationRows(const std::vector<std::unique_ptr<CAnnotation>>& annotations,
                                               const AnnotationFilter& filter);

// The view page Go to sends the view to for an annotation on book page `page`: the views of a
// right-to-left book in the spread modes count from the other end (for an odd total the
// spread's filler leads), so the page is mirrored there.
int AnnotationGoToPage(int page, int total, int viewMode, bool bookLeftToRight);
// The same for the document's current view mode.
int AnnotationGoToPage(const IViewerDocument& doc, const CAnnotation& annotation);

// < 0, 0 or > 0 as row a sorts before, with or after row b in `column`: the page column by
// its number, the others by their text without regard to case.
int CompareAnnotationRows(const AnnotationRow& a, const AnnotationRow& b, int column);

// A header click: the direction flips (starting at -1, so the first sort is ascending) and
// the column is remembered.
struct AnnotationSort {
    int direction = -1;
    int column = -1;
    void Click(int clicked) {
        direction = -direction;
        column = clicked;
    }
    // Whether a sorts before b under the current column and direction.
    bool Before(const AnnotationRow& a, const AnnotationRow& b) const {
        return column >= 0 && CompareAnnotationRows(a, b, column) * direction < 0;
    }
};
