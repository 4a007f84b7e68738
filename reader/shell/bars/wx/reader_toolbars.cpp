/*
 * Builds the main, page and view-mode toolbars on one shared base and keeps them in step with the
 * state objects they are given. The base fills a bar from a toolbar resource and a table of button
 * slots, and records its image buttons by command in m_flat. A click sends the command out and
 * then syncs the bar at once; update events sync it in idle time. In a sync the command target
 * says whether a button is enabled, CheckOf whether it is checked, and SyncControls sees to the
 * other widgets. Values are compared before they are written, so repeated syncs do not disturb
 * typing.
 */
#include "reader/shell/bars/wx/reader_toolbars.h"

#include <wx/combobox.h>
#include <wx/dc.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <cstring>

#include "reader/common/reader_log.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/menu_button.h"
#include "reader/ui/menu_ids.h"
#include "reader/records/messages.h"
#include "reader/ui/reader_message.h"
#include "reader/ui/shell_controls.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

namespace {

constexpr int kSpacerId = 32891;
const wxColour kBarFace(0xEF, 0xEF, 0xEF);

// The value holds red in its lowest byte and blue in its third: 0x0000FF is pure red.
wxColour FromColorRef(uint32_t bgr) { return wxColour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A missing or empty resource gives a bar with the drag handle alone, so the constructor still has
// something to build.
std::vector<int> ToolbarItems(int resourceId) {
    if (auto library = res::Active())
        if (auto items = res::LoadToolBar(*library, resourceId); items && !items->empty()) return *items;
    LogPrintf("toolbar %d is missing", resourceId);
    return {kDragHandleId};
}

// A composite control such as a combo box can have the focus in an inner child, so the walk goes
// up through the parents. No focus at all gives false.
bool IsWithin(wxWindow* focus, wxWindow* control) {
    for (wxWindow* w = focus; w; w = w->GetParent())
        if (w == control) return true;
    return false;
}

}  // namespace

// --- common -----------------------------------------------------------------------------------

CFrameToolBar::CFrameToolBar(wxWindow* parent, const wxString& title, int resourceId, ToolSize buttonSize)
    : CToolBarEx(parent, wxID_ANY, title), m_size(buttonSize) {
    // The buttons' pictures are drawn on this face, so their key colour and the bar agree.
    SetBackgroundColour(kBarFace);
    SetButtonSize(buttonSize);
    SetItems(ToolbarItems(resourceId));
    // The handle's item is as wide as a button of the main bar (one pixel less elsewhere), and
    // a thin static beside it belongs to the drag area.
    if (wxWindow* handle = Control(kDragHandleId))
        InsertControl(handle, wxRect(0, 0, resourceId == 1310 ? 32 : 31, 21), kDragHandleId);
    AddControl(wxCLASSINFO(wxStaticText), wxString(), wxRect(0, 0, 5, buttonSize.cy), kSpacerId);
    Bind(wxEVT_UPDATE_UI, &CFrameToolBar::OnUpdateUI, this);
    Bind(wxEVT_BUTTON, &CFrameToolBar::OnButton, this);
}

// AddImageButton is given no ready-made window here, unlike for the pen button. What comes back as
// something other than a CFlatButton stays out of m_flat, and so out of the update and click
// handling below.
void CFrameToolBar::AddSlots(const Slot* slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Slot& s = slots[i];
        wxWindow* made = AddImageButton(0, nullptr, s.command, wxRect(0, 0, m_size.cx, m_size.cy), s.normal, s.over,
                                        s.pressed, s.disabled, s.tip, s.check);
        if (auto* flat = dynamic_cast<CFlatButton*>(made)) m_flat[s.command] = flat;
    }
}

void CFrameToolBar::AddCloseButton(int command, int width) {
    wxWindow* made = AddImageButton(0, nullptr, command, wxRect(0, 0, width, 13), 1346, 1345, 1348, 1347, 61639, false);
    if (auto* flat = dynamic_cast<CFlatButton*>(made)) m_flat[command] = flat;
}

CFlatButton* CFrameToolBar::ButtonOf(int command) const {
    auto it = m_flat.find(command);
    return it == m_flat.end() ? nullptr : it->second;
}

// Puts the question to the command target as an update event and returns true only when a handler
// called Enable; otherwise *enabled keeps the caller's value. The bar must not ask itself: its own
// OnUpdateUI would take the event and call SyncControls, which in the main bar asks again, without
// end.
bool CFrameToolBar::AskFrameEnabled(int command, bool* enabled) const {
    wxEvtHandler* target = CommandTarget();
    if (!target || target == GetEventHandler()) return false;
    // Asked under the command id itself, as the frame's rules know it.
    wxUpdateUIEvent ask(command);
    ask.SetEventObject(const_cast<CFrameToolBar*>(this));
    target->ProcessEvent(ask);
    if (!ask.GetSetEnabled()) return false;
    *enabled = ask.GetEnabled();
    return true;
}

// An event from the bar itself stands for the controls that are not image buttons. One from a
// button is not answered through the event: the button is set directly, and only when something
// differs.
void CFrameToolBar::OnUpdateUI(wxUpdateUIEvent& e) {
    if (e.GetEventObject() == this) {
        SyncControls();
        return;
    }
    auto it = m_flat.find(CommandForWxId(e.GetId()));
    if (it == m_flat.end()) return;
    CFlatButton* button = it->second;
    bool enabled = true;
    if (AskFrameEnabled(it->first, &enabled) && button->IsEnabled() != enabled) button->Enable(enabled);
    if (auto checked = CheckOf(it->first); checked && button->IsChecked() != *checked) button->SetChecked(*checked);
}

// Feeds OnUpdateUI the event each button would get in idle time, so the bar is right without
// waiting for it.
void CFrameToolBar::SyncNow() {
    for (const auto& [command, button] : m_flat) {
        wxUpdateUIEvent e(button->GetId());
        e.SetEventObject(button);
        OnUpdateUI(e);
    }
    SyncControls();
}

// The wx id is turned back into the command, which is the key of m_flat; a button not in the map
// is passed on. The command may lead to the bar being torn down, hence the IsBeingDeleted test
// before the sync.
void CFrameToolBar::OnButton(wxCommandEvent& e) {
    const int command = CommandForWxId(e.GetId());
    if (!m_flat.count(command)) {
        e.Skip();
        return;
    }
    SendCommand(command);
    // The frame's answer decides the check a click toggled.
    if (!IsBeingDeleted()) SyncNow();
}

// --- main toolbar ----------------------------------------------------------------------------

namespace {

// Normal, over, pressed, disabled look, tooltip, check style, by command.
const CFrameToolBar::Slot kMainSlots[] = {
    {57601, 1019, 1018, 1021, 0, 0, false},         {32810, 1155, 1166, 1165, 1160, 61490, true},
    {32808, 1161, 1164, 1163, 1162, 61491, true},   {32809, 1156, 1159, 1158, 1157, 61492, true},
    {32865, 1302, 1297, 1304, 1303, 61635, true},   {32866, 1298, 1301, 1300, 1299, 61636, true},
    {32797, 1103, 1104, 1105, 1110, 61471, false},  {32793, 1108, 1107, 1106, 1113, 61473, false},
    {32794, 1109, 1098, 1099, 1112, 61472, false},  {32798, 1115, 1118, 1117, 1116, 61475, false},
    {32799, 1119, 1122, 1121, 1120, 61476, false},  {32820, 1179, 1178, 1181, 1180, 61497, true},
    {32825, 1198, 1197, 1200, 1199, 61500, true},   {32824, 1192, 1191, 1194, 1193, 61525, true},
    {32823, 1184, 1183, 1186, 1185, 61524, true},   {32831, 1211, 1210, 1213, 1212, 61526, true},
    {32817, 1261, 1256, 1255, 1262, 61555, true},   {32818, 1257, 1260, 1259, 1258, 61554, true},
    {32811, 1283, 1286, 1285, 1284, 61619, false},  {32844, 1287, 1282, 1289, 0, 61620, false},
    {32791, 1102, 1101, 1100, 1114, 61474, false},  {32792, 1054, 1052, 1055, 1079, 61478, false},
    {32908, 1478, 1479, 1480, 1481, 61711, false},  {32878, 1279, 1278, 1281, 1280, 61616, false},
};

}  // namespace

// Each command after kZoomFirst is 0.05 less: the first gives 0.5, the next 0.45, the one after
// that 0.4. A command outside the range gives 0, which OnZoomDropDown takes as no choice.
float CMainToolBar::ZoomFactorOf(int command) {
    if (command < kZoomFirst || command > kZoomLast) return 0.0f;
    return 0.5f - 0.05f * static_cast<float>(command - kZoomFirst);
}

CMainToolBar::CMainToolBar(wxWindow* parent, CMainToolBarState* state)
    : CFrameToolBar(parent, "Main toolbar", 1310, {32, 28}), m_state(state) {
    // `state` is used without a null test by CheckOf, SyncControls and PaintOver, so it has to
    // stay valid as long as the bar lives.
    AddSlots(kMainSlots, std::size(kMainSlots));
    m_zoom = static_cast<wxComboBox*>(
        AddControl(wxCLASSINFO(wxComboBox), wxString(), wxRect(0, 0, 100, 30), kZoomCombo, wxTE_PROCESS_ENTER));
    if (m_zoom) {
        // Within its 100 pixels the box shows a zoom such as "1000.00%" whole.
        UseCompactComboStyle(m_zoom);
        m_zoom->Enable(false);
        // CallAfter lets the dropdown event finish first, so the menu does not run inside it.
        m_zoom->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent&) {
            // The box has no list of its own: the zoom menu stands in for it.
            CallAfter([this] {
                m_zoom->Dismiss();
                OnZoomDropDown();
            });
        });
        // Typing goes into m_shownZoom and the state together, so SyncControls finds no new text
        // to write over what the user is entering.
        m_zoom->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
            m_shownZoom = m_zoom->GetValue().utf8_string();
            m_state->SetZoomText(m_shownZoom);
            e.Skip();
        });
        m_zoom->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { SubmitZoomText(); });
    }
    m_pen = new CMenuButton(wxString(), wxRect(0, 0, 32, 28), this, WxIdForCommand(kPen));
    const char* widths[] = {"1px", "3px", "5px", "10px"};
    // The widths take consecutive commands, from 32839 for 1px to 32842 for 10px.
    for (int i = 0; i < 4; ++i) m_pen->AddMenuItem(32839 + i, widths[i]);
    m_pen->SetRadioCheck(0);
    m_pen->SetAction([this] { SendCommand(kPen); });
    // m_links is read when the button asks, not now, so links set after construction count too.
    m_pen->SetFocusTarget([this] { return m_links.view ? m_links.view() : nullptr; });
    AddImageButton(1, m_pen, kPen, wxRect(0, 0, 32, 28), 1207, 1209, 1206, 1208, 61534, false);
    AddCloseButton(kClose, 13);
}

std::optional<bool> CMainToolBar::CheckOf(int command) const {
    const int slot = CMainToolBarState::SlotOfCommand(command);
    if (slot < 0) return std::nullopt;
    return m_state->Checked(slot);
}

void CMainToolBar::SyncControls() {
    if (m_pen) {
        if (m_pen->IsPressed() != m_state->IsButtonChecked(MainSlot::kPen)) m_pen->SetPressed(m_state->IsButtonChecked(MainSlot::kPen));
        if (m_pen->RadioCheck() != m_state->PenMenuItem()) m_pen->SetRadioCheck(m_state->PenMenuItem());
        bool enabled = true;
        if (AskFrameEnabled(kPen, &enabled) && m_pen->IsEnabled() != enabled) m_pen->Enable(enabled);
    }
    if (m_zoom) {
        if (m_zoom->IsEnabled() != m_state->ZoomBoxEnabled()) m_zoom->Enable(m_state->ZoomBoxEnabled());
        // m_shownZoom is the text the box last had, so only a new one from the state is written.
        // ChangeValue sends no wxEVT_TEXT, so the handler that copies the box into the state does
        // not run.
        if (m_state->ZoomText() != m_shownZoom) {
            m_shownZoom = m_state->ZoomText();
            m_zoom->ChangeValue(wxString::FromUTF8(m_shownZoom));
        }
    }
    // The state answers with a string id and the button with its text, so the string is loaded for
    // the comparison.
    if (CFlatButton* full = ButtonOf(32791); full && full->TipText() != res::LoadString(m_state->FullScreenTooltip()))
        full->SetTipText(m_state->FullScreenTooltip());
    C2DViewerDoc* doc = m_links.document ? m_links.document() : nullptr;
    const CMainToolBarState::Swatch swatch = m_state->SwatchColours(doc != nullptr, doc ? doc->GetViewMode() : 0);
    // Only the swatch's item is repainted, and only after a colour change; PaintOver asks the
    // state for the colours again.
    if (swatch.fill != m_shownSwatch.fill || swatch.frame != m_shownSwatch.frame) {
        m_shownSwatch = swatch;
        RefreshRect(ItemRect(kSwatch));
    }
}

void CMainToolBar::PaintOver(wxDC& dc) {
    wxRect r = ItemRect(kSwatch);
    if (r.IsEmpty()) return;
    r.Deflate(4);
    C2DViewerDoc* doc = m_links.document ? m_links.document() : nullptr;
    const CMainToolBarState::Swatch swatch = m_state->SwatchColours(doc != nullptr, doc ? doc->GetViewMode() : 0);
    // The colour inside a white line, and the frame colour around that.
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(wxBrush(FromColorRef(swatch.fill)));
    // Inflate changes r itself, so the outlines grow outward: an item 32 by 28 was cut to 24 by 20
    // above, the filled rectangle with its white edge is 26 by 22, and the frame line is 28 by 24.
    dc.DrawRectangle(r.Inflate(1));
    dc.SetPen(wxPen(FromColorRef(swatch.frame)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(r.Inflate(1));
}

int CMainToolBar::TrackZoomMenu(wxMenu& menu, const wxPoint& at) { return GetPopupMenuSelectionFromUser(menu, at); }

void CMainToolBar::OnZoomDropDown() {
    if (!m_zoom) return;
    auto library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, 1305) : std::nullopt;
    if (!loaded || loaded->items.empty()) {
        LogPrintf("menu 1305 is missing");
        return;
    }
    wxMenu menu;
    for (const res::MenuItem& item : loaded->items[0].items)
        if (item.kind == res::MenuItem::Kind::Command) menu.Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
    const wxRect box = m_zoom->GetRect();
    // GetRect is in the bar's coordinates, as the menu position is. GetBottom is the box's last
    // row: with y = 2 and height 30 it is 31, so the menu opens at 32, just below.
    const int chosen = TrackZoomMenu(menu, wxPoint(box.x, box.GetBottom() + 1));
    if (const float factor = ZoomFactorOf(CommandForWxId(chosen)); factor > 0) SendZoom(factor);
}

bool CMainToolBar::SubmitZoomText() {
    if (!m_zoom) return false;
    // GetZoomValue works on the state's text, so the box's text has to be stored first. The value
    // is a percentage and the view takes a factor: 150 becomes 1.5. Zero or less counts as no zoom
    // and sends nothing.
    m_state->SetZoomText(m_zoom->GetValue().utf8_string());
    const float value = m_state->GetZoomValue();
    if (value <= 0) {
        LogPrintf("zoom text \"%s\" is no zoom", m_state->ZoomText().c_str());
        return false;
    }
    m_zoom->SelectAll();
    return SendZoom(value * 0.01f);
}

bool CMainToolBar::SendZoom(float factor) {
    wxWindow* view = m_links.view ? m_links.view() : nullptr;
    if (!view) return false;
    LogPrintf("zoom %.2f to the view", factor);
    // Handled at once: the factor lives on this stack only while the view reads it.
    wxCommandEvent zoom(EVT_PAGE_VIEW_MESSAGE, static_cast<int>(pageview::WM_SET_ZOOM));
    zoom.SetInt(5);
    zoom.SetClientData(&factor);
    zoom.SetEventObject(this);
    view->GetEventHandler()->ProcessEvent(zoom);
    // The focus leaves the zoom box, so the next keys reach the view.
    view->SetFocus();
    return true;
}

// Keys pressed in the zoom box edit its text, so a floating frame must not forward them to the
// view.
bool CMainToolBar::KeepsKey(wxWindow* focus) const { return m_zoom && IsWithin(focus, m_zoom); }

// --- page toolbar ----------------------------------------------------------------------------

namespace {

const CFrameToolBar::Slot kPageSlots[] = {
    {32788, 1067, 1072, 1068, 1084, 61457, false}, {32783, 1070, 1057, 1071, 1080, 61458, false},
    {32784, 1073, 1075, 1074, 1085, 61459, false}, {32785, 1064, 1066, 1065, 1083, 61460, false},
    {32787, 1058, 1060, 1059, 1081, 61461, false}, {32789, 1061, 1063, 1062, 1082, 61462, false},
};

}  // namespace

CPageToolBar::CPageToolBar(wxWindow* parent, CPageToolBarState* state)
    : CFrameToolBar(parent, "Page toolbar", 1313, {24, 22}), m_state(state) {
    AddSlots(kPageSlots, std::size(kPageSlots));
    AddCloseButton(kClose, 13);
    // The label edit gets owner kind 1 and the page edit 0; OnReaderMessage likewise reads a
    // WParam of 1 as a label. An edit that could not be made is passed over, which is why other
    // methods test both pointers.
    for (int id : {kLabelEdit, kPageEdit}) {
        auto* edit = dynamic_cast<CPageEdit*>(AddControl(wxCLASSINFO(wxTextCtrl), wxString(), wxRect(0, 0, 90, 20), id));
        if (!edit) continue;
        edit->SetWindowStyleFlag(edit->GetWindowStyleFlag() | wxTE_CENTRE);
        edit->SetOwnerKind(id == kLabelEdit ? 1 : 0);
        (id == kLabelEdit ? m_label : m_page) = edit;
    }
    Bind(EVT_READER_MESSAGE, &CPageToolBar::OnReaderMessage, this);
    // A turned page's number is written with the turn: the bar is a window of its own, painted
    // on its own clock, and waiting for the idle time put its paint a frame behind the page's.
    if (m_state) m_state->SetTextsChanged([this] { SyncControls(); });
}

CPageToolBar::~CPageToolBar() {
    // The callback holds this bar's address, so it is taken back here; a later text change in the
    // state would otherwise call into a destroyed bar.
    if (m_state) m_state->SetTextsChanged(nullptr);
}

bool CPageToolBar::KeepsKey(wxWindow* focus) const {
    return (m_label && IsWithin(focus, m_label)) || (m_page && IsWithin(focus, m_page));
}

void CPageToolBar::OnReaderMessage(CReaderMessageEvent& e) {
    if (e.Message() != WM_GOTO_PAGE) {
        e.Skip();
        return;
    }
    GotoPage(e.WParam() == 1, static_cast<int>(e.LParam()));
}

// Without a document the request is dropped. A target inside the book goes through FromBookOrder,
// one outside is handed on as it is: with 10 pages, 9 is converted, while 10 and -1 are not.
void CPageToolBar::GotoPage(bool isLabel, int value) {
    C2DViewerDoc* doc = m_links.document ? m_links.document() : nullptr;
    if (!doc) return;
    const int current = doc->GetCurrentPage();
    // The label lookup is passed as a callback, so it costs nothing unless GotoTarget calls it.
    const int page = CPageToolBarState::GotoTarget(
        isLabel, value, [doc, current](int label) { return doc->GetPhysicalPage(label, current + 1); });
    // A typed number is the book's page; the view may count a right-to-left book the other way.
    doc->NavigateActiveView(page >= 0 && page < doc->GetTotalPage() ? doc->FromBookOrder(page) : page);
}

void CPageToolBar::SyncControls() {
    // A text id other than 0 selects a resource string, which then takes the place of the state's
    // own text.
    const auto text = [](int id, const std::string& own) { return id ? res::LoadString(id) : own; };
    // Both texts are compared with what was last written, not with what the edits hold: after "12"
    // was written, a typed "3" stays until the state's text is no longer "12".
    const std::string label = text(m_state->LabelTextId(), m_state->LabelText());
    const std::string page = text(m_state->PageTextId(), m_state->PageText());
    // Only what the frame changed is written, so typing in an edit is left alone.
    if (m_label && label != m_shownLabel) {
        m_shownLabel = label;
        m_label->ChangeValue(wxString::FromUTF8(label));
    }
    if (m_page && page != m_shownPage) {
        m_shownPage = page;
        m_page->ChangeValue(wxString::FromUTF8(page));
    }
    // m_shownTips saves setting a tooltip that has not changed. The id is remembered even when the
    // slot's command has no button, so the lookup is not repeated.
    for (int slot = 0; slot < 7; ++slot) {
        const int tip = m_state->ButtonTooltip(slot);
        if (tip == m_shownTips[slot]) continue;
        m_shownTips[slot] = tip;
        if (CFlatButton* button = ButtonOf(CPageToolBarState::kCommands[slot])) button->SetTipText(tip);
    }
}

// --- view-mode toolbar -----------------------------------------------------------------------

namespace {

const CFrameToolBar::Slot kViewModeSlots[] = {
    {32772, 1042, 1044, 1043, 1360, 61463, true}, {32773, 1045, 1047, 1046, 1357, 61464, true},
    {32775, 1039, 1041, 1040, 1359, 61466, true}, {32774, 1048, 1035, 1049, 1358, 61465, true},
    {32902, 1406, 1405, 1408, 1407, 61662, true}, {32899, 1391, 1394, 1393, 1392, 61652, true},
    {32900, 1395, 1390, 1397, 1396, 61653, true}, {32776, 1124, 1123, 1125, 1138, 61479, true},
};

}  // namespace

CViewModeToolBar::CViewModeToolBar(wxWindow* parent, CViewModeToolBarState* state)
    : CFrameToolBar(parent, "View-mode toolbar", 1364, {24, 21}), m_state(state) {
    AddSlots(kViewModeSlots, std::size(kViewModeSlots));
    AddCloseButton(kClose, 21);
}

// A command without a slot gives no value rather than false: the base then leaves the button's
// check alone, where false would clear it.
std::optional<bool> CViewModeToolBar::CheckOf(int command) const {
    const int slot = CViewModeToolBarState::SlotOfCommand(command);
    if (slot < 0) return std::nullopt;
    return m_state->IsChecked(slot);
}
