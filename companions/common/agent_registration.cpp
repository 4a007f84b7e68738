/*
 * Keeps a separate copy of the agent program under the data base folder and makes the desktop
 * start that copy for the agent's address scheme. UpdateAgentControl compares the copy's MD5 with
 * the digest from the update list, replaces the copy when they differ, links its libraries and
 * then calls RegisterActiveX, which writes the desktop entry. Both the copy and the entry are
 * written under a ".new" name and renamed into place, so a reader finds either the old file or the
 * complete new one.
 */
#include "companions/common/agent_registration.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/common/shell_registration.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_list.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "platform/paths.h"


namespace {

// A folder usually carries the execute bit too, so access alone would let one pass; S_ISREG keeps
// it out.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The tail is cut off by length without being compared: "/x/share/Brenhaven/Quorvane KVR" gives
// "/x/share/applications". A base no longer than the tail, an empty one included, gives an empty
// string, which RegisterActiveX and UnregisterAgent treat as failure.
std::string AgentApplicationsFolder() {
    const std::string base = DataBaseFolder();  // ".../Brenhaven/Quorvane KVR"
    const std::string tail = "/Brenhaven/Quorvane KVR";
    if (base.size() <= tail.size()) return std::string();
    return base.substr(0, base.size() - tail.size()) + "/applications";
}

// An empty base stays empty, because adding the tail would name a path directly under the root.
std::string RegisteredAgentPath() {
    const std::string base = DataBaseFolder();
    return base.empty() ? base : base + "/bin/QuorvaneAgent";
}

namespace {

// The registered copy finds the product's libraries through its search paths, which name
// folders beside its own: those are made links to the install's.
void LinkAgentLibraries(const std::string& copy, const std::string& installed) {
    std::string why;
    if (!LinkCopiedProgramLibraries(copy, installed, why))
        UpdateLogPrintf("the agent's copy cannot reach its libraries: %s", why.c_str());
    // Where earlier versions kept the copy, which could not find them.
    const std::string base = DataBaseFolder();
    if (!base.empty()) ::unlink((base + "/QuorvaneAgent").c_str());
}

}  // namespace

bool RegisterActiveX(const char* path) {
    const std::string program = path ? path : "";
    if (program.empty() || program[0] != '/' || !IsExecutableFile(program)) {
        UpdateLogPrintf("fail register activex : LoadLibrary err");
        return false;
    }
    std::string exec;
    const std::string folder = AgentApplicationsFolder();
    bool ok = QuoteExecArgument(program, exec) && !folder.empty() && CreateFolderChain(folder);
    const std::string entry = folder + "/" + kAgentDesktopEntry, next = entry + ".new";
    if (ok) {
        const std::string text = "[Desktop Entry]\nType=Application\nName=Quorvane Agent\nExec=" + exec +
                                 " %u\nNoDisplay=true\nTerminal=false\nMimeType=" + kAgentScheme + ";\n";
        ::unlink(next.c_str());
        int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // A short write counts as failure, and the sync comes before the rename so that a crash
        // does not leave the final name on unwritten content.
        ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        ok = ok && ::rename(next.c_str(), entry.c_str()) == 0;
        if (!ok) ::unlink(next.c_str());
    }
    if (!ok) {
        UpdateLogPrintf("%s DLLRegisterServer() Failed. ", program.c_str());
        return false;
    }
    // The default goes into the user's mimeapps.list, whose folder may not be there yet.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/') CreateFolderChain(config);
    else if (home && home[0] == '/') CreateFolderChain(std::string(home) + "/.config");
    // The entry is already in place by now, so a failure of either desktop tool still leaves the
    // result true.
    if (RunDesktopTool({"xdg-mime", "default", kAgentDesktopEntry, kAgentScheme}) != 0)
        UpdateLogPrintf("xdg-mime could not make %s the default for %s", kAgentDesktopEntry, kAgentScheme);
    RunDesktopTool({"update-desktop-database", folder});
    return true;
}

bool UnregisterAgent() {
    const std::string folder = AgentApplicationsFolder();
    if (folder.empty()) return false;
    const std::string entry = folder + "/" + kAgentDesktopEntry;
    // An entry that is already gone counts as removed, so a repeated call succeeds as well.
    return ::unlink(entry.c_str()) == 0 || errno == ENOENT;
}

// Returns 0 only when the new copy could not be made, verified or put in place; a failed
// registration is just logged and still gives 1.
int32_t CUpdateEngine::UpdateAgentControl() {
    std::string control, digest;
    m_list->GetAgentInfo(control, digest);
    UpdateLogPrintf("ocxfilepath=%s", control.c_str());
    UpdateLogPrintf("szOCXChecksum=%s", digest.c_str());
    if (control.empty()) {
        UpdateLogPrintf("the list names no agent; nothing to replace");
        return 1;
    }
    const std::string copy = RegisteredAgentPath();
    UpdateLogPrintf("local OCXFilePath=%s", copy.c_str());
    std::string have;
    // Even when the copy is current, the links and the entry are made again, which restores them
    // if they were deleted meanwhile. Hex digests may come in either case, so case is ignored.
    if (!copy.empty() && GetFileMD5(copy, have) && strcasecmp(have.c_str(), digest.c_str()) == 0) {
        UpdateLogPrintf("not need to update ocx file");
        LinkAgentLibraries(copy, control);
        const bool registered = RegisterActiveX(copy.c_str());
        UpdateLogPrintf("Activex 등록여부 : %s", registered ? "성공" : "실패");
        return 1;
    }
    // A running agent keeps its old file: the new one is renamed over the name.
    const std::string folder = copy.empty() ? copy : copy.substr(0, copy.rfind('/'));
    const std::string next = copy + ".new";
    std::string why;
    bool copied = !copy.empty() && CreateFolderChain(folder);
    if (copied) {
        ::unlink(next.c_str());
        int in = ::open(control.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        int out = in >= 0 ? ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        copied = in >= 0 && out >= 0;
        char buf[65536];
        // read gives 0 at the end of the file, which ends the loop; -1 or a short write clears
        // copied and ends it as a failure.
        for (ssize_t n; copied && (n = ::read(in, buf, sizeof buf)) != 0;)
            copied = n > 0 && ::write(out, buf, static_cast<size_t>(n)) == n;
        copied = copied && ::fsync(out) == 0;
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
    }
    if (!copied) {
        UpdateLogPrintf("fail copy ocx : %d", errno);
        ::unlink(next.c_str());
        return 0;
    }
    // The digest is taken from the file just written, not from the source, so it catches a damaged
    // copy as well as a wrong source.
    if (!GetFileMD5(next, have) || strcasecmp(have.c_str(), digest.c_str()) != 0) {
        UpdateLogPrintf("Invalid checksum: ocx");
        ::unlink(next.c_str());
        return 0;
    }
    // Executable only once its digest matched.
    if (::chmod(next.c_str(), 0755) != 0 || ::rename(next.c_str(), copy.c_str()) != 0) {
        UpdateLogPrintf("fail copy ocx : %d", errno);
        ::unlink(next.c_str());
        return 0;
    }
    LinkAgentLibraries(copy, control);
    const bool registered = RegisterActiveX(copy.c_str());
    UpdateLogPrintf("Activex 등록여부 : %s\n", registered ? "성공" : "실패");
    return 1;
}
