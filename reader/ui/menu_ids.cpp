#include "reader/ui/menu_ids.h"

#include <wx/window.h>

#include <map>

namespace {

constexpr int kLargestMenuId = 0x7FFE;

std::map<int, int>& StandIns() {  // command -> stand-in
    static std::map<int, int> map;
    return map;
}

std::map<int, int>& Commands() {  // stand-in -> command
    static std::map<int, int> map;
    return map;
}

}  // namespace

int WxIdForCommand(int command) {
    if (command >= 0 && command <= kLargestMenuId) return command;
    auto it = StandIns().find(command);
    if (it != StandIns().end()) return it->second;
    const int standIn = wxWindow::NewControlId();
    StandIns()[command] = standIn;
    Commands()[standIn] = command;
    return standIn;
}

int CommandForWxId(int wxId) {
    auto it = Commands().find(wxId);
    return it == Commands().end() ? wxId : it->second;
}

void RouteStandInIds(wxWindow* frame) {
    frame->Bind(wxEVT_MENU, [frame](wxCommandEvent& e) {
        const int command = CommandForWxId(e.GetId());
        // An automatic id that stands for no command goes on to its other handlers.
        if (command == e.GetId()) {
            e.Skip();
            return;
        }
        wxCommandEvent routed(wxEVT_MENU, command);
        routed.SetEventObject(e.GetEventObject());
        routed.SetInt(e.GetInt());
        frame->ProcessWindowEvent(routed);
    }, wxID_AUTO_LOWEST, wxID_AUTO_HIGHEST);
    frame->Bind(wxEVT_UPDATE_UI, [frame](wxUpdateUIEvent& e) {
        const int command = CommandForWxId(e.GetId());
        if (command == e.GetId()) {
            e.Skip();
            return;
        }
        wxUpdateUIEvent routed(command);
        routed.SetEventObject(e.GetEventObject());
        frame->ProcessWindowEvent(routed);
        // Only answers the command's handler gave are copied back; the item keeps the rest.
        if (routed.GetSetEnabled()) e.Enable(routed.GetEnabled());
        if (routed.GetSetChecked()) e.Check(routed.GetChecked());
        if (routed.GetSetText()) e.SetText(routed.GetText());
    }, wxID_AUTO_LOWEST, wxID_AUTO_HIGHEST);
}
