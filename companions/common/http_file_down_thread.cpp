#include "companions/common/http_file_down_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "companions/common/companion_utils.h"
#include "net/stream_get.h"
#include "res/text_format.h"

namespace {

std::mutex g_boxMutex;
DownloadMessageBox g_box;

// What the system says when an address cannot be opened: a string of the launcher's and the
// agent's language libraries.
constexpr int kStrPathNotFound = 61590;
std::string PathNotFound() { return res::TextOr(kStrPathNotFound, "The system cannot find the path specified."); }

std::string ErrorText(int error) {
    std::string text = std::strerror(error);
    if (text.size() > 255) text.resize(255);
    return text;
}

}  // namespace

void SetDownloadMessageBox(DownloadMessageBox box) {
    std::lock_guard lock(g_boxMutex);
    g_box = std::move(box);
}

std::string SystemTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (folder.size() > 260) return std::string();
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::shared_ptr<CHttpFileDownThread> CHttpFileDownThread::Create(Kind kind) {
    return std::shared_ptr<CHttpFileDownThread>(new CHttpFileDownThread(kind));
}

CHttpFileDownThread::~CHttpFileDownThread() {
    if (m_fd >= 0) ::close(m_fd);
}

void CHttpFileDownThread::SetTempFolder(const std::string& folder) {
    m_strTempFolder = folder;
    if (!m_strTempFolder.empty() && m_strTempFolder.back() != '/') m_strTempFolder += '/';
    m_tempFixed = true;
}

std::string CHttpFileDownThread::SetURL(const std::string& primary, const std::string& fallback, int firstChoice) {
    if (!m_tempFixed && (m_kind == Kind::Agent || m_strTempFolder.empty())) {
        std::string folder = SystemTempFolder();
        if (folder.empty()) return std::string();
        m_strTempFolder = folder;
    }
    if (m_strTempFolder.empty()) return std::string();
    m_strURL = primary;
    m_strFallbackURL = fallback;
    m_nFirstChoice = firstChoice;
    const size_t slash = primary.rfind('/');
    const std::string listed = slash == std::string::npos ? primary : primary.substr(slash + 1);
    // The lists and the addresses name programs as the other system does; the file takes the
    // name it has here.
    const std::string mapped = ProgramFileName(listed);
    m_strLocalPath = m_strTempFolder + (mapped.empty() ? listed : mapped);
    return m_strLocalPath;
}

std::string CHttpFileDownThread::SetURL(const std::string& url) { return SetURL(url, std::string(), 0); }

void CHttpFileDownThread::Resume() {
    std::thread([self = shared_from_this()] { self->Run(); }).detach();
}

void CHttpFileDownThread::Report(unsigned message, int code) {
    std::shared_ptr<CHttpFileDownThread> self = shared_from_this();
    const DownloadOwnerHandle owner = m_owner;
    platform::UiCallSync([owner, self, message, code] {
        owner.With([&](IDownloadOwner& o) { o.OnDownloadReport(*self, message, code); });
    });
}

void CHttpFileDownThread::ShowMessage(const std::string& text) {
    DownloadMessageBox box;
    {
        std::lock_guard lock(g_boxMutex);
        box = g_box;
    }
    if (!box) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (!platform::UiCallSync([box, text] { box(text); })) box(text);
}

bool CHttpFileDownThread::Write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_writeError = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

CHttpFileDownThread::Attempt CHttpFileDownThread::Fetch(const std::string& url) {
    net::StreamRequest request;
    request.url = url;
    // Always from the server, never from a cache on the way.
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.userAgent = program_invocation_short_name;
    request.timeouts = m_timeouts;
    request.abort = [this] { return m_nCancel.load() != 0; };
    int createError = 0;
    request.acceptStatus = [](long status) { return status == 200; };
    request.acceptHead = [&](const net::AnswerHead& head) {
        if (m_kind == Kind::Launcher) {
            // Read as a 32-byte field would hold it.
            const std::string length = head.contentLength.substr(0, 31);
            m_dwTotal = static_cast<uint32_t>(std::atol(length.c_str()));
        }
        m_fd = ::open(m_strLocalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            createError = errno;
            return false;
        }
        m_started = true;
        Report(WM_DOWNLOAD_STARTED, 0);
        return true;
    };
    // Larger pieces from the transfer mean fewer calls; the blocks below stay 512 bytes.
    request.bufferSize = 64 * 1024;
    request.sink = [this](const uint8_t* data, size_t size) {
        // The server's bytes in blocks of 512; none is written once the owner cancelled. The
        // blocks a piece holds before a cancel go to the file in one write.
        size_t accepted = 0;
        bool cancelled = false;
        while (accepted < size) {
            if (m_nCancel.load()) {
                cancelled = true;
                break;
            }
            accepted += std::min(kBlockSize, size - accepted);
        }
        if (accepted > 0) {
            if (!Write(data, accepted)) return false;
            m_dwReceived += static_cast<uint32_t>(accepted);
        }
        return !cancelled;
    };

    const net::StreamResult result = net::StreamGet(request);
    auto closeFile = [this] {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    };
    if (createError) {
        ShowMessage("Error1:" + ErrorText(createError));
        m_nStatus = kDownloadCannotCreate;
        Report(WM_DOWNLOAD_FAILED, kDownloadCannotCreate);
        return Attempt::kFailed;
    }
    if (result.end == net::StreamEnd::kComplete && m_started) {
        closeFile();
        m_nDone = 1;
        Report(WM_DOWNLOAD_FINISHED, 0);
        return Attempt::kDone;
    }
    if (m_nCancel.load()) {
        // A block that had arrived is dropped; what was written stays.
        closeFile();
        m_nStatus = kDownloadCancelled;
        Report(WM_DOWNLOAD_FAILED, kDownloadCancelled);
        return Attempt::kFailed;
    }
    if (!m_started) {
        if (result.end == net::StreamEnd::kRefused) return Attempt::kBadStatus;
        // A server that answered with something other than an HTTP status line; else the
        // address could not be opened (no connection, no answer in time, a reset).
        const bool garbled = result.connects > 0 && result.status == 0 &&
                             (result.error.find("HTTP") != std::string::npos ||
                              result.error.find("eird server reply") != std::string::npos);
        return garbled ? Attempt::kNoStatus : Attempt::kNotOpened;
    }
    // The transfer broke after it had begun: the server's fault or the disk's.
    closeFile();
    ShowMessage("Error2:" + (m_writeError ? ErrorText(m_writeError) : result.error));
    Report(WM_DOWNLOAD_FAILED, m_nStatus.load());
    return Attempt::kFailed;
}

int CHttpFileDownThread::Run() {
    m_nStatus = 0;
    m_dwTotal = 0;
    m_dwReceived = 0;
    m_nDone = 0;
    if (m_strURL.empty()) {
        m_nStatus = kDownloadNoAddress;
        Report(WM_DOWNLOAD_FAILED, kDownloadNoAddress);
        return -1;
    }
    if (m_kind == Kind::Agent) {
        // The agent learns the size from a request of its own.
        const net::SizeResult size =
            net::QueryContentLength(m_strURL, program_invocation_short_name, m_timeouts,
                                    [this] { return m_nCancel.load() != 0; });
        m_dwTotal = size.size > 0 ? static_cast<uint32_t>(size.size) : 0u;
        Attempt attempt = Fetch(m_strURL);
        if (attempt == Attempt::kDone) return 0;
        if (attempt == Attempt::kFailed) return -1;
        const int code = attempt == Attempt::kNotOpened ? kDownloadCannotOpen
                         : attempt == Attempt::kNoStatus ? kDownloadNoStatus
                                                         : kDownloadBadStatus;
        if (code == kDownloadCannotOpen) ShowMessage("Error1:" + PathNotFound());
        m_nStatus = code;
        Report(WM_DOWNLOAD_FAILED, code);
        return -1;
    }
    if (m_nFirstChoice == 0) {
        const Attempt first = Fetch(m_strURL);
        if (first == Attempt::kDone) return 0;
        if (first == Attempt::kFailed) return -1;
        // Not opened, no status or not 200: the fallback address is tried.
    }
    const Attempt second =
        m_strFallbackURL.empty() ? Attempt::kNotOpened : Fetch(m_strFallbackURL);
    if (second == Attempt::kDone) return 0;
    if (second == Attempt::kFailed) return -1;
    int code = kDownloadBadStatus;
    if (second == Attempt::kNotOpened) {
        ShowMessage("Error1:" + PathNotFound());
        code = kDownloadCannotOpen;
    } else if (second == Attempt::kNoStatus) {
        code = kDownloadNoStatus;
    }
    m_nStatus = code;
    Report(WM_DOWNLOAD_FAILED, code);
    return -1;
}
