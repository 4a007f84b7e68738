/*
 * Turns what the reader picks or types into a checked text record, and lays out and paints a
 * sample in it, without touching a control. CReflowTextCore holds the working record: its Choose
 * and Type methods change one field at a time through the parsing functions, TryOK takes the
 * controls' final state, and GetSetting copies the result out. ReflowPreviewFont derives a font
 * from the record, LayoutReflowPreview places the sample with it, and DrawReflowPreview paints
 * those places without measuring again, so the three belong together in that order with the same
 * record and font.
 */
#include "reader/dialogs/reflow_text_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "gfx/surface.h"
#include "reader/common/anti_alias_draw.h"
#include "reader/reflow/line_breaks.h"

namespace {

// Lets the templates TallestOf and CarryToLineStart read and move a PlacedChar without knowing its
// fields.
struct PlacedAccess {
    static int X(const reflow::PlacedChar& c) { return c.x; }
    static int Width(const reflow::PlacedChar& c) { return c.width; }
    static int Height(const reflow::PlacedChar& c) { return c.height; }
    static void SetX(reflow::PlacedChar& c, int v) { c.x = v; }
};

// A whole number in decimal, an optional sign in front; nothing for anything else (letters,
// a fraction, blanks, a number beyond int).
std::optional<long> WholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over here; a lone "+"
    // then leaves nothing to parse.
    if (*begin == '+') ++begin;
    if (begin == end) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The number must use up the whole text: "12a" and "1.5" stop with ptr short of end and give
    // nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::u16string_view ReflowSampleText() {
    // Static, so the returned view stays valid after the call.
    static const std::u16string sample =
        u"가나다 AaBbCcYyZz 123\n가나다 AaBbCcYyZz 123 가나다 AaBbCcYyZz 123 가나다 AaBbCcYyZz 123";
    return sample;
}

std::u16string FaceOf(const tagReflowSetting& setting) {
    const char16_t* face = setting.szFaceName;
    // The search is bounded by the array, so a field without a terminator gives all its units and
    // is not read past its end.
    const size_t n = std::find(face, face + std::size(setting.szFaceName), u'\0') - face;
    return std::u16string(face, n);
}

void SetFace(tagReflowSetting& setting, std::u16string_view face) {
    // The field is cleared before the copy, so `face` must not be a view into this same record;
    // the clearing also leaves the terminator after a shorter name.
    std::fill(std::begin(setting.szFaceName), std::end(setting.szFaceName), u'\0');
    std::copy_n(face.begin(), std::min(face.size(), kReflowFaceChars), setting.szFaceName);
}

// Checks the range while the number is still a long, so narrowing to int loses nothing. "75" gives
// 50 with rewrite set, "12" gives 12 without it, and "-3" gives no value.
TypedNumber GapOrIndentFromText(std::string_view text) {
    const std::optional<long> n = WholeNumber(text);
    if (!n || *n < 0) return {};
    if (*n > kReflowMaxGapIndent) return {kReflowMaxGapIndent, true};
    return {static_cast<int>(*n), false};
}

// Both ends are left out here though SizeAtOK takes them: "7" is taken live, while "6" and "72"
// wait for OK. The "1" typed on the way to "12" is ignored too, so the preview does not jump.
std::optional<int> LiveSizeFromText(std::string_view text) {
    const std::optional<long> n = WholeNumber(text);
    if (!n || *n <= kReflowMinListSize || *n >= kReflowMaxSize) return std::nullopt;
    return static_cast<int>(*n);
}

int ListedSize(int points) { return std::clamp(points, kReflowMinListSize, kReflowMaxSize); }

std::optional<int> SizeAtOK(std::string_view text, bool fixedSize) {
    // An empty field is an answer, not a refusal: -1 records that no size was set.
    if (text.empty()) return -1;
    const std::optional<long> n = WholeNumber(text);
    // Sizes of 0 and below or beyond 72 would give the views no usable scale or font.
    if (!n || *n <= 0 || *n > kReflowMaxSize) return std::nullopt;
    // Every character in this size: smaller than the list offers is refused.
    if (fixedSize && *n < kReflowMinListSize) return std::nullopt;
    return static_cast<int>(*n);
}

gfx::FontSpec ReflowPreviewFont(const tagReflowSetting& setting, const std::string& defaultFace) {
    gfx::FontSpec font;
    const std::u16string face = FaceOf(setting);
    font.face = face.empty() ? defaultFace : gfx::Utf16ToUtf8(face);
    // Covers the unset -1 and also sizes below 6, which OK can accept without the fixed size; the
    // preview shows those at 10 points.
    const int size = setting.nFontSize >= kReflowMinListSize && setting.nFontSize <= kReflowMaxSize ? setting.nFontSize : 10;
    // FontSpec sizes are tenths of a point, so 12 points become 120.
    font.size = size * 10;
    font.weight = setting.nFontStyle == 1 || setting.nFontStyle == 3 ? 700 : 400;
    font.italic = setting.nFontStyle == 2 || setting.nFontStyle == 3;
    return font;
}

std::vector<reflow::PlacedChar> LayoutReflowPreview(std::u16string_view text, const tagReflowSetting& setting,
                                                    const gfx::FontSpec& font, gfx::TextMeasurer& measurer, int width,
                                                    int height) {
    std::vector<reflow::PlacedChar> laid;
    laid.reserve(text.size());
    // Break positions count characters of `text` and are used below as indexes into `laid`. That
    // works because each character handled, line breaks included, adds exactly one entry, so
    // laid[i] stands for text[i]; skipping an entry would shift every later wrap.
    const reflow::LineBreaks breaks(text);
    const int indent = setting.nIndent, gap = setting.nLineGap, align = setting.nAlign;
    int x = indent, y = 0, lineHeight = 0;
    size_t lineStart = 0;
    auto finish = [&](bool last) {
        reflow::FinishLine(std::span(laid).subspan(lineStart), y, lineHeight, width, align, last);
    };
    for (char16_t c : text) {
        if (c == u'\n') {
            finish(true);
            y += gap + lineHeight;
            // The break's zero-width entry keeps the indexes in step. lineStart is set after it,
            // so it belongs to neither the finished line nor the next one.
            laid.push_back({x, y, 0, 0, c});
            lineStart = laid.size();
            x = indent;
            lineHeight = 0;
            continue;
        }
        const gfx::TextExtent e = measurer.Measure(font, c);
        // A character that ends exactly at `width` still fits: with a width of 100, one 10 wide
        // stays at x = 90 and wraps at x = 91.
        if (x + e.width > width) {
            // The line ends before the word that does not fit, which starts the next one.
            const size_t wrap = breaks.WrapAt(lineStart, laid.size());
            const std::span<reflow::PlacedChar> carried = std::span(laid).subspan(wrap);
            // lineHeight may come from a character that is about to move down, so the height is
            // taken again from the part that stays.
            lineHeight = reflow::TallestOf<reflow::PlacedChar, PlacedAccess>(std::span(laid).subspan(lineStart, wrap - lineStart));
            reflow::FinishLine(std::span(laid).subspan(lineStart, wrap - lineStart), y, lineHeight, width, align, false);
            y += gap + lineHeight;
            lineStart = wrap;
            const reflow::LineExtent moved = reflow::CarryToLineStart<reflow::PlacedChar, PlacedAccess>(carried, 0);
            // The current character goes on right behind the carried ones. The record's indent is
            // not added, as it applies only at the start of the text and after a line break.
            x = moved.width;
            lineHeight = moved.height;
            if (y + std::max(lineHeight, e.height) > height) {
                // Neither a carried word nor the current character may stand below the area, so
                // the carried entries are dropped. lineStart equals wrap, which leaves the closing
                // finish an empty line.
                laid.resize(wrap);
                lineHeight = 0;
                break;
            }
        }
        // Ends the whole layout, not just this line, when the character would pass the bottom
        // edge; what already stands on the line is finished below.
        if (y + e.height > height) break;
        laid.push_back({x, y, e.width, e.height, c});
        lineHeight = std::max(lineHeight, e.height);
        x += e.width;
    }
    finish(true);
    return laid;
}

void DrawReflowPreview(gfx::Surface& s, int x, int y, int w, int h, const tagReflowSetting& setting,
                       const gfx::FontSpec& font, std::span<const reflow::PlacedChar> laid) {
    if (w <= 0 || h <= 0) return;
    // All bits set means no background was chosen and gives white; otherwise the top byte is
    // masked off, since alpha is added when filling.
    const uint32_t paper = setting.crBack == 0xFFFFFFFFu ? 0xFFFFFF : setting.crBack & 0xFFFFFF;
    const uint32_t ink = setting.crText == -1 ? 0x000000 : static_cast<uint32_t>(setting.crText) & 0xFFFFFF;
    // The whole rectangle is filled in the border colour and then covered one pixel further in,
    // which leaves a one-pixel frame. A rectangle up to 2 pixels wide or high is all border.
    s.fill_rect(x, y, w, h, 0xFF000000u | kReflowPreviewBorder);
    if (w > 2 && h > 2) s.fill_rect(x + 1, y + 1, w - 2, h - 2, 0xFF000000u | paper);
    const int left = x + 5, top = y + 5;
    CAntiAliasDraw antiAlias;
    for (const reflow::PlacedChar& c : laid) {
        // A break has no ink, nor has a space.
        if (c.code == u'\n' || c.code == u' ') continue;
        const std::u16string_view run(&c.code, 1);
        const int cx = left + c.x, cy = top + c.y;
        if (setting.bSmoothText) {
            // The boxes and heights the reflow view gives the supersampling drawer.
            const bool wide = c.code > 127;
            // Tenths of a point to pixels at 96 dpi, plus a small allowance: 12 points are 120 *
            // 96 / 720 = 16, so 18 for a wide character and 17 for the others.
            const int height = font.size * 96 / 720 + (wide ? 2 : 1);
            if (wide)
                antiAlias.DrawText(s, gfx::Utf16ToUtf8(run), cx, cy - 2, c.width, c.height + 5, height, font.face,
                                   font.weight == 700, font.italic, paper, ink);
            else
                antiAlias.DrawText(s, gfx::Utf16ToUtf8(run), cx, cy - 1, c.width + 3, c.height + 2, height, font.face,
                                   font.weight == 700, font.italic, paper, ink);
        } else {
            s.draw_text(run, font, 0xFF000000u | ink, cx, cy);
        }
    }
}

// --- the dialog's state --------------------------------------------------------------------------

CReflowTextCore::CReflowTextCore(const tagReflowSetting* setting) {
    if (setting) m_setting = *setting;
    // A record that came without its terminator keeps 63 units.
    m_setting.szFaceName[kReflowFaceChars] = u'\0';
}

void CReflowTextCore::ChooseFace(std::u16string_view face) {
    SetFace(m_setting, face);
    m_faceChosen = true;
}

// Any selection outside 0 to 3, such as -1 for none, is stored as -1, which the preview font shows
// as regular.
void CReflowTextCore::ChooseStyle(int selection) { m_setting.nFontStyle = selection >= 0 && selection <= 3 ? selection : -1; }

int CReflowTextCore::ChooseListedSize(int points) {
    m_setting.nFontSize = ListedSize(points);
    return m_setting.nFontSize;
}

// A refused text leaves the last taken size in the record, so the preview keeps showing it while
// the reader types on.
bool CReflowTextCore::TypeSize(std::string_view text) {
    const std::optional<int> size = LiveSizeFromText(text);
    if (size) m_setting.nFontSize = *size;
    return size.has_value();
}

// The return value is only for the field's correction: "80" stores 50 and returns 50, while "12"
// stores 12 and returns nothing, so the typed text is left alone.
std::optional<int> CReflowTextCore::TypeLineGap(std::string_view text) {
    const TypedNumber n = GapOrIndentFromText(text);
    if (n.value) m_setting.nLineGap = *n.value;
    return n.rewrite ? n.value : std::nullopt;
}

std::optional<int> CReflowTextCore::TypeIndent(std::string_view text) {
    const TypedNumber n = GapOrIndentFromText(text);
    if (n.value) m_setting.nIndent = *n.value;
    return n.rewrite ? n.value : std::nullopt;
}

// A selection outside the alignment constants, such as -1, keeps the present alignment. The test
// relies on justify being the lowest value and right the highest.
void CReflowTextCore::ChooseAlign(int selection) {
    if (selection >= reflow::kAlignJustify && selection <= reflow::kAlignRight) m_setting.nAlign = selection;
}

void CReflowTextCore::Defaults() {
    m_setting = tagReflowSetting {};
    m_bAllDocuments = false;
    // Forgetting the pick makes a following OK keep the default record's face instead of taking
    // the face list's text.
    m_faceChosen = false;
}

bool CReflowTextCore::TryOK(std::u16string_view faceText, int styleSelection, std::string_view sizeText, bool fixedSize,
                            bool smoothText) {
    // The size is judged before anything is written, so a refusal leaves the working record as it
    // was. Gap, indent, alignment and colours are not passed in because the live changes have
    // already stored them.
    const std::optional<int> size = SizeAtOK(sizeText, fixedSize);
    if (!size) return false;
    // Without a face chosen the record keeps its own (an empty one stays empty).
    if (m_faceChosen) SetFace(m_setting, faceText);
    m_setting.nFontStyle = styleSelection >= 0 && styleSelection <= 3 ? styleSelection : -1;
    m_setting.nFontSize = *size;
    m_setting.bFixedSize = fixedSize ? 1 : 0;
    m_setting.bSmoothText = smoothText ? 1 : 0;
    return true;
}

void CReflowTextCore::GetSetting(tagReflowSetting* out) const {
    if (!out) return;
    out->crBack = m_setting.crBack;
    out->crText = m_setting.crText;
    out->nFontSize = m_setting.nFontSize;
    out->nFontStyle = m_setting.nFontStyle;
    out->nLineGap = m_setting.nLineGap;
    out->nAlign = m_setting.nAlign;
    out->nIndent = m_setting.nIndent;
    // Clears the whole field first, so no tail of a longer old name remains and the unit after the
    // 63 copied ones is zero.
    std::memset(out->szFaceName, 0, sizeof out->szFaceName);
    std::copy_n(m_setting.szFaceName, kReflowFaceChars, out->szFaceName);
    out->bFixedSize = m_setting.bFixedSize;
    out->bSmoothText = m_setting.bSmoothText;
}
