/*
 * Runs an nginx process for the length of a test. The constructor makes one temporary folder and
 * calls StartOnce up to three times. Each call picks a port, fills the config template, forks
 * nginx and waits until the port accepts a connection or the child exits. m_pid carries the state:
 * it is above zero only while there is a child to stop and reap, and both StartOnce and Stop set
 * it back to -1 once that child is gone.
 */
#include "testing/testweb/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/nginx_template.h"

namespace testweb {

namespace {

// A file that cannot be opened reads as an empty string, so ErrorLog works before either log
// exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search goes on behind the inserted text, so a value containing its own marker is not
// expanded again. The marker must not be empty, since an empty one would match forever.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Temp paths of the modules this nginx was built with; a directive of a module that
// is compiled out would stop the config from loading.
std::string TempPathLines(const std::string& nginx, const std::string& dir) {
    const std::string build = kvrfixture::RunProgram({nginx, "-V"}).output;
    std::string lines = "    client_body_temp_path " + dir + "/client_body;\n";
    for (const char* m : {"proxy", "fastcgi", "uwsgi", "scgi"}) {
        // For "uwsgi" this looks for --without-http_uwsgi_module among the configure arguments
        // that -V prints.
        if (build.find(std::string("--without-http_") + m + "_module") != std::string::npos)
            continue;
        lines += std::string("    ") + m + "_temp_path " + dir + "/" + m + ";\n";
    }
    return lines;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, and getsockname then reads which one it
// was.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free loopback port");
    }
    // The port has to be released here, or nginx could not bind it.
    close(fd);
    return ntohs(addr.sin_port);
}

bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

NginxServer::NginxServer(NginxOptions options) : m_options(std::move(options)) {
    // Checked before the temporary folder is made, so a bad root throws with nothing to undo.
    if (m_options.root.empty() || m_options.root[0] != '/')
        throw std::invalid_argument("nginx root must be an absolute folder");
    m_dir = std::make_unique<kvrfixture::TempDir>();
    // Another process may take the port between the probe and nginx's bind: retry.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (StartOnce()) return;
    // A constructor that throws does not run ~NginxServer, so every StartOnce that returns false
    // must already have reaped its child.
    std::string log = ErrorLog();
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() { Stop(); }

const std::string& NginxServer::folder() const { return m_dir->path(); }

std::string NginxServer::ErrorLog() const {
    return ReadFile(m_dir->path() + "/error.log") + ReadFile(m_dir->path() + "/stderr.log");
}

std::string NginxServer::Url(const std::string& path) const {
    return std::string(m_options.untrusted_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/" +
           path;
}

// One attempt with a fresh port in the shared folder. It returns true with nginx accepting
// connections, or false with no child left; it throws only before a child exists.
bool NginxServer::StartOnce() {
    const std::string dir = m_dir->path();
    m_port = FreeLoopbackPort();
    std::string conf = kNginxTemplate;
    ReplaceAll(conf, "@TEMP_PATHS@", TempPathLines(m_options.nginx, dir));
    // Turning ranges off wins over max_ranges. With ranges on, 5 gives "max_ranges 5;", while 0 or
    // the default -1 removes the marker and leaves nginx to its own default.
    ReplaceAll(conf, "@MAX_RANGES@",
               !m_options.ranges          ? "        max_ranges 0;"
               : m_options.max_ranges > 0 ? "        max_ranges " + std::to_string(m_options.max_ranges) + ";"
                                          : std::string());
    ReplaceAll(
        conf, "@LIMIT_RATE@",
        m_options.limit_rate.empty() ? "" : "        limit_rate " + m_options.limit_rate + ";");
    std::string tls;
    if (m_options.untrusted_tls) {
        const std::string cert = dir + "/server.crt", key = dir + "/server.key";
        // The folder outlives the attempt, so a retry finds the certificate of the first one and
        // does not run openssl again.
        if (access(cert.c_str(), R_OK) != 0) {
            // -nodes leaves the key unencrypted, so nginx can load it without a passphrase.
            const kvrfixture::ProgramResult made = kvrfixture::RunProgram(
                {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-keyout", key, "-out", cert});
            if (made.exit_code != 0) throw std::runtime_error("openssl could not make a certificate: " + made.output);
        }
        tls = "        ssl_certificate " + cert + ";\n        ssl_certificate_key " + key + ";\n";
    }
    ReplaceAll(conf, "@TLS_LISTEN@", m_options.untrusted_tls ? " ssl" : "");
    ReplaceAll(conf, "@TLS@", tls);
    ReplaceAll(conf, "@LOCATIONS@", m_options.locations);
    ReplaceAll(conf, "@PORT@", std::to_string(m_port));
    ReplaceAll(conf, "@ROOT@", m_options.root);
    ReplaceAll(conf, "@DIR@", dir);
    const std::string conf_path = dir + "/nginx.conf";
    {
        // The inner block closes the stream, which flushes the config before nginx is started to
        // read it.
        std::ofstream out(conf_path, std::ios::trunc);
        out << conf;
        if (!out) throw std::runtime_error("cannot write " + conf_path);
    }

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    const std::string err_path = dir + "/stderr.log";
    std::vector<std::string> argv_s = {m_options.nginx, "-p", dir + "/",         "-c",
                                       conf_path,       "-e", dir + "/error.log"};
    // These pointers lead into the strings of argv_s, which must stay unchanged until execv; the
    // closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Die with the test process even when it crashes, so no server is left behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come. The child
        // then has another parent, notices it here and leaves.
        if (getppid() != parent) _exit(127);
        int null_fd = open("/dev/null", O_RDONLY);
        // Appending keeps the output of earlier attempts, so the error thrown after the last one
        // shows them all.
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (err_fd >= 0) {
            dup2(err_fd, 1);
            dup2(err_fd, 2);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the parent sees a child that ended.
        _exit(127);
    }
    m_pid = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {  // exited: port taken or bad config
            // The child is reaped, so its pid may be given to another process; forgetting it keeps
            // Stop from signalling that one.
            m_pid = -1;
            return false;
        }
        if (CanConnect(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running but not accepting after ten seconds: it is ended here so that the next attempt
    // does not start beside it.
    Stop();
    return false;
}

void NginxServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (true) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        // A result of 0 means the child still runs. An error other than an interrupted call means
        // there is no child left to wait for.
        if (r == m_pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it also reaps the child, which
            // would otherwise stay a zombie.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

}  // namespace testweb
