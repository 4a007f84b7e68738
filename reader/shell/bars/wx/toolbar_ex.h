#pragma once
// CToolBarEx: the customisable toolbar the frame's bars derive from. A panel laid out by the
// wx-free toolbar core: items from a toolbar resource, child controls standing in place of
// items with their command id, plain buttons from a picture strip with optional text, the
// drag handle that moves the bar's floating frame, and the Customize dialog. The floating
// frame and the dock bars are in mini_frame.h.
#include <wx/dialog.h>
#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "reader/shell/bars/toolbar_layout.h"

class wxChoice;
class wxListBox;
class wxMenu;
class CCustomDockContext;
class CCustomizeDialog;
class CDockBarEx;

// Where a bar may dock (the dock style).
enum : unsigned { kDockTop = 0x1, kDockBottom = 0x2, kDockLeft = 0x4, kDockRight = 0x8, kDockAny = 0xF };
enum class BarShape { Floating, Horizontal, Vertical };

// Button style bits of a descriptor.
constexpr uint8_t kButtonCheck = 0x02;
// Id of the bar menu's "&Customize..." item.
constexpr int kCustomizeMenuId = 255;

class CToolBarEx : public wxPanel {
public:
    explicit CToolBarEx(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxString());
    ~CToolBarEx() override;

    // The items of a toolbar resource: command ids in order, 0 for a separator. Controls made
    // before are put back over their items.
    void SetItems(const std::vector<int>& commands);

    // Creates a control: wxComboBox, wxStaticBitmap (SS_BITMAP-like statics) or wxStaticText,
    // wxTextCtrl (made as the page-number edit), wxButton, or any other window class created
    // by its run-time class; placed over the item `command`. Null for a class that is no
    // window or a failed creation.
    wxWindow* AddControl(const wxClassInfo* cls, const wxString& text, const wxRect& rect, int command,
                         long style = 0);
    // Kind 0: a flat image button (bitmaps 1-3 normal, over, pressed, 4 the disabled look,
    // the tooltip string, the check style, key colour 0xEFEFEF). Kind 1: a menu button with
    // bitmaps 1 normal, 2 over, 3 pressed, 4 disabled (made here unless handed in as `button`).
    // Either is placed over its item.
    wxWindow* AddImageButton(int kind, wxWindow* button, int command, const wxRect& rect, int bitmap1, int bitmap2,
                             int bitmap3, int bitmap4, int tipStringId, bool checkStyle);
    // Puts `control` over the item `command`, which becomes a separator of the rectangle's
    // width; without such an item the control is hidden.
    void InsertControl(wxWindow* control, const wxRect& rect, int command);

    // Plain buttons the user may customise, and their pictures (`strip`, `images` wide).
    void SetButtonDescriptors(std::vector<ToolButtonDesc> descriptors, const gfx::Image& strip, int images);
    const std::vector<ToolButtonDesc>& Descriptors() const { return m_descriptors; }
    void SetTextOptions(int option, bool recalc = true);
    void SetIconOptions(int option, bool recalc = true);
    int TextOption() const { return m_textOption; }
    int IconOption() const { return m_iconOption; }
    // Commands of the items now on the bar, in order (0 for separators).
    std::vector<int> ItemCommands() const;
    // Puts these buttons on the bar (from the descriptors; unknown commands are skipped).
    void SetButtons(const std::vector<int>& commands);

    // The bar's state in vs.ini (its own section); RestoreState gives false without one.
    void SaveState() const;
    bool RestoreState();
    int Number() const { return m_number; }
    // How many toolbars this process made: the number of the next one less one.
    static int Constructed();

    void Customize();
    void EnableDocking(unsigned style);
    unsigned DockStyle() const { return m_dockStyle; }
    CCustomDockContext* DockContext() const { return m_dockContext.get(); }
    // The opacity of the bar's floating frame (applied only where a compositor blends it).
    void SetBarAlpha(int alpha);
    int BarAlpha() const { return m_alpha; }

    // A fixed button size for a bar whose buttons are controls of their own size; {0, 0}
    // goes back to the size the icons and texts give.
    void SetButtonSize(ToolSize size);

    void SetShape(BarShape shape);
    BarShape Shape() const { return m_shape; }
    // Lays the items out for the shape (floating: rows no wider than maxWidth) and takes the
    // size; returns it.
    wxSize RecalcLayout(int maxWidth = INT_MAX);
    const ToolLayout& Placement() const { return m_layout; }
    const std::vector<ToolItem>& Items() const { return m_tools; }
    const ToolMetrics& Metrics() const { return m_metrics; }
    // The row width of the last layout (INT_MAX: one row).
    int MaxWidth() const { return m_maxWidth; }
    // The item's rectangle in the bar (empty when absent or hidden).
    wxRect ItemRect(int command) const;
    wxWindow* Control(int command) const;

    // Where the bar's commands go (the main frame); the bar's own parent chain by default.
    void SetCommandTarget(wxEvtHandler* target) { m_target = target; }
    wxEvtHandler* CommandTarget() const;
    void SendCommand(int command);
    bool IsChecked(int command) const;
    void SetChecked(int command, bool checked);

    // Whether a key pressed while `focus` has it stays there instead of going to the view.
    virtual bool KeepsKey(wxWindow* focus) const;
    virtual bool HasButtonText(int command) const;
    virtual wxColour GetBackgroundBrush() const;
    // Fills the separators under child controls that lie in `area` with the background.
    void FillControlBackgrounds(wxDC& dc, const wxRect& area);

    // The Customize dialog's questions and news.
    bool GetButtonInfo(size_t index, ToolButtonDesc& out) const;
    bool QueryDelete(size_t itemIndex) const;
    bool QueryInsert(size_t) const { return true; }
    void ResetButtons(CCustomizeDialog* dialog);
    void ToolbarChanged();

    // The right-click rule; public so the frame's tests can reach it.
    ToolbarMenuAction ContextMenu(const wxPoint& screen, bool onThisBar);

protected:
    // Shows the bar menu and gives the chosen id (wxID_NONE for none).
    virtual int TrackBarMenu(wxMenu& menu);
    virtual void RunCustomizeDialog(CCustomizeDialog& dialog);
    // Drawing over the bar's own, for derived bars (a colour swatch over an item).
    virtual void PaintOver(wxDC&) {}

private:
    struct PlacedControl {
        wxWindow* window;
        wxRect rect;
        int command;
    };
    struct Button {
        int image = -1;
        std::string text;
        uint8_t style = 0;
        bool checked = false;
    };
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnContextMenu(wxContextMenuEvent&);
    void OnSysColourChanged(wxSysColourChangedEvent&);
    void BeginDrag(const wxPoint& screen);
    void ReadColours();
    void UpdateButtonSizes();
    void AddDragHandle();
    int ItemAt(const wxPoint& at) const;
    void ParentFits();

    std::vector<ToolItem> m_tools;
    std::vector<Button> m_buttons;  // parallel to m_tools
    std::vector<PlacedControl> m_controls;
    std::vector<ToolButtonDesc> m_descriptors;
    std::vector<std::shared_ptr<gfx::Image>> m_pictures;
    gfx::Image m_stripSource;
    int m_images = 0;
    gfx::Image m_strip;
    ToolbarColours m_colours;
    ToolMetrics m_metrics;
    ToolLayout m_layout;
    BarShape m_shape = BarShape::Floating;
    int m_maxWidth = INT_MAX;
    int m_textOption = -1;
    int m_iconOption = -1;
    int m_number = 0;
    unsigned m_dockStyle = 0;
    std::unique_ptr<CCustomDockContext> m_dockContext;
    wxWindow* m_dockSite = nullptr;
    int m_alpha = 255;
    ToolSize m_fixedButton{};
    int m_pressed = -1;
    wxEvtHandler* m_target = nullptr;
};

// The Customize dialog: buttons on the bar and buttons to add, and below them the text and
// icon options. A text option takes effect at once, an icon option when the dialog closes.
class CCustomizeDialog : public wxDialog {
public:
    static constexpr int kTextCombo = 1000;
    static constexpr int kIconCombo = 1001;
    explicit CCustomizeDialog(CToolBarEx* bar);
    void SetTextOption(int option);
    void SetIconOption(int option);
    int TextOption() const { return m_textOption; }
    int IconOption() const { return m_iconOption; }
    CToolBarEx* Bar() const { return m_bar; }
    // The dialog's own moves, as a user makes them.
    void AddAvailable(int availableIndex);
    bool RemoveCurrent(int currentIndex);
    void Reset();
    void Refill();
    wxListBox* Current() const { return m_current; }
    wxListBox* Available() const { return m_available; }

private:
    CToolBarEx* m_bar;
    wxListBox* m_available = nullptr;
    wxListBox* m_current = nullptr;
    wxChoice* m_text = nullptr;
    wxChoice* m_icon = nullptr;
    std::vector<int> m_availableCommands;
    int m_textOption;
    int m_iconOption;
};
