#pragma once
// The install-mode dialogs without their windows: the base folders the folder dialog offers,
// the folder a base gives, and what OK does with the folder text.
#include <string>
#include <vector>

// The folders an install may go under: the user's ~/.local, or /opt and /usr/local for root.
std::vector<std::string> InstallBaseFolders(bool root, const std::string& home);
// String 119 (one "%s") formatted with the base folder.
std::string InstallFolderFor(const std::string& format, const std::string& base);

// The notice's address: string 143 in test mode, else 108. vs.ini [Update] NoticeServer puts
// it on another host, as the list servers can be: the setting's scheme and host replace the
// string's.
std::string InstallNoticeUrl(const std::string& stringUrl, const std::string& noticeServer);

// OK of the folder dialog: the typed folder is made with every missing parent. True when it
// is a folder afterwards (the dialog closes); false when it could not be made (string 120,
// the dialog stays). Blanks around the text are ignored; an empty or relative text is never a folder.
bool AcceptInstallFolder(const std::string& typed, std::string& folder);

// The notice dialog's start: the notice with the agent text, then, when the agent setting is
// on and that failed, once more without it. `download(withoutAgent)` is one attempt.
template <class Download>
bool ShowInstallNotice(bool useAgentString, Download download) {
    if (download(false)) return true;
    return useAgentString && download(true);
}
