/*
 * Works on strings alone, apart from the folder creation when a typed folder is accepted, so the
 * dialogs' decisions need no window.
 */
#include "companions/updater/install_dialogs_core.h"

#include "companions/common/companion_utils.h"
#include "companions/common/updater_utils.h"
#include "platform/paths.h"

std::vector<std::string> InstallBaseFolders(bool root, const std::string& home) {
    if (root) return {"/opt", "/usr/local"};
    if (home.empty()) return {};
    return {platform::JoinPath(home, ".local")};
}

std::string InstallFolderFor(const std::string& format, const std::string& base) {
    return FormatText(format, base);
}

bool AcceptInstallFolder(const std::string& typed, std::string& folder) {
    const size_t first = typed.find_first_not_of(" \t");
    const size_t last = typed.find_last_not_of(" \t");
    // Text of blanks only gives an empty folder. For "  /opt/x " first is 2 and last is 7, so six
    // characters remain: "/opt/x".
    folder = first == std::string::npos ? std::string() : typed.substr(first, last - first + 1);
    // A relative text would land wherever the updater happened to start.
    if (folder.empty() || folder.front() != '/') return false;
    return CreateFolderChain(folder);
}

std::string InstallNoticeUrl(const std::string& stringUrl, const std::string& noticeServer) {
    const size_t scheme = stringUrl.find("://");
    if (noticeServer.empty() || scheme == std::string::npos) return stringUrl;
    const size_t path = stringUrl.find('/', scheme + 3);
    std::string base = noticeServer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (path == std::string::npos ? "/" : stringUrl.substr(path));
}
