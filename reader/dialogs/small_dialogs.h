#pragma once
// Three small dialogs of the main window: the two information topics, the countdown before
// the updater starts, and the zoom percentage.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>

#include "reader/dialogs/small_dialog_rules.h"

class wxButton;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_INFO_TOPIC = 1176;
constexpr int IDC_TOPIC_FIRST = 1038;
constexpr int IDC_TOPIC_SECOND = 1039;
constexpr int IDC_TOPIC_TEXT = 1043;
constexpr int IDC_TOPIC_OK = 1044;
constexpr int IDS_TOPIC_FIRST = 61496;
constexpr int IDS_TOPIC_SECOND = 61495;
constexpr int IDD_UPDATE_COUNTDOWN = 172;
constexpr int IDC_COUNTDOWN_TEXT = 1022;
constexpr int IDD_ZOOM = 149;
constexpr int IDC_ZOOM_EDIT = 1000;
constexpr int IDC_ZOOM_WARNING = 1032;

class CInfoTopicDlg : public wxDialog {
public:
    explicit CInfoTopicDlg(wxWindow* parent);
    // Topic 0 or 1, as a click on its radio button chooses it.
    void SelectTopic(int topic);
    int Topic() const { return m_nTopic; }
    wxTextCtrl* Text() const { return m_pText; }

private:
    wxRadioButton* m_pFirst = nullptr;
    wxRadioButton* m_pSecond = nullptr;
    wxTextCtrl* m_pText = nullptr;
    int m_nTopic = 0;
};

class CUpdateCountdownDlg : public wxDialog {
public:
    // `periodMs`: the time a step takes (a second; tests take less).
    explicit CUpdateCountdownDlg(wxWindow* parent, int periodMs = 1000);
    ~CUpdateCountdownDlg() override;
    wxStaticText* CountText() const { return m_pCount; }
    // The step of the timer (id 1).
    void OnTick();

private:
    void End(int result);
    UpdateCountdown m_countdown;
    wxStaticText* m_pCount = nullptr;
    wxTimer m_timer;
};

class CZoomDlg : public wxDialog {
public:
    explicit CZoomDlg(wxWindow* parent);
    // Before it runs: the percentage shown first.
    void SetPercent(float percent);
    float GetPercent() const { return m_fPercent; }
    // Asked at OK with a percentage above 0; false (the page view refused it) keeps the
    // dialog open with its warning. None: every such percentage closes it.
    std::function<bool(float)> m_accept;
    // OK: true when the dialog closes.
    bool TryOK();
    // Which keys reach the edit: editing and moving keys, Enter, Escape, digits and the point.
    static bool KeyPasses(int wxKeyCode);
    wxTextCtrl* Edit() const { return m_pEdit; }
    wxStaticText* Warning() const { return m_pWarning; }

private:
    void OnCharHook(wxKeyEvent& e);
    float m_fPercent = 100.0f;
    wxTextCtrl* m_pEdit = nullptr;
    wxStaticText* m_pWarning = nullptr;
};
