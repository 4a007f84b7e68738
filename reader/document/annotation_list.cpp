#include "reader/document/annotation_list.h"

#include <algorithm>
#include <limits>

#include "doclib/lbf_object.h"
#include "reader/common/reader_log.h"

namespace {

constexpr int32_t kBookmarkValue = 13;
constexpr int32_t kLightPenThickness = 10;
constexpr int32_t kLineValue = 1;

// A stored text without its terminating zero (and anything a damaged record has after it).
std::u16string FromRecord(const std::u16string& stored) {
    const size_t end = stored.find(u'\0');
    return end == std::u16string::npos ? stored : stored.substr(0, end);
}

// A text as the library keeps it: with its terminating zero, none at all for an empty one
// when `emptyAsNone`. Texts too long for the record's length field are cut (logged).
std::u16string ToRecord(std::u16string text, bool emptyAsNone, const char* what) {
    if (text.empty() && emptyAsNone) return {};
    if (text.size() > kMaxAnnotationTextChars) {
        LogPrintf("%s text of %zu characters cut to %zu", what, text.size(), kMaxAnnotationTextChars);
        size_t cut = kMaxAnnotationTextChars;
        // Never leave half of a surrogate pair at the end.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text.resize(cut);
    }
    text.push_back(u'\0');
    return text;
}

int16_t Clamp16(int value) {
    return static_cast<int16_t>(
        std::clamp(value, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
}

template <typename Record>
void FillStroke(CStrokeAnnotation& stroke, const Record& r) {
    stroke.m_nPage = static_cast<int16_t>(r.page);
    stroke.m_colour = r.colour;
    stroke.m_fRatio = r.ratio;
    stroke.m_controlPoints.clear();
    stroke.m_controlPoints.reserve(r.points.size());
    for (const tagPoint16& p : r.points) stroke.m_controlPoints.push_back({p.x, p.y});
    stroke.BuildCurve();
}

void StrokeRecord(const CStrokeAnnotation& stroke, tagStroke& r) {
    r.page = static_cast<uint16_t>(stroke.m_nPage);
    r.points.reserve(stroke.m_controlPoints.size());
    for (const POINT& p : stroke.m_controlPoints) r.points.push_back({Clamp16(p.x), Clamp16(p.y)});
    r.ratio = stroke.m_fRatio;
    r.colour = stroke.m_colour;
}

template <typename Record>
std::vector<Record*> Pointers(std::vector<Record>& records) {
    std::vector<Record*> out;
    out.reserve(records.size());
    for (Record& r : records) out.push_back(&r);
    return out;
}

template <typename Record>
void AppendKept(std::vector<Record>& to, const std::vector<Record>& kept) {
    to.insert(to.end(), kept.begin(), kept.end());
}

}  // namespace

CAnnotationList::~CAnnotationList() = default;

CAnnotation* CAnnotationList::AddAnnotation(int type) {
    std::unique_ptr<CAnnotation> annotation = CreateAnnotation(type);
    if (!annotation) return nullptr;
    m_bAnnotationsChanged = true;
    m_vecAnnotations.push_back(std::move(annotation));
    return m_vecAnnotations.back().get();
}

void CAnnotationList::RemoveAnnotation(CAnnotation* annotation) {
    auto it = std::find_if(m_vecAnnotations.begin(), m_vecAnnotations.end(),
                           [annotation](const std::unique_ptr<CAnnotation>& a) { return a.get() == annotation; });
    if (it == m_vecAnnotations.end()) return;
    m_bAnnotationsChanged = true;
    m_vecAnnotations.erase(it);
}

void CAnnotationList::DeleteAllAnnotations() {
    m_vecAnnotations.clear();
    m_kept = tagAnnotations();
}

void CAnnotationList::LoadAnnotations(const CLBFObject& book, NoteWindowHost* pageView) {
    const int pages = book.GetTotalPage();
    const tagAnnotations& all = book.GetAnnotations();
    auto inBook = [pages](uint16_t page) { return page < pages; };
    size_t keptCount = 0;

    for (const tagBookmark& r : all.bookmarks) {
        if (!inBook(r.page)) {
            m_kept.bookmarks.push_back(r);
            ++keptCount;
            continue;
        }
        auto* b = static_cast<CBookmarkAnnotation*>(AddAnnotation(ANNOT_BOOKMARK));
        b->m_nPage = static_cast<int16_t>(r.page);
        b->m_colour = r.colour;
        b->m_fRatio = r.ratio;
        b->m_nEdge = r.position;
        b->m_nLeft = r.rect[0], b->m_nTop = r.rect[1], b->m_nWidth = r.rect[2], b->m_nHeight = r.rect[3];
        if (!r.text.empty()) b->SetText(FromRecord(r.text));
    }
    for (const tagLightPen& r : all.lightPens) {
        if (!inBook(r.page)) {
            m_kept.lightPens.push_back(r);
            ++keptCount;
            continue;
        }
        FillStroke(*static_cast<CStrokeAnnotation*>(AddAnnotation(ANNOT_LIGHTPEN)), r);
    }
    for (const tagScribble& r : all.scribbles) {
        if (!inBook(r.page)) {
            m_kept.scribbles.push_back(r);
            ++keptCount;
            continue;
        }
        auto* s = static_cast<CScribbleAnnotation*>(AddAnnotation(ANNOT_SCRIBBLE));
        s->m_nThickness = r.thickness;
        FillStroke(*s, r);
    }
    for (const tagLine& r : all.lines) {
        if (!inBook(r.page)) {
            m_kept.lines.push_back(r);
            ++keptCount;
            continue;
        }
        auto* u = static_cast<CUnderlineAnnotation*>(AddAnnotation(ANNOT_LINE));
        u->m_nPage = static_cast<int16_t>(r.page);
        u->m_colour = r.colour;
        u->m_fRatio = r.ratio;
        u->m_ptStart = {r.x1, r.y1};
        u->m_ptEnd = {r.x2, r.y2};
    }
    for (const tagMemo& r : all.memos) {
        if (!inBook(r.page)) {
            m_kept.memos.push_back(r);
            ++keptCount;
            continue;
        }
        auto* m = static_cast<CMemoAnnotation*>(AddAnnotation(ANNOT_MEMO));
        m->m_nPage = static_cast<int16_t>(r.page);
        m->m_colour = r.colour;
        m->m_fRatio = r.ratio;
        m->m_nFontHeight = r.fontHeight;
        m->m_bCollapsed = r.collapsed != 0;
        m->m_ptTopLeft = {r.x, r.y};
        m->m_rcNote = {r.x, r.y, r.x + r.width, r.y + r.height};
        m->m_strText = FromRecord(r.text);
        if (m->RecreateNoteWindow(pageView)) {
            NoteWindow* note = m->GetNoteWindow();
            note->SetCollapsed(m->m_bCollapsed);
            note->SetNoteRect(m->m_rcNote);
            if (!r.text.empty()) note->SetText(m->m_strText);
            m->ShowNoteWindow(false);
        }
    }
    if (keptCount > 0)
        LogPrintf("%zu annotations on pages outside the book (%d pages) kept as stored", keptCount, pages);
    m_bAnnotationsChanged = false;
}

CAnnotationList::Records CAnnotationList::MakeRecords(int viewMode) const {
    Records out;
    const bool reflow = IsReflowMode(viewMode);
    size_t unplaced = 0;
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        if (a->m_nPage < 0) {
            ++unplaced;
            continue;
        }
        const auto page = static_cast<uint16_t>(a->m_nPage);
        switch (a->m_type) {
            case ANNOT_BOOKMARK: {
                const auto& b = static_cast<const CBookmarkAnnotation&>(*a);
                tagBookmark& r = out.bookmarks.emplace_back();
                r.page = page;
                if (b.HasText()) r.text = ToRecord(b.GetText(), false, "bookmark");
                r.rect[0] = Clamp16(b.m_nLeft), r.rect[1] = Clamp16(b.m_nTop);
                r.rect[2] = Clamp16(b.m_nWidth), r.rect[3] = Clamp16(b.m_nHeight);
                r.ratio = b.m_fRatio;
                r.value = kBookmarkValue;
                r.colour = b.m_colour;
                r.position = b.m_nEdge;
                break;
            }
            case ANNOT_SCRIBBLE: {
                const auto& s = static_cast<const CScribbleAnnotation&>(*a);
                tagScribble& r = out.scribbles.emplace_back();
                StrokeRecord(s, r);
                r.thickness = s.m_nThickness;
                break;
            }
            case ANNOT_LIGHTPEN: {
                tagLightPen& r = out.lightPens.emplace_back();
                StrokeRecord(static_cast<const CStrokeAnnotation&>(*a), r);
                r.thickness = kLightPenThickness;
                break;
            }
            case ANNOT_LINE: {
                const auto& u = static_cast<const CUnderlineAnnotation&>(*a);
                tagLine& r = out.lines.emplace_back();
                r.page = page;
                r.x1 = Clamp16(u.m_ptStart.x), r.y1 = Clamp16(u.m_ptStart.y);
                r.x2 = Clamp16(u.m_ptEnd.x), r.y2 = Clamp16(u.m_ptEnd.y);
                r.ratio = u.m_fRatio;
                r.colour = u.m_colour;
                r.lineValue = kLineValue;
                break;
            }
            case ANNOT_MEMO: {
                const auto& m = static_cast<const CMemoAnnotation&>(*a);
                tagMemo& r = out.memos.emplace_back();
                r.page = page;
                r.collapsed = 0;  // every note is saved expanded
                r.text = ToRecord(m.NoteText(reflow), true, "memo");
                const RECT note = m.NoteRect(reflow);
                const float ratio = UsableRatio(m.m_fRatio, "memo");
                r.x = Clamp16(m.m_ptTopLeft.x), r.y = Clamp16(m.m_ptTopLeft.y);
                r.width = Clamp16(ClampToInt((double(note.right) - note.left) / ratio));
                r.height = Clamp16(ClampToInt((double(note.bottom) - note.top) / ratio));
                r.ratio = 1.0f;
                r.fontHeight = m.NoteFontHeight(reflow);
                r.colour = kMemoColour;
                break;
            }
            default: break;
        }
    }
    if (unplaced > 0) LogPrintf("%zu annotations not yet placed on a page are not saved", unplaced);
    AppendKept(out.bookmarks, m_kept.bookmarks);
    AppendKept(out.lightPens, m_kept.lightPens);
    AppendKept(out.scribbles, m_kept.scribbles);
    AppendKept(out.lines, m_kept.lines);
    AppendKept(out.memos, m_kept.memos);
    return out;
}

bool CAnnotationList::SaveAnnotations(CLBFObject& book, const char* path, int viewMode) const {
    Records records = MakeRecords(viewMode);
    return SaveRecords(book, records, path);
}

bool CAnnotationList::SaveRecords(CLBFObject& book, Records& records, const char* path) {
    const int saved = book.SaveAnnotation(Pointers(records.bookmarks), Pointers(records.lightPens),
                                          Pointers(records.scribbles), Pointers(records.lines),
                                          Pointers(records.memos), path);
    if (saved == 0) {
        LogPrintf("cannot save annotation");
        return false;
    }
    return true;
}

void CAnnotationList::SwitchMemoWindows(int oldMode, int newMode, NoteWindowHost* pageView,
                                        NoteWindowHost* reflowView) {
    if (oldMode == newMode) return;
    const bool fromReflow = IsReflowMode(oldMode), toReflow = IsReflowMode(newMode);
    if (!fromReflow && !toReflow) return;
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        if (a->m_type != ANNOT_MEMO) continue;
        auto& m = static_cast<CMemoAnnotation&>(*a);
        if (fromReflow && toReflow) {
            if (NoteWindow* reflowNote = m.GetReflowNoteWindow()) reflowNote->SetPlacement(-1, -1, 0);
            continue;
        }
        NoteWindow* from = fromReflow ? m.GetReflowNoteWindow() : m.GetNoteWindow();
        if (!from) continue;
        // Keep what the note shows in the memo too, so a missing target window loses nothing.
        m.m_strText = from->GetText();
        m.m_bCollapsed = from->IsCollapsed();
        m.m_nFontHeight = from->GetFontHeight();
        if (fromReflow) {
            if (!m.GetNoteWindow()) m.RecreateNoteWindow(pageView);
        } else {
            m.CreateReflowNoteWindow(reflowView);
        }
        NoteWindow* to = fromReflow ? m.GetNoteWindow() : m.GetReflowNoteWindow();
        if (to) {
            to->SetText(m.m_strText);
            to->SetCollapsed(m.m_bCollapsed);
            to->SetFontHeight(m.m_nFontHeight);
        }
        if (NoteWindow* reflowNote = m.GetReflowNoteWindow()) reflowNote->SetPlacement(-1, -1, 0);
    }
}

namespace {

bool Same(const tagStroke& a, const tagStroke& b) {
    if (a.page != b.page || a.ratio != b.ratio || a.colour != b.colour || a.thickness != b.thickness ||
        a.points.size() != b.points.size())
        return false;
    for (size_t i = 0; i < a.points.size(); ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
    return true;
}
bool Same(const tagLine& a, const tagLine& b) {
    return a.page == b.page && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.ratio == b.ratio &&
           a.colour == b.colour && a.lineValue == b.lineValue;
}
bool Same(const tagMemo& a, const tagMemo& b) {
    return a.page == b.page && a.collapsed == b.collapsed && a.text == b.text && a.x == b.x && a.y == b.y &&
           a.width == b.width && a.height == b.height && a.ratio == b.ratio && a.fontHeight == b.fontHeight &&
           a.colour == b.colour;
}
bool Same(const tagBookmark& a, const tagBookmark& b) {
    return a.page == b.page && a.text == b.text && std::equal(a.rect, a.rect + 4, b.rect) && a.ratio == b.ratio &&
           a.value == b.value && a.colour == b.colour && a.position == b.position;
}
template <typename Record>
bool SameAll(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

}  // namespace

bool CAnnotationList::SameRecords(const Records& a, const Records& b) {
    return SameAll(a.bookmarks, b.bookmarks) && SameAll(a.lightPens, b.lightPens) && SameAll(a.scribbles, b.scribbles) &&
           SameAll(a.lines, b.lines) && SameAll(a.memos, b.memos);
}
