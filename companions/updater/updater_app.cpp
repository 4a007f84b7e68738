// The updater program: its whole run takes place in its start-up, which then reports failure
// so the program ends. The windows its run needs are given here.
#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "companions/common/fetched_files.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_log.h"
#include "companions/updater/install_dialogs.h"
#include "companions/updater/update_dialog.h"
#include "companions/updater/updater_app_core.h"
#include "platform/paths.h"
#include "platform/ui_call.h"
#include "res/resource_library.h"

#ifdef QUORVANE_UPDATER_TEST_KEY
#include "companions/launcher_test_key.h"
#endif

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
        // The toolkit's own complaints go to the error output: a box of them would stand in
        // the way of an update nobody watches.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxImage::AddHandler(new wxPNGHandler);
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        // The engine and the dialogs' workers reach the windows through this.
        platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
        UpdaterHooks hooks;
        hooks.showMessage = [](const std::string& text) {
            // The text is in the log already; automated runs stop there.
            if (NoModal()) return;
            wxMessageBox(wxString::FromUTF8(text), "Quorvane Updater", wxOK | wxICON_EXCLAMATION);
        };
        hooks.installNotice = [] {
            bool test = false;
            for (const std::string& token : UpdaterTokens(g_programArguments))
                if (::strcasecmp(token.c_str(), "@test") == 0) test = true;
            CInstallNoticeDlg notice(nullptr, test, companions::ReadUseAgentString() != 0);
            return notice.Run();
        };
        hooks.installFolder = [](std::string& folder) {
            CInstallFolderDlg dialog(nullptr);
            if (!dialog.Run()) return false;
            folder = dialog.GetFolder();
            return true;
        };
        hooks.runUpdateDialog = [](const tagUpdateDialogRequest& request) {
            CUpdateDlg dialog(nullptr, request);
            dialog.RunModal();
        };
#ifdef QUORVANE_UPDATER_TEST_KEY
        hooks.listOptions.publicKeyPem = kLauncherTestKeyPem;
        // Test programs serve their lists from loopback over plain http.
        hooks.listOptions.allowHttp = true;
        hooks.listOptions.serialFloor = kTestListSerialFloor;
#endif
        CUpdaterApp app(std::move(hooks));
        app.InitInstance(g_programArguments);
        app.ExitInstance();
        platform::SetUiDispatcher(nullptr);
        return false;
    }
};

wxIMPLEMENT_APP_NO_MAIN(CUpdaterWxApp);

int main(int argc, char** argv) {
    // An update cut off midway is made whole before anything reads the install.
    RecoverInterruptedUpdateAtStart();
    setenv("GDK_BACKEND", "x11", 0);
    // The list's downloads go to a private work folder of this run: it goes with the run,
    // whichever way the run ends.
    platform::RemoveWorkDirAtExit();
    g_programArguments.assign(argv, argv + argc);
    wxEntry(argc, argv);
    // A fetched updater leaves nothing of itself behind.
    RemoveOwnFetchedFolder();
    return 0;
}
