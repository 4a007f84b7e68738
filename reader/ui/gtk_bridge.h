#pragma once
// The few GTK calls wx has no word for: handing a press on a skinned border or band to the
// window manager (which then moves or resizes the window as for its own decorations),
// whether a compositor blends translucent windows, where the display has a window, telling
// the window manager again which window owns another, and the padding of a narrow combo box.
#include "reader/ui/frame_hit.h"

class wxTopLevelWindow;
class wxWindow;

// Starts the move (FrameHit::Caption) or the resize along the given edge at the pointer's
// screen position with the left button; false for FrameHit::Client or without a window.
bool BeginWindowDrag(wxTopLevelWindow* window, FrameHit hit, int screenX, int screenY);

// Whether the user has begun a drag of `window` (BeginWindowDrag) since the last ask; asking
// clears it. Only a drag tells a window the user moved from one whose own move the window
// manager has yet to carry out.
bool TakeUserDragged(const wxWindow* window);

// True when a compositing manager runs: only then does a window's opacity mean anything
// (without one, GTK draws translucent windows washed out instead).
bool ScreenIsComposited();

// Lets the window manager resize an undecorated window (wx offers resizing only with a
// border). Call after the window is shown.
void AllowWindowResize(wxTopLevelWindow* window);

// The place of a top-level window's top-left corner on the screen as the display has it
// (asked of the X server, not the toolkit's record); false without a shown window or before
// the window manager has mapped it.
bool WindowOriginOnScreen(const wxTopLevelWindow* window, int* x, int* y);

// Tells the window manager again that `window` belongs to `owner` (both shown). A manager
// reads the hint when the window maps; if the owner was not yet a window of its own then,
// the two stay strangers: the owned window is not kept above its owner, and sinks under it
// once the owner fills its monitor or the screen and goes to the manager's full-screen layer.
// False when either has no window on the display yet.
bool RestateOwner(wxTopLevelWindow* window, const wxTopLevelWindow* owner);

// Lifts a shown top-level window above its siblings on the display and nothing more. The
// toolkit's own raise also asks the window manager to activate the window, which hands it
// the keyboard: a window that only follows another (the caption strip following its frame)
// would take the user's typing away from the frame each time it follows. False when the
// window has no window on the display yet.
bool RaiseWithoutActivating(wxTopLevelWindow* window);

// Makes `window` modal the way the toolkit's own modal dialogs are (only it takes the user's
// input; kept above `owner` when one is given), or ends that. For a window that runs its own
// modal loop rather than the toolkit's. False without a toolkit window.
bool SetWindowModal(wxTopLevelWindow* window, const wxTopLevelWindow* owner, bool modal);

// Gives a combo box (its text field and drop-down button) the slim padding of a toolbar
// field: the theme's roomy padding leaves a narrow box too little room for its text.
void UseCompactComboStyle(wxWindow* combo);

// Gives a window that never shows in a task list (the caption strip, a floating bar) only the
// smallest of the program's icons. Each top-level window otherwise carries every size of the
// program's icon to the display as it first shows, which for a strip of small windows costs
// more than the windows themselves. Call before the window first shows; before the program
// gives out its icon (UseProgramIcons) this does nothing, and that call gives the window the
// smallest size.
void UseSmallIcon(wxTopLevelWindow* window);
