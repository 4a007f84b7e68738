#pragma once
// Castelbrook: tells the user that the automatic update (or installation) did not complete
// and offers to open the setup program's address in the browser. Its command line holds
// "key:value|" items; one prompt per product runs at a time. The core decides texts, icons,
// the mutex and the address; the window and the desktop's opener are hooks.
#include <functional>
#include <string>

namespace setupprompt {

// String ids of Castelbrook's language library.
constexpr int kStringReaderCaption = 102;
constexpr int kStringPublisherCaption = 103;
constexpr int kStringSecondLine = 104;
constexpr int kStringUpdateFailed = 105;
constexpr int kStringInstallFailed = 106;
constexpr int kStringNoSpace = 107;
// Fixed control texts, by control id.
constexpr int kStringYes = 1;
constexpr int kStringNo = 2;
constexpr int kStringManualLine = 1004;
constexpr int kStringQuestionLine = 1005;
// Icons (bitmaps of the library).
constexpr int kIconDialog = 128;
constexpr int kIconReader = 130;
constexpr int kIconPublisher = 131;

// The products' download pages on the setup host, offered when the updater names none.
constexpr const char* kReaderSetupPath = "/download/QuorvaneReaderSetup";
constexpr const char* kPublisherSetupPath = "/download/QuorvanePublisherSetup";
constexpr const char* kReaderPromptMutex = "QuorvaneReader_Linker";
constexpr const char* kPublisherPromptMutex = "QuorvaneKVRPublisher_Linker";

// The value of the item `key` (found with case anywhere in the text): from behind the key up
// to the next `separator` at or after it; empty when the key is missing or no separator
// follows it.
std::string GetCommandField(const std::string& text, const std::string& key, const std::string& separator);

// What the dialog shows for a mode and a product name.
struct PromptTexts {
    std::string caption;     // 102, 103 or empty
    std::string firstLine;   // 107 for the reason "nospace", else 106 for "install" (any case), else 105
    std::string secondLine;  // 104 with the product's name
    std::string productName; // "Quorvane Reader", "Quorvane KVR Publisher" or empty
    int productIcon = 0;     // 130, 131 or 0 (none)
};
PromptTexts MakePromptTexts(const std::string& mode, const std::string& appName, const std::string& reason = "");

// The mutex of a product's prompt; empty for a product that takes none.
std::string PromptMutexName(const std::string& appName);

// The setup host: vs.ini [Setup] Host, else the build's (an https host).
std::string SetupHost();
// The download page on the setup host: the reader's for "Reader" (any case), else the
// publisher's.
std::string SetupAddress(const std::string& appName, const std::string& host);
// The address Yes opens: the "filename:" item when it is a web address, else SetupAddress.
std::string OfferedAddress(const std::string& filename, const std::string& appName, const std::string& host);

struct PromptHooks {
    // Shows the dialog; true for Yes.
    std::function<bool(const PromptTexts& texts)> runDialog;
    // Opens an address with the desktop's opener; true when it started.
    std::function<bool(const std::string& url)> openUrl;
    // The setup host; SetupHost when unset.
    std::function<std::string()> host;
};

enum class PromptOutcome {
    kEmptyCommandLine,  // nothing shown
    kAlreadyShown,      // another prompt for the product runs
    kNo,
    kYes,               // the address was handed to the opener
    kOpenFailed,        // Yes, but the opener could not be started
};

// The program's start-up: reads the items ("filename:", "appname:", "mode:" and "reason:"),
// takes the product's mutex for as long as the dialog shows, runs it and opens the address on
// Yes.
PromptOutcome RunManualSetup(const std::string& commandLine, const PromptHooks& hooks);

}  // namespace setupprompt
