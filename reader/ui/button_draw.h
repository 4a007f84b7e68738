#pragma once
// The shell's two owner-drawn buttons without a window: their pictures (key colour turned
// transparent, grey and darker versions), which picture each state shows, where content goes,
// and the whole drawing onto a gfx surface. The wx buttons keep this state and only blit.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gfx/image.h"
#include "gfx/surface.h"

// Key colours of the language library's button pictures (0xRRGGBB).
constexpr uint32_t kToolbarKey = 0xEFEFEF;
constexpr uint32_t kCaptionKey = 0xFF00FF;

// A copy of `source` as premultiplied ARGB whose key-coloured pixels are transparent (the
// mask of the key colour). Empty on allocation failure.
gfx::Image KeyedCopy(const gfx::Image& source, uint32_t key);
// Grey: every pixel but the key colour becomes trunc(0.299 r + 0.587 g + 0.114 b) in all
// channels. Darker: each channel of such a pixel loses a quarter (truncated). Key pixels stay.
gfx::Image GreyVersion(const gfx::Image& source, uint32_t key);
gfx::Image DarkerVersion(const gfx::Image& source, uint32_t key);
// The embossed look of a disabled picture: its dark pixels in the highlight colour one pixel
// down and right, then in the shadow colour.
gfx::Image EmbossedVersion(const gfx::Image& keyed);

// The system colours the buttons draw with (0xRRGGBB).
struct ButtonColours {
    uint32_t face = 0xF0F0F0, text = 0x000000, highlight = 0xFFFFFF, light = 0xE3E3E3,
             shadow = 0xA0A0A0, darkShadow = 0x696969;
};

// Second picture id meaning "made from the first".
constexpr int kGreyOfFirst = -2;
constexpr int kDarkerOfFirst = -3;

enum FlatSlot { kSlotOver = 0, kSlotNormal = 1, kSlotPressed = 2 };

class CFlatButtonCore {
public:
    // One of the three pictures to set: none, a picture, or (second only) a version of the first.
    struct Source {
        const gfx::Image* image = nullptr;
        int derived = 0;  // kGreyOfFirst or kDarkerOfFirst for the second slot
        uint32_t key = kToolbarKey;
    };
    // 0 when set, 1 when a picture's size cannot be read, 2 when its mask cannot be made;
    // every picture is dropped on failure.
    int SetImageHandles(const Source& over, const Source& normal, const Source& pressed);
    void FreeImages();
    const gfx::Image* Image(int slot) const;
    bool HasImage(int slot) const { return Image(slot) != nullptr; }
    int FirstImageWidth() const;
    int FirstImageHeight() const;

    // 0 to 3 (image left of the text, above it, right of it, at the origin); other values
    // return 4 and change nothing.
    int SetImagePlacement(unsigned placement);
    int ImagePlacement() const { return m_placement; }
    // 0 shifts held content by (1, 1), 1 by (0, 2), 2 not at all; other kinds return 6.
    int SetPressShift(unsigned kind);
    int PressShiftX() const { return m_shiftX; }
    int PressShiftY() const { return m_shiftY; }
    void SetMargins(int x, int y) { m_marginX = x, m_marginY = y; }

    void SetCheckMode(bool on) { m_checkMode = on; }
    bool CheckMode() const { return m_checkMode; }
    void SetChecked(bool checked) {
        if (m_checkMode) m_checked = checked;
    }
    bool IsChecked() const { return m_checked; }
    // BM_SETCHECK: 1 and 2 both mean checked.
    void OnSetCheckMessage(int wParam) { SetChecked(wParam == 1 || wParam == 2); }

    bool m_flat = true;
    bool m_borderOnHover = false;
    bool m_focusFrame = false;
    bool m_defaultButton = false;
    bool m_seeThrough = false;
    // Background and text colours: over or held, normal, focused.
    std::array<uint32_t, 3> m_back {0xF0F0F0, 0xF0F0F0, 0xF0F0F0};
    std::array<uint32_t, 3> m_fore {0, 0, 0};
    ButtonColours m_colours;

    // The picture drawn under a disabled button's content instead of the embossed one.
    bool SetBackImage(const gfx::Image* image, uint32_t key);
    const gfx::Image* BackImage() const { return m_back_image.empty() ? nullptr : &m_back_image; }

    // Which picture the state shows (-1 none).
    int ChooseImage(bool held, bool over) const;

    struct State {
        bool held = false, over = false, focused = false, disabled = false;
    };
    // Draws the button of the surface's size. `under` is what lies beneath the button in
    // see-through mode (the parent's rendering at the button's place), or null.
    void Render(gfx::Surface& target, const State& state, const std::string& text,
                const gfx::Image* under) const;

private:
    std::array<gfx::Image, 3> m_images;
    gfx::Image m_back_image;
    int m_placement = 0;
    int m_shiftX = 1, m_shiftY = 1;
    int m_marginX = 3, m_marginY = 3;
    bool m_checkMode = false;
    bool m_checked = false;
};

// CBmpButton's picture for a state: disabled, pressed (held or checked), over, normal.
enum BmpSlot { kBmpNormal = 0, kBmpPressed = 1, kBmpOver = 2, kBmpDisabled = 3 };
int ChooseBmpImage(bool disabled, bool held, bool checked, bool over);

// Draws a picture with its alpha at (x, y) in its own size.
void DrawImage(gfx::Surface& target, const gfx::Image& image, int x, int y);
