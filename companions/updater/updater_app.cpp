// The updater program: its whole run takes place in its start-up, which then reports failure
// so the program ends. The windows its run needs are given here.
#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/update_log.h"
#include "companions/updater/updater_app_core.h"
#include "res/resource_library.h"

namespace {

std::vector<std::string> g_programArguments;

bool NoModal() {
    const char* value = std::getenv("QUORVANE_NO_MODAL");
    return value && std::string(value) == "1";
}

}  // namespace

class CUpdaterWxApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("quorvane-updater");
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        UpdaterHooks hooks;
        hooks.showMessage = [](const std::string& text) {
            // The text is in the log already; automated runs stop there.
            if (NoModal()) return;
            wxMessageBox(wxString::FromUTF8(text), "Quorvane Updater", wxOK | wxICON_EXCLAMATION);
        };
        // The install-mode dialogs and the update dialog come with the update dialog's own
        // work; until then the run says so and ends there, changing nothing.
        hooks.installNotice = [] {
            UpdateLogPrintf("install mode: the install dialogs are not part of this updater yet");
            return false;
        };
        hooks.runUpdateDialog = [](const tagUpdateDialogRequest& request) {
            UpdateLogPrintf("update dialog for \"%s\" with \"%s\": not part of this updater yet; nothing replaced",
                            request.appName.c_str(), request.command.c_str());
        };
        CUpdaterApp app(std::move(hooks));
        app.InitInstance(g_programArguments);
        app.ExitInstance();
        return false;
    }
};

wxIMPLEMENT_APP_NO_MAIN(CUpdaterWxApp);

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 0);
    g_programArguments.assign(argv, argv + argc);
    wxEntry(argc, argv);
    return 0;
}
