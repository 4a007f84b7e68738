#pragma once
// The small dialogs' decisions without windows: where the notice popup and its two controls
// stand, the updater countdown's steps and the zoom dialog's number.
#include <optional>
#include <string>

#include "reader/common/reader_utils.h"

// The notice popup's layout from its picture's size, the sizes of its OK button and check box
// and the main window's rectangle on the screen: the box 6 pixels under the picture, the
// button 10 pixels right of the box and 3 higher, the window as wide as the picture and 35
// pixels taller than the button's bottom, standing on the main window's bottom-left corner.
struct NoticePopupLayout {
    int boxX = 0, boxY = 0;
    int okX = 0, okY = 0;
    int width = 0, height = 0;
    int x = 0, y = 0;  // the window's place on the screen
};
NoticePopupLayout PlanNoticePopup(int pictureW, int pictureH, int okW, int okH, int boxW, const RECT& frame);

// The countdown before the updater: the text shown when it opens ("10"), then one step a tick
// ("9" ... "0"); no text once the count has run out, and the dialog closes.
class UpdateCountdown {
public:
    static constexpr int kStart = 10;
    std::string Start();
    std::optional<std::string> Tick();
    int Count() const { return m_nCount; }

private:
    int m_nCount = kStart;
};

// The zoom dialog's percentage from its edit, read as the zoom box reads it (whatever the
// locale); 0 when it is no finite number above 0, which keeps the dialog open.
float ZoomDialogPercent(const std::string& text);
// The percentage as the edit shows it: "150", "112.5".
std::string ZoomDialogText(float percent);
