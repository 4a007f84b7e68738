#pragma once
// The reflow text settings dialog without windows: its working copy of a document's
// tagReflowSetting, the rules of every live change and of OK, the defaults, the preview's font,
// the sample laid out by the reflow layout's own line finisher, and the preview's picture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/text.h"
#include "reader/document/viewer_document.h"
#include "reader/reflow/line_finish.h"

namespace gfx {
class Surface;
}

// The 19 sizes the size list offers, in points.
inline constexpr int kReflowListSizes[] = {6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 36, 48, 60, 72};
constexpr int kReflowMinListSize = 6, kReflowMaxSize = 72;
// Line gap and indent are held to 50 pixels.
constexpr int kReflowMaxGapIndent = 50;
// The preview area's border, 0xRRGGBB.
constexpr uint32_t kReflowPreviewBorder = 0x949897;
// The longest face name the record keeps (its 64th unit ends it).
constexpr size_t kReflowFaceChars = 63;

// The preview's sample: 75 characters, Korean and Latin, one line break.
std::u16string_view ReflowSampleText();

// The face name of a record (up to its terminator, at most 64 units).
std::u16string FaceOf(const tagReflowSetting& setting);
// Writes `face` into the record: cut at 63 units, the rest of the field cleared.
void SetFace(tagReflowSetting& setting, std::u16string_view face);

// What a typed number field gives: nothing (empty, letters, a negative number), or the value
// taken, with `rewrite` set when the field must show it instead of what was typed.
struct TypedNumber {
    std::optional<int> value;
    bool rewrite = false;
};
// The line gap and the indent as typed: above 50 becomes 50 (rewritten), 0-50 is taken, an
// empty field, letters and negative numbers change nothing.
TypedNumber GapOrIndentFromText(std::string_view text);
// The size as typed while the dialog is open: a whole number strictly between 6 and 72.
std::optional<int> LiveSizeFromText(std::string_view text);
// The size of a list entry, held to 6-72.
int ListedSize(int points);

// The size at OK: -1 for an empty field; nothing (refused) for text that is not a whole
// number, 0 or below, above 72, or below 6 with `fixedSize`.
std::optional<int> SizeAtOK(std::string_view text, bool fixedSize);

// The preview's font: the record's face (or `defaultFace` without one), its size when 6-72
// (else 10), the style -1/0 regular, 1 bold, 2 italic, 3 bold italic.
gfx::FontSpec ReflowPreviewFont(const tagReflowSetting& setting, const std::string& defaultFace);

// The sample laid out in a preview area of `width` x `height` (already shrunk by its 5-pixel
// margins): one entry per character laid out, positions relative to the area, line breaks with
// width 0. Lines are finished by the reflow layout's finisher in the record's alignment.
std::vector<reflow::PlacedChar> LayoutReflowPreview(std::u16string_view text, const tagReflowSetting& setting,
                                                    const gfx::FontSpec& font, gfx::TextMeasurer& measurer, int width,
                                                    int height);

// The preview's picture in the rectangle (x, y, w, h) of the surface: the record's background
// inside the grey border, the laid-out characters 5 pixels in, in the record's text colour
// (black for -1), through the supersampling drawer when the record asks for smooth text.
void DrawReflowPreview(gfx::Surface& surface, int x, int y, int w, int h, const tagReflowSetting& setting,
                       const gfx::FontSpec& font, std::span<const reflow::PlacedChar> laid);

// The dialog's state and rules: the working copy, the all-documents flag and whether the user
// chose a face. The window reads and writes its controls through it.
class CReflowTextCore {
public:
    // A copy of `setting`, or the record's defaults without one.
    explicit CReflowTextCore(const tagReflowSetting* setting);

    const tagReflowSetting& Working() const { return m_setting; }
    tagReflowSetting& Working() { return m_setting; }
    bool m_bAllDocuments = false;

    // Live changes (the window lays the preview out again after each).
    void ChooseFace(std::u16string_view face);
    void ChooseStyle(int selection);
    // The list's entry: the size taken (held to 6-72), for the field to show.
    int ChooseListedSize(int points);
    // A typed size: true when taken.
    bool TypeSize(std::string_view text);
    // Typed line gap and indent: the number the field must show instead of the typed text.
    std::optional<int> TypeLineGap(std::string_view text);
    std::optional<int> TypeIndent(std::string_view text);
    void ChooseAlign(int selection);
    void SetBackground(uint32_t rgb) { m_setting.crBack = rgb & 0xFFFFFF; }
    void SetTextColour(uint32_t rgb) { m_setting.crText = static_cast<int32_t>(rgb & 0xFFFFFF); }
    void SetSmoothText(bool on) { m_setting.bSmoothText = on ? 1 : 0; }
    // Button 3: every field and the all-documents flag back to the record's defaults.
    void Defaults();
    bool FaceChosen() const { return m_faceChosen; }

    // OK with the controls' state: the face list's text (taken only when the user chose a
    // face), the style selection (-1 none), the size text and the two check boxes. False (the
    // size refused, nothing changed) keeps the dialog open.
    bool TryOK(std::u16string_view faceText, int styleSelection, std::string_view sizeText, bool fixedSize,
               bool smoothText);

    // The working copy into `out`: every numeric field, and the face (at most 63 units) after
    // the field was cleared. Nothing for a null record.
    void GetSetting(tagReflowSetting* out) const;

private:
    tagReflowSetting m_setting;
    bool m_faceChosen = false;
};
