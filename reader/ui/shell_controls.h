#pragma once
// The shell's five small controls: a combo box taking digits only, the page toolbar's page
// edit, a flat splitter, a progress bar that draws its own bar and text, and a tree whose
// double click presses its dialog's OK button.
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <string>

#include "gfx/surface.h"
#include "reader/records/control_rules.h"

class CDigitComboBox : public wxComboBox {
public:
    CDigitComboBox(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize);
    // Backspace, Tab, Enter, End, Home, the arrows, Delete and the digits pass.
    static bool KeyPasses(int keyCode);
};

class CPageEdit : public wxTextCtrl {
public:
    CPageEdit(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
    // 1 for the toolbar's label edit (never rewritten by ShowPage), 0 for its page edit.
    void SetOwnerKind(int kind) { m_ownerKind = kind; }
    int OwnerKind() const { return m_ownerKind; }
    void ShowPage(int page, int total, int mode, bool rightToLeft);
    // Enter: a bad number warns and posts nothing; else WM_GOTO_PAGE goes to the parent.
    // Returns true when the number went out.
    bool Submit();
    // How the warning is shown (a message box unless replaced).
    std::function<void(const std::string& text, const std::string& caption)> m_warn;

private:
    int m_total = 0;
    int m_page = 0;
    int m_mode = 0;
    int m_ownerKind = 0;
};

// Two panes side by side with a 5-pixel bar between them that the user drags.
class CFlatSplitterWnd : public wxWindow {
public:
    static constexpr int kBar = 5;
    CFlatSplitterWnd(wxWindow* parent, int id = wxID_ANY);
    void SplitVertically(wxWindow* left, wxWindow* right, int position);
    int SashPosition() const { return m_position; }
    void SetSashPosition(int position);
    gfx::Surface* Render();

private:
    void Layout2();
    void OnPaint(wxPaintEvent&);
    wxWindow* m_left = nullptr;
    wxWindow* m_right = nullptr;
    int m_position = 0;
    bool m_dragging = false;
    std::unique_ptr<gfx::Surface> m_buffer;
    wxSize m_drawnSize;
    int m_drawnPosition = -1;
};

class CTextProgressCtrl : public wxControl {
public:
    CTextProgressCtrl(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, bool vertical = false);
    // The progress messages by number (PBM_SETRANGE ... PBM_GETPOS, 1124, 1125).
    long SendMessage(unsigned msg, long wParam = 0, long lParam = 0, CTextProgressModel::Range* range = nullptr);
    void SetRange(int low, int high) { SendMessage(PBM_SETRANGE32, low, high); }
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, pos)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, delta)); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, step)); }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
    int GetPos() { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    void SetShowText(bool show);
    uint32_t SetBarColor(uint32_t colour);
    uint32_t SetBkColor(uint32_t colour);
    uint32_t SetTextColor(uint32_t colour);
    bool SetTextAlign(int align);
    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return wxString::FromUTF8(m_model.Text()); }

    const CTextProgressModel& Model() const { return m_model; }
    gfx::Surface* Render();

private:
    void OnPaint(wxPaintEvent&);
    CTextProgressModel m_model;
    bool m_vertical;
    std::unique_ptr<gfx::Surface> m_buffer;
};

class CNotifyTreeCtrl : public wxTreeCtrl {
public:
    CNotifyTreeCtrl(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxTR_DEFAULT_STYLE);
};
