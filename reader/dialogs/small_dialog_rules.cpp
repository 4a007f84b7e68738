/*
 * Works out the notice popup's placement, the countdown's texts and the zoom number's conversions
 * as plain values for windows to show.
 */
#include "reader/dialogs/small_dialog_rules.h"

#include <charconv>

#include "reader/records/toolbar_state.h"

// With a 400 x 300 picture, an 80 x 25 button and a box 120 wide, the box stands at (90, 306), the
// button at (220, 303) and the height is 363.
NoticePopupLayout PlanNoticePopup(int pictureW, int pictureH, int okW, int okH, int boxW, const RECT& frame) {
    NoticePopupLayout l;
    l.boxX = (pictureW - okW - boxW - 20) / 2;
    l.boxY = pictureH + 6;
    l.okX = l.boxX + boxW + 10;
    l.okY = l.boxY - 3;
    l.width = pictureW;
    l.height = l.okY + okH + 35;
    l.x = frame.left;
    l.y = frame.bottom - l.height;
    return l;
}

std::string UpdateCountdown::Start() {
    m_nCount = kStart;
    return std::to_string(m_nCount--);
}

std::optional<std::string> UpdateCountdown::Tick() {
    // The count is lowered after its text is made, so it is -1 once "0" has been shown, and the
    // next tick ends the countdown.
    if (m_nCount < 0) return std::nullopt;
    return std::to_string(m_nCount--);
}

float ZoomDialogPercent(const std::string& text) { return CMainToolBarState::ZoomValueOf(text); }

std::string ZoomDialogText(float percent) {
    // Locale-free, as the number is read back.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, percent);
    return error == std::errc() ? std::string(text, end) : std::string();
}
