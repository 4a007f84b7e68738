/*
 * Exports the annotations of chosen pages, with reading times, as an XML file and imports such a
 * file into the open document. The writer builds the whole text in memory and then replaces the
 * target in one rename. The reader parses with pugixml, checks the attributes shared by the
 * annotation elements and passes each to Importer, which tests it against the page size, skips
 * what the list already holds and adds the rest. Both directions bring memo notes to the page view
 * before touching annotations and hand them back after, so an early return between the two
 * switches would leave the notes in the wrong view.
 */
#include "reader/document/annotation_xml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include <pugixml.hpp>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "reader/common/reader_log.h"

namespace {

// The import switches to this mode as well, so that both directions work on the page notes.
constexpr int kPageMode = 3;  // the page mode memo notes are written from

// ---- writing ----------------------------------------------------------------------------

// "%f" without the locale: six decimals and a point.
std::string Fixed6(float value) {
    // An infinite or NaN ratio is written as 1, because ParseRatio would refuse it and the whole
    // element would be lost on import.
    if (!std::isfinite(value)) value = 1.0f;
    // The longest finite float has 39 digits before the point; with sign, point and six decimals
    // that is 47 characters, so 64 are enough.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("1.000000");
}

// Numbers the reader takes back are whole ints: anything wider is written at the nearest end
// of the int range (ClampToInt) rather than as a value the import would refuse.
std::string Int(long long value) { return std::to_string(value); }

// The points (1,2) and (3,4) become "1,2/3,4/" on a line of its own. The slash after the last
// point is needed, since ParsePoints ignores what follows the final slash. An empty list gives no
// element at all.
std::string Points(const char* tag, const std::vector<POINT>& points) {
    if (points.empty()) return {};
    std::string out = std::string("<") + tag + ">\n";
    for (const POINT& p : points) out += Int(p.x) + "," + Int(p.y) + "/";
    out += std::string("\n</") + tag + ">\n";
    return out;
}

// Leaves the tag open so that the caller can add its own attributes. The page is zero-based as in
// the list. The colour goes out as a signed number, 0xFF000000 as -16777216, because the reader
// takes nothing past int range and casts the value back to the same bits.
std::string Head(const char* tag, const CAnnotation& a, uint32_t colour, float ratio) {
    return std::string("<") + tag + " page=\"" + Int(a.m_nPage) + "\" color=\"" + Int(static_cast<int32_t>(colour)) +
           "\" ratio=\"" + Fixed6(ratio) + "\"";
}
std::string Head(const char* tag, const CAnnotation& a, uint32_t colour) { return Head(tag, a, colour, a.m_fRatio); }

// Bytes as printable ASCII that XML takes in an attribute as it is: "%", quotes, markup
// characters, controls and bytes past ASCII (a path need not be UTF-8) as "%XX".
std::string PercentEncoded(const std::string& bytes) {
    // The digits are upper case, the one form PercentDecoded accepts. A space becomes "%20" and
    // the byte 0xE9 "%E9", its high half picking the first digit and its low half the second.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7F && c != '%' && c != '"' && c != '\'' && c != '&' && c != '<' && c != '>') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Undoes PercentEncoded. A "%" without two upper-case hex digits behind it fails the whole text,
// and `out` then holds what was decoded so far.
bool PercentDecoded(const std::string& text, std::string& out) {
    out.clear();
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The length test comes first, so a "%" among the last two characters never reads past the
        // end.
        if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return false;
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
    }
    return true;
}

// The characters XML 1.0 allows in a document. Most control characters, surrogate halves, 0xFFFE
// and 0xFFFF are out, and one of them would make a parser reject the file.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// ---- reading ----------------------------------------------------------------------------

// A whole decimal int (an optional sign, digits, nothing else); false for junk or a value
// past int range.
bool ParseInt(std::string_view text, int& out) {
    // Blanks and line breaks around the number are dropped, which lets the first entry of a point
    // list start on the line after its tag.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // std::from_chars takes a minus sign but no plus, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Requiring the whole text to be used refuses "12x". In that case `out` has already become 12,
    // so a caller that goes on after false has to set it again.
    return ec == std::errc() && end == text.data() + text.size();
}

// A missing attribute and one that is no whole number both give false.
bool IntAttribute(const pugi::xml_node& node, const char* name, int& out) {
    pugi::xml_attribute a = node.attribute(name);
    return a && ParseInt(a.value(), out);
}

// "a,b,c,d": exactly `count` whole numbers.
bool ParseInts(std::string_view text, int* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The last number takes all the text that is left instead of stopping at a comma. So
        // "1,2,3" read with count 2 fails, because "2,3" is no number.
        size_t comma = i + 1 < count ? text.find(',') : std::string_view::npos;
        if (i + 1 < count && comma == std::string_view::npos) return false;
        if (!ParseInt(text.substr(0, comma), out[i])) return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

// Uses from_chars so that the point is the decimal sign in whatever locale the program runs. Text
// behind the number is ignored. A missing attribute reads as an empty text and fails.
bool ParseRatio(const pugi::xml_node& node, float& out) {
    const char* text = node.attribute("ratio").value();
    std::string_view v(text);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // Zero, negative and non-finite ratios are refused, and so is a value too large for a float,
    // which the cast below could not hold.
    if (ec != std::errc() || v.empty() || !std::isfinite(d) || d <= 0 || d > std::numeric_limits<float>::max())
        return false;
    out = static_cast<float>(d);
    return true;
}

// The "x,y/" entries of a point list, up to the first one that is not a point of the page.
std::vector<POINT> ParsePoints(std::string_view text, const tagSIZE& size) {
    std::vector<POINT> points;
    // Text behind the last slash belongs to no finished entry and is left out; a list without a
    // slash gives no points.
    const size_t last = text.rfind('/');
    if (last == std::string_view::npos || last == 0) return points;
    size_t start = 0;
    for (size_t slash = text.find('/', 1); slash != std::string_view::npos && slash <= last;
         slash = text.find('/', start)) {
        int xy[2];
        // A broken entry ends the list and keeps the points before it.
        if (!ParseInts(text.substr(start, slash - start), xy, 2)) break;
        // Valid coordinates run from 0 to size minus 1. On a page of 100 by 100, "5,5/200,5/7,7/"
        // gives just (5,5), as the second entry lies outside and stops the loop.
        if (xy[0] < 0 || xy[0] >= size.cx || xy[1] < 0 || xy[1] >= size.cy) break;
        points.push_back({xy[0], xy[1]});
        start = slash + 1;
        if (start > last) break;
    }
    return points;
}

// Used for comparing texts, so that blanks and line breaks around them do not make a known
// annotation look new. A text of nothing but space comes back empty.
std::u16string Trim(const std::u16string& text) {
    const std::u16string space = u" \t\r\n";
    const size_t b = text.find_first_not_of(space);
    if (b == std::u16string::npos) return {};
    return text.substr(b, text.find_last_not_of(space) - b + 1);
}

// Drops a carriage return that stands right before a line feed and keeps one standing alone.
std::u16string WithoutCr(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) out += text[i];
    return out;
}

// Puts a carriage return before every line feed, so the input must have bare line feeds. Text from
// pugixml does, as its default options turn line ends into those.
std::u16string WithCrLf(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size() + 8);
    for (char16_t c : text) {
        if (c == u'\n') out += u'\r';
        out += c;
    }
    return out;
}

std::u16string ElementText(const pugi::xml_node& node) { return platform::Utf8ToUtf16(node.text().get()); }

}  // namespace

// The result is meant for element content: quotes pass through unescaped, so attribute values go
// through PercentEncoded instead.
std::string EscapeAnnotationText(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The index then skips the second half, which would otherwise be
            // written again as a stray one.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a pair has no valid UTF-8 form, so the replacement character takes its place.
            c = 0xFFFD;
        }
        if (!IsXmlChar(c)) c = 0xFFFD;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: platform::AppendUtf8(out, c);
        }
    }
    return out;
}

// ---- writer -------------------------------------------------------------------------------

int CAnnotationXmlWriter::BuildXml(const std::vector<int>& pages) {
    // Emptied first, so a build that fails leaves no text of an earlier one behind.
    m_strXml.clear();
    if (!m_pDoc) {
        LogPrintf("exan : nulldoc");
        return kAnnotationFileNoDocument;
    }
    const int mode = m_pDoc->GetViewMode();
    // The notes' latest text lives in the reflow windows while a reflow view is shown.
    const bool reflow = IsReflowMode(mode);
    // Moves the latest text into the page notes, which the memo branch below reads with `false`.
    if (reflow) m_pDoc->SwitchMemoWindows(mode, kPageMode);

    std::set<int> chosen;
    // Callers number pages from 1 and annotations from 0, so a chosen 5 matches m_nPage 4. The set
    // also makes a page given twice count once.
    for (int p : pages) chosen.insert(p - 1);
    // One string for each kind, so the file is grouped by kind however the list is mixed.
    std::string bookmarks, scribbles, lightPens, lines, memos;
    for (const std::unique_ptr<CAnnotation>& a : m_pDoc->Annotations().GetAnnotations()) {
        if (!chosen.count(a->m_nPage)) continue;
        switch (a->m_type) {
            case ANNOT_BOOKMARK: {
                const auto& b = static_cast<const CBookmarkAnnotation&>(*a);
                bookmarks += Head("Bookmark", b, b.m_colour) + " position=\"" + Int(b.m_nEdge) + "\" size=\"" +
                             Int(b.m_nLeft) + "," + Int(b.m_nTop) + "," + Int(b.m_nWidth) + "," + Int(b.m_nHeight) +
                             "\" >" + EscapeAnnotationText(b.GetText()) + "</Bookmark>\n";
                break;
            }
            case ANNOT_SCRIBBLE: {
                const auto& s = static_cast<const CScribbleAnnotation&>(*a);
                // The drawn points are written beside the control points because the import needs
                // both and drops a stroke that lacks one of them.
                scribbles += Head("Scribble", s, s.m_colour) + " thickness=\"" + Int(s.m_nThickness) + "\" >\n" +
                             Points("ConPoint", s.m_controlPoints) + Points("DrawPoint", s.DrawnPoints()) +
                             "</Scribble>\n";
                break;
            }
            case ANNOT_LIGHTPEN: {
                const auto& l = static_cast<const CLightPenAnnotation&>(*a);
                // A light pen without control or drawn points is left out; the import would refuse
                // it.
                if (l.m_controlPoints.empty() || l.DrawnPoints().empty()) break;
                lightPens += Head("LightPen", l, l.m_colour) + " >\n" + Points("ConPoint", l.m_controlPoints) +
                             Points("DrawPoint", l.DrawnPoints()) + "</LightPen>\n";
                break;
            }
            case ANNOT_LINE: {
                const auto& u = static_cast<const CUnderlineAnnotation&>(*a);
                lines += Head("Underline", u, u.m_colour) + " ptstart=\"" + Int(u.m_ptStart.x) + "," +
                         Int(u.m_ptStart.y) + "\" ptend=\"" + Int(u.m_ptEnd.x) + "," + Int(u.m_ptEnd.y) + "\" />\n";
                break;
            }
            case ANNOT_MEMO: {
                const auto& m = static_cast<const CMemoAnnotation&>(*a);
                // The size in page units, as the book keeps it; so it is given at ratio 1 (a
                // reader that unzooms the size by the ratio then takes it as it is).
                int width = 0, height = 0;
                m.NoteSizeInPageUnits(false, width, height);
                // Colour, ratio and the unfolded status are fixed values here, as in the memo
                // records saved to a book.
                memos += Head("Memo", m, kMemoColour, 1.0f) + " fontsize=\"" + Int(m.NoteFontHeight(false)) +
                         "\" status=\"0\" size=\"" + Int(m.m_ptTopLeft.x) + "," + Int(m.m_ptTopLeft.y) + "," +
                         Int(width) + "," + Int(height) + "\" >\n" + EscapeAnnotationText(m.NoteText(false)) +
                         "</Memo>\n";
                break;
            }
            default: break;
        }
    }
    // The reflow view keeps showing its notes.
    if (reflow) m_pDoc->SwitchMemoWindows(kPageMode, mode);

    m_strXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n";
    // The book element has to stay first: ReadAnnotationFileBook looks at the first element of the
    // root and gives up when it is another one.
    if (m_book)
        m_strXml += "<Book id=\"" + PercentEncoded(m_book->documentId) + "\" path=\"" +
                    PercentEncoded(m_book->realPath) + "\" />\n";
    m_strXml += bookmarks + scribbles + lightPens + lines + memos;
    m_strXml += "\t<TimeInfo>\n";
    // Clamped to int range, because ParseInt refuses a wider number and the import would then
    // count the start time as missing.
    m_strXml += "\t\t<StartTime>" + Int(ClampToInt(double(m_pDoc->GetFirstReadTime()))) + "</StartTime>\n";
    m_strXml += "\t\t<Duration>" + Int(ClampToInt(double(m_pDoc->SecondsReadNow()))) + "</Duration>\n";
    // No current page is written as -1, which the import takes as no page to go to.
    m_strXml += "\t\t<LastPage>" + Int(std::max(-1, m_pDoc->GetCurrentPage())) + "</LastPage>\n";
    m_strXml += m_pDoc->GetPageTimeXml();
    m_strXml += "</TimeInfo>\n</Annotation>\n";
    return 0;
}

// Checks the path and the document before asking for pages, so the user is not asked in vain.
// Nothing on disk is touched until the whole text stands in memory.
int CAnnotationXmlWriter::ExportToFile() {
    if (m_strPath.empty()) {
        LogPrintf("exan : invalid filename");
        return kAnnotationFileBadPath;
    }
    if (!m_pDoc) {
        LogPrintf("exan : nulldoc");
        return kAnnotationFileNoDocument;
    }
    std::vector<int> pages;
    // Without a page chooser the export ends as cancelled, just as when the chooser returns false.
    if (!m_choosePages || !m_choosePages(m_pDoc->GetTotalPage(), pages)) return kAnnotationFileCancelled;
    const int built = BuildXml(pages);
    if (built < 0) return built;
    if (m_strXml.empty()) {
        LogPrintf("exan : zero xml");
        return kAnnotationFileEmpty;
    }

    // An existing target must be a plain file: a folder, a pipe or a device is never written.
    struct stat target {};
    const bool exists = ::stat(m_strPath.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) {
        LogPrintf("exan : cannotopen (not a file)");
        return kAnnotationFileBadFile;
    }
    // The new file is written beside the old one and renamed over it once whole, so a full
    // disk or a failed write keeps the old file.
    std::string temp = m_strPath + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        LogPrintf("exan : cannotopen (%s)", std::strerror(errno));
        return kAnnotationFileBadFile;
    }
    // mkstemp creates the file readable by its owner alone, so the mode is set explicitly: the old
    // file's bits when there is one, else what a newly created file would get.
    mode_t mode = 0644;
    if (exists) {
        mode = target.st_mode & 07777;
    } else {
        // umask tells the current mask only when a new one is set, hence the call that puts it
        // back. With a mask of 022 the mode becomes 0666 less 022, that is 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Each step runs just when the one before it worked. fsync comes before the rename so that the
    // target's name does not point to data the disk has not taken yet.
    bool ok = ::fchmod(fd, mode) == 0 && platform::WriteAll(fd, m_strXml.data(), m_strXml.size()) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is closed after a failure too,
    // and its own error counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), m_strPath.c_str()) != 0) {
        // Logged before the unlink below, which could overwrite errno.
        LogPrintf("exan : cannotopen (%s)", std::strerror(errno));
        ::unlink(temp.c_str());
        return kAnnotationFileBadFile;
    }
    return 0;
}

// ---- reader -------------------------------------------------------------------------------

namespace {

// Adds one element at a time to the list. Its methods check everything first and return without a
// word to the caller when a value is bad, so a broken element adds nothing and the import goes on.
// It holds references, so the document must outlive it.
struct Importer {
    AnnotationFileDocument& doc;
    CAnnotationList& list;

    // A page of no width or height counts as unknown, since no coordinate could lie on it.
    bool PageSize(int page, tagSIZE& size) const {
        return doc.GetLayoutPageSize(page, size) && size.cx > 0 && size.cy > 0;
    }

    void Stroke(const pugi::xml_node& node, int type, int page, uint32_t colour, float ratio) {
        int thickness = 0;
        // Thickness is required for a scribble and ignored for a light pen.
        if (type == ANNOT_SCRIBBLE && !IntAttribute(node, "thickness", thickness)) return;
        tagSIZE size;
        if (!PageSize(page, size)) return;
        std::vector<POINT> control = ParsePoints(node.child("ConPoint").text().get(), size);
        std::vector<POINT> drawn = ParsePoints(node.child("DrawPoint").text().get(), size);
        if (control.empty() || drawn.empty()) return;
        for (const std::unique_ptr<CAnnotation>& a : list.GetAnnotations()) {
            // A stroke is already there when type, page, colour and all control points agree. The
            // ratio and the drawn points are not compared, so the same stroke at another ratio is
            // not added twice.
            if (a->m_type != type || a->m_nPage != page || a->m_colour != colour) continue;
            // A scribble of thickness 0 in the list is never taken for the imported one.
            if (type == ANNOT_SCRIBBLE && static_cast<const CScribbleAnnotation&>(*a).m_nThickness == 0) continue;
            if (static_cast<const CStrokeAnnotation&>(*a).m_controlPoints == control) return;
        }
        auto* stroke = static_cast<CStrokeAnnotation*>(list.AddAnnotation(type));
        stroke->m_nPage = static_cast<int16_t>(page);
        stroke->m_colour = colour;
        stroke->m_fRatio = ratio;
        if (type == ANNOT_SCRIBBLE) static_cast<CScribbleAnnotation*>(stroke)->m_nThickness = thickness;
        // The file brings the drawn points along, so both lists are handed over; a book record has
        // control points alone, and FillStroke builds the curve from them.
        stroke->SetPoints(std::move(control), std::move(drawn));
    }

    void Underline(const pugi::xml_node& node, int page, uint32_t colour, float ratio) {
        tagSIZE size;
        if (!PageSize(page, size)) return;
        int start[2], end[2];
        if (!ParseInts(node.attribute("ptstart").value(), start, 2) || !ParseInts(node.attribute("ptend").value(), end, 2))
            return;
        // Both ends must lie on the page; one outside drops the whole underline instead of being
        // moved.
        for (const int* p : {start, end})
            if (p[0] < 0 || p[0] >= size.cx || p[1] < 0 || p[1] >= size.cy) return;
        for (const std::unique_ptr<CAnnotation>& a : list.GetAnnotations()) {
            if (a->m_type != ANNOT_LINE || a->m_nPage != page || a->m_colour != colour) continue;
            const auto& u = static_cast<const CUnderlineAnnotation&>(*a);
            // The ends are compared in order, so the same line drawn from right to left counts as
            // another one.
            if (u.m_ptStart == POINT{start[0], start[1]} && u.m_ptEnd == POINT{end[0], end[1]}) {
                LogPrintf("Same Underline");
                return;
            }
        }
        auto* u = static_cast<CUnderlineAnnotation*>(list.AddAnnotation(ANNOT_LINE));
        u->m_nPage = static_cast<int16_t>(page);
        u->m_colour = colour;
        u->m_fRatio = ratio;
        u->m_ptStart = {start[0], start[1]};
        u->m_ptEnd = {end[0], end[1]};
    }

    // Brings at most one bookmark to a page: when the page already has one, its text is extended
    // and its place and colour stay. The position is fitted to the page instead of being refused.
    void Bookmark(const pugi::xml_node& node, int page, uint32_t colour, float ratio) {
        int edge = 0, r[4];
        tagSIZE size;
        if (!IntAttribute(node, "position", edge) || !ParseInts(node.attribute("size").value(), r, 4) ||
            !PageSize(page, size))
            return;
        const std::u16string text = ElementText(node);
        const int W = size.cx, H = size.cy;
        int& left = r[0];
        int& top = r[1];
        // A tab lies on its page or sticks out of it by at most its own size.
        const int given[4] = {r[0], r[1], r[2], r[3]};
        // Width and height are clamped before the corner, because their clamped values set how far
        // the tab may stick out. With a page width of 1000 and a tab width of 50, a left of -80
        // becomes -50.
        r[2] = std::clamp(r[2], 0, W);
        r[3] = std::clamp(r[3], 0, H);
        left = std::clamp(left, -r[2], W);
        top = std::clamp(top, -r[3], H);
        if (!std::equal(given, given + 4, r))
            LogPrintf("kva : bookmark on page %d at %d,%d,%d,%d kept to the page as %d,%d,%d,%d", page, given[0], given[1],
                      given[2], given[3], r[0], r[1], r[2], r[3]);
        // `left` and `top` are references into `r`, so these steps work on the clamped values. For
        // edges 0 and 2 the tab must end on the page: on a height of 1400, a top of 1380 with a
        // height of 60 becomes 1340.
        if ((edge == 0 || edge == 2) && static_cast<long long>(top) + r[3] > H) top = H - r[3];
        if ((edge == 1 || edge == 3) && static_cast<long long>(left) + r[2] > W) left = W - r[2];
        // For edge 2 the tab starts at the right border of the page whatever left the file gave,
        // and for edge 3 at the bottom border.
        if (edge == 2) left = W;
        if (edge == 3) top = H;
        for (const std::unique_ptr<CAnnotation>& a : list.GetAnnotations()) {
            if (a->m_type != ANNOT_BOOKMARK || a->m_nPage != page) continue;
            auto& b = static_cast<CBookmarkAnnotation&>(*a);
            // Texts that differ beyond surrounding space are joined: "A" in the list and "B" in
            // the file give "A//B".
            if (Trim(b.GetText()) != Trim(text)) {
                b.SetText(b.GetText() + u"//" + text);
                // Raised by hand, since this path does not go through AddAnnotation.
                list.SetChanged(true);
            }
            return;
        }
        auto* b = static_cast<CBookmarkAnnotation*>(list.AddAnnotation(ANNOT_BOOKMARK));
        b->m_nPage = static_cast<int16_t>(page);
        b->m_colour = colour;
        b->m_fRatio = ratio;
        // An edge number outside 0 to 3 goes to the nearest of them before it is narrowed to a
        // byte.
        b->m_nEdge = static_cast<uint8_t>(std::clamp(edge, 0, 3));
        b->m_nLeft = left, b->m_nTop = top, b->m_nWidth = r[2], b->m_nHeight = r[3];
        b->PlaceAt({left, top}, RECT{0, 0, W, H}, ratio, false);
        if (!text.empty()) b->SetText(text);
    }

    // The ratio is checked as every element's is, and not taken: see below.
    void Memo(const pugi::xml_node& node, int page, uint32_t colour, float) {
        // The corner and size are pulled onto the page and a bad font height is replaced, while a
        // missing or unreadable attribute drops the memo.
        int fontSize = 0, status = 0, r[4];
        tagSIZE size;
        if (!IntAttribute(node, "fontsize", fontSize) || !IntAttribute(node, "status", status) ||
            !ParseInts(node.attribute("size").value(), r, 4) || !PageSize(page, size))
            return;
        int& x = r[0];
        int& y = r[1];
        const int given[4] = {r[0], r[1], r[2], r[3]};
        // A corner past the border goes 10 units inside it. On a page narrower than that the
        // result is negative (5 - 10 = -5), which the step to 0 below catches.
        if (x > size.cx) x = size.cx - 10;
        if (y > size.cy) y = size.cy - 10;
        // The note's corner lies on its page and the note is no larger than the page.
        x = std::max(x, 0);
        y = std::max(y, 0);
        r[2] = std::clamp(r[2], 0, size.cx);
        r[3] = std::clamp(r[3], 0, size.cy);
        if (!std::equal(given, given + 4, r))
            LogPrintf("kva : memo on page %d at %d,%d,%d,%d kept to the page as %d,%d,%d,%d", page, given[0], given[1],
                      given[2], given[3], r[0], r[1], r[2], r[3]);
        // A height out of range takes the default, not the nearest limit.
        if (fontSize < kMinMemoFontHeight || fontSize > kMaxMemoFontHeight) {
            LogPrintf("kva : memo font height %d outside %d to %d; %d taken", fontSize, kMinMemoFontHeight,
                      kMaxMemoFontHeight, kDefaultMemoFontHeight);
            fontSize = kDefaultMemoFontHeight;
        }
        // The writer puts the text on a line of its own.
        std::u16string text = ElementText(node);
        // Takes off the one line feed the writer puts after the tag; further blank lines belong to
        // the user's text and stay.
        if (!text.empty() && text.front() == u'\n') text.erase(0, 1);
        for (const std::unique_ptr<CAnnotation>& a : list.GetAnnotations()) {
            if (a->m_type != ANNOT_MEMO || a->m_nPage != page) continue;
            const auto& m = static_cast<const CMemoAnnotation&>(*a);
            LogPrintf("pMemo->m_ptTopLeft = %d,%d // rcMemo.X=%d, rcMemo.Y = %d", m.m_ptTopLeft.x, m.m_ptTopLeft.y, x, y);
            // The corner is compared after the fitting above, so a memo that was moved onto its
            // page is recognised when the same file is imported again. Carriage returns are taken
            // out of the note's text because the parsed text has none before its line feeds.
            if (m.m_ptTopLeft == POINT{x, y} && Trim(WithoutCr(m.NoteText(false))) == Trim(text)) return;
        }
        LogPrintf("nStatus = %d", status);
        auto* m = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
        m->m_nPage = static_cast<int16_t>(page);
        m->m_colour = colour;
        // The size is in page units whatever ratio the file gives: the note takes it at
        // ratio 1 and the page view sizes it for its zoom.
        m->m_fRatio = 1.0f;
        m->m_nFontHeight = fontSize;
        m->m_bCollapsed = status != 0;
        m->m_ptTopLeft = {x, y};
        // Added in 64 bits and clamped back, so the sum cannot overflow an int.
        const long long right = static_cast<long long>(x) + r[2], bottom = static_cast<long long>(y) + r[3];
        const auto clampInt = [](long long v) {
            return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        // The note gets carriage return and line feed at its line ends, which the duplicate check
        // above removes again.
        const std::u16string noteText = WithCrLf(text);
        // Set before the window is asked for, so the memo has its text even when none can be made.
        m->m_strText = noteText;
        if (m->RecreateNoteWindow(doc.PageNoteHost())) {
            m->GetNoteWindow()->SetCollapsed(m->m_bCollapsed);
            m->ShowNoteWindow(false);
        }
        m->SetNoteRect(RECT{x, y, clampInt(right), clampInt(bottom)});
        if (!text.empty()) m->SetNoteText(noteText);
    }
};

}  // namespace

// Finds out which book a file belongs to without importing it. False covers an unreadable file,
// another format and a missing or damaged book element; `book` may be partly filled by then.
bool ReadAnnotationFileBook(const std::string& file, AnnotationFileBook& book) {
    const int fd = platform::OpenRegularFile(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // The head is enough: the book comes first, and its path is at most a few kilobytes.
    std::string head(64 * 1024, '\0');
    size_t got = 0;
    // One read may bring less than was asked for, so the loop goes on until the buffer is full or
    // the file ends. A read broken by a signal is repeated.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    // A file cut short still gives what comes before the cut.
    pugi::xml_document xml;
    // The parse result is not looked at, because cutting the head off a longer file makes a parse
    // error normal here.
    xml.load_buffer(head.data(), head.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    const pugi::xml_node root = xml.document_element();
    // pugixml gives an empty name for a missing node, so a file without a root ends here too.
    if (std::strcmp(root.name(), "Annotation") != 0) return false;
    // Skips text and comments before the first element.
    const pugi::xml_node first = root.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    if (std::strcmp(first.name(), "Book") != 0) return false;
    const pugi::xml_attribute id = first.attribute("id"), path = first.attribute("path");
    // The document id may be empty, the path may not.
    return id && path && PercentDecoded(id.value(), book.documentId) && PercentDecoded(path.value(), book.realPath) &&
           !book.realPath.empty();
}

// Reads `text` when it is given and the file at m_strPath when it is null. Errors in the source
// are returned before the document is touched; from the element loop on, a bad element is skipped
// and the others are still taken.
int CAnnotationXmlReader::Load(const char* text, size_t length, bool withTime) {
    if (!m_pDoc) return kAnnotationFileNoDocumentRead;
    pugi::xml_document xml;
    pugi::xml_parse_result parsed;
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    if (text) {
        if (length > m_sizeLimit) {
            LogPrintf("kva : %zu bytes of annotations are more than %zu; not imported", length, m_sizeLimit);
            return kAnnotationFileTooLarge;
        }
        parsed = xml.load_buffer(text, length, options, pugi::encoding_utf8);
    } else {
        const int fd = platform::OpenRegularFile(m_strPath.c_str(), O_RDONLY);
        if (fd < 0) {
            LogPrintf("kva : cannot open %s (%s)", m_strPath.c_str(), std::strerror(errno));
            return kAnnotationFileBadPath;
        }
        struct stat st {};
        // An early way out for a file already too large; the limit itself is kept by the loop, as
        // the file can grow while it is read.
        bool tooLarge = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > m_sizeLimit;
        std::string bytes;
        char buf[65536];
        ssize_t n = 0;
        // Never more than the limit in memory, whatever the file's size says or becomes.
        while (!tooLarge && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
            // A read broken by a signal gets here with n below 0 and is tried again.
            if (n <= 0) continue;
            // Tested before the append, so `bytes` never passes the limit.
            if (bytes.size() + static_cast<size_t>(n) > m_sizeLimit) {
                tooLarge = true;
                break;
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
        // n is 0 at the end of the file and below 0 after an error. A file over the limit stops
        // the loop early, which is no read error and gets its own return code.
        const bool readOk = n == 0 || tooLarge;
        ::close(fd);
        if (tooLarge) {
            LogPrintf("kva : %s is larger than %zu bytes; not imported", m_strPath.c_str(), m_sizeLimit);
            return kAnnotationFileTooLarge;
        }
        if (!readOk) {
            LogPrintf("kva : cannot read %s", m_strPath.c_str());
            return kAnnotationFileBadPath;
        }
        // load_buffer parses a copy of its own, so `bytes` may go out of scope at the end of this
        // branch while the tree is still used.
        parsed = xml.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    }
    pugi::xml_node root = xml.document_element();
    // A full import refuses a file with any parse error, where ReadAnnotationFileBook accepts one
    // cut short.
    if (!parsed || std::strcmp(root.name(), "Annotation") != 0) {
        LogPrintf("kva : not an annotation file (%s)", parsed.description());
        return kAnnotationFileBadFile;
    }

    // Memo notes are compared and made in the page view; a reflow view gets them back after.
    const int mode = m_pDoc->GetViewMode();
    const bool reflow = IsReflowMode(mode);
    if (reflow) m_pDoc->SwitchMemoWindows(mode, kPageMode);
    Importer in{*m_pDoc, m_pDoc->Annotations()};
    const int total = m_pDoc->GetTotalPage();
    bool hasStart = false, hasDuration = false;
    int start = 0, duration = 0, lastPage = -1;
    for (pugi::xml_node node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string_view name = node.name();
        if (name == "TimeInfo") {
            // Without `withTime` the reading times in the file are passed over and just
            // annotations are imported.
            if (!withTime) continue;
            hasStart = ParseInt(node.child_value("StartTime"), start);
            hasDuration = ParseInt(node.child_value("Duration"), duration);
            // Set back to -1, because a failed ParseInt can leave a number behind, as with "12x".
            if (!ParseInt(node.child_value("LastPage"), lastPage)) lastPage = -1;
            for (pugi::xml_node pt : node.children("PageTime")) {
                int page = 0, seconds = 0;
                // Page times go to the document as they are met, and a negative duration counts as
                // 0.
                if (IntAttribute(pt, "page", page) && IntAttribute(pt, "duration", seconds))
                    m_pDoc->AddPageTime(page, std::max(0, seconds));
            }
            continue;
        }
        int page = 0, colourValue = 0;
        float ratio = 0;
        // These checks hold for every annotation kind. The book element has no page attribute and
        // drops out here.
        if (!IntAttribute(node, "page", page) || page < 0 || page >= total) continue;
        if (!IntAttribute(node, "color", colourValue) || !ParseRatio(node, ratio)) continue;
        // Gets back the bits the writer printed as a signed number: -16777216 is 0xFF000000 again.
        const auto colour = static_cast<uint32_t>(colourValue);
        // An element with another name matches no branch and is ignored.
        if (name == "LightPen") in.Stroke(node, ANNOT_LIGHTPEN, page, colour, ratio);
        else if (name == "Scribble") in.Stroke(node, ANNOT_SCRIBBLE, page, colour, ratio);
        else if (name == "Underline") in.Underline(node, page, colour, ratio);
        else if (name == "Bookmark") in.Bookmark(node, page, colour, ratio);
        else if (name == "Memo") in.Memo(node, page, colour, ratio);
    }
    if (reflow) m_pDoc->SwitchMemoWindows(kPageMode, mode);

    if (withTime && text) {
        // Start and duration are required once times are asked for from a text in memory. The
        // annotations are already in the list when this return is taken.
        if (!hasStart || !hasDuration) return kAnnotationFileCancelled;
        // A reading time below zero counts as none read; the view moves only to a page of the book.
        m_pDoc->SetReadingTime(start, std::max(0, duration), lastPage >= 0 && lastPage < total ? lastPage : -1);
    }
    return 0;
}
