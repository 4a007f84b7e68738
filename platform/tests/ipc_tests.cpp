/*
 * Exercises the named mutex, message channel, shared block and semaphore between real processes.
 * Most tests start the helper program through Peer, wait for the line it prints once it is set up,
 * and only then look at the shared object from this side. Others fork directly, where a probe
 * might hang or a different user is needed. Names are visible across processes, so the tests
 * depend on objects disappearing when closed, when their process ends or when they are unlinked.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/tests/other_user.h"

namespace {

// Without the variable the helper is looked for in the current folder.
std::string PeerPath() {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    return std::string(bin ? bin : ".") + "/ipc_peer";
}

// A running helper process with its standard input and output. A peer told to hold "until
// released" keeps what it holds until Release() closes its input.
struct Peer {
    // -1 means no child is running or it has already been waited for.
    pid_t pid = -1;
    // Read end of the child's standard output.
    FILE* out = nullptr;
    // Write end of the child's standard input, -1 once closed.
    int in = -1;
    // Makes both pipes, forks and runs the helper with the given arguments. If a pipe can't be
    // made, the fields keep their defaults and Line() gives an empty string.
    explicit Peer(std::vector<std::string> args) {
        int fds[2], input[2];
        // Close-on-exec, so one peer never holds another's input open.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        if (pipe2(input, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            // The copies made by dup2 don't carry close-on-exec, so descriptors 0 and 1 stay open
            // in the helper while the originals go.
            dup2(fds[1], 1);
            dup2(input[0], 0);
            close(fds[0]);
            close(fds[1]);
            close(input[0]);
            close(input[1]);
            std::vector<char*> argv;
            std::string exe = PeerPath();
            // The array only points into exe and args, which have to live until execv has replaced
            // the process.
            argv.push_back(exe.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails; the forked copy must not go on running the tests.
            _exit(127);
        }
        // With this copy of the write end closed, reading gets an end of file when the child exits
        // instead of waiting forever.
        close(fds[1]);
        close(input[0]);
        in = input[1];
        out = fdopen(fds[0], "r");
    }
    // Blocks until the helper has printed a line, which makes it the signal that the helper is set
    // up. An ended helper gives an empty string.
    std::string Line() {
        char buf[256] = {};
        if (!out || !fgets(buf, sizeof buf, out)) return "";
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Closing the pipe is the message: the helper's read returns 0. Calling it again does nothing.
    void Release() {
        if (in >= 0) close(in);
        in = -1;
    }
    // Closes the input first, since a helper holding until released would otherwise never exit and
    // waitpid would never return. Gives the exit code, or -1 if a signal ended the child.
    int Wait() {
        Release();
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits for a child nobody waited for, so none outlives its test; this can take as long as the
    // helper's own sleep.
    ~Peer() {
        if (pid > 0) Wait();
        Release();
        if (out) fclose(out);
    }
};

TEST(NamedMutex, SecondCreateSeesTheFirstAndItVanishesWithItsProcess) {
    const std::string name = "Palimorine_Flatleaf";
    EXPECT_FALSE(platform::NamedMutex::Exists(name));
    {
        Peer holder({"mutex", name, "400"});
        ASSERT_EQ(holder.Line(), "created");
        EXPECT_TRUE(platform::NamedMutex::Exists(name));
        platform::NamedMutex mine;
        bool existed = false;
        // The failed Create also has to report why: the name is taken, not some other error.
        EXPECT_FALSE(mine.Create(name, &existed));
        EXPECT_TRUE(existed);
        // Closing the input doesn't shorten a timed hold, so this returns after the 400 ms are
        // over.
        EXPECT_EQ(holder.Wait(), 0);
    }
    EXPECT_FALSE(platform::NamedMutex::Exists(name));  // the holder ended: the mutex is gone
    platform::NamedMutex mine;
    EXPECT_TRUE(mine.Create(name));
    mine.Close();
    EXPECT_FALSE(platform::NamedMutex::Exists(name));
}

TEST(NamedMutex, ManyProbesOfAHeldMutexAnswerAtOnce) {
    // The holder never accepts: its queue fills with the first probe, and every later probe
    // must still answer "held" instead of waiting for room.
    const std::string name = "probe-held";
    platform::NamedMutex held;
    ASSERT_TRUE(held.Create(name));
    // The probes run in a child because a blocked one could not be stopped from within; the parent
    // can kill the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 100; ++i)
            if (!platform::NamedMutex::Exists(name)) _exit(1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    uint64_t until = platform::NowMs() + 10000;
    // WNOHANG makes waitpid return 0 while the child still runs, which leaves room to check the
    // deadline.
    while (waitpid(child, &status, WNOHANG) != child) {
        if (platform::NowMs() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "a probe blocked";
        }
        platform::SleepMs(10);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a probe did not see the held mutex";
    held.Close();
    EXPECT_FALSE(platform::NamedMutex::Exists(name));
}

TEST(NamedMutex, TwoProcessesStartedAtOnceGetOneMutex) {
    // The outcome depends on timing, so it is tried several times, with a new name each round.
    for (int round = 0; round < 5; ++round) {
        std::string name = "race" + std::to_string(round);
        // Both hold what they got until both have answered, however slowly either started.
        Peer a({"mutex", name, "released"});
        Peer b({"mutex", name, "released"});
        std::string ra = a.Line(), rb = b.Line();
        EXPECT_TRUE((ra == "created" && rb == "exists") || (ra == "exists" && rb == "created"))
            << ra << " / " << rb;
    }
}

TEST(NamedMutex, AnotherUserCanNeitherTakeNorBlockIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    const std::string name = "Palimorine_Flatleaf-other-user";
    const std::string path = platform::NamedMutex::LockPath(name);
    ASSERT_FALSE(path.empty());
    // Clears a lock file left by an earlier run, so the other user meets the name with no file in
    // place.
    unlink(path.c_str());
    // The child reports on ready once it has tried everything, and then waits on done until the
    // owner has tried too.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // The child must drop its own copy of this write end, or it would never see the end of
        // file that lets it go.
        close(done[1]);
        // The group changes first: after setuid the process no longer has the right to change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // Everything another user could try on the name: the program's own way, and the
        // lock file itself, made or opened.
        platform::NamedMutex mine;
        // The results are added as bits. Taking the mutex and locking its file would give 1 + 2 =
        // 3; opening the file without getting the lock adds 4.
        int got = mine.Create(name) ? 1 : 0;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct flock l {};
            // A read lock can be had even on a read-only descriptor, and it is enough to keep an
            // exclusive lock out. The zeroed start and length cover the whole file.
            l.l_type = F_RDLCK;
            got |= fcntl(fd, F_OFD_SETLK, &l) == 0 ? 2 : 4;
        }
        char c = 0;
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);  // holds whatever it got until the owner has tried
        _exit(got);
    }
    close(ready[1]);
    close(done[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    platform::NamedMutex owner;
    // Starts as true, so the check below shows that Create really set it.
    bool existed = true;
    EXPECT_TRUE(owner.Create(name, &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(platform::NamedMutex::Exists(name));
    // Ends the child's read with an end of file, and the child exits with its result.
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 took the mutex, 2 locked its file, 4 opened it";
    close(ready[0]);
}

TEST(NamedMutex, NamesCarryUserAndNamespace) {
    std::string n = platform::IpcObjectName("Palimorine_Flatleaf");
    // A search backwards from position 0 can only match at the start, so this asks whether the
    // name begins with the prefix.
    EXPECT_EQ(n.rfind("Palimorine_Flatleaf-" + std::to_string(geteuid()), 0), 0u);
    const char* ns = std::getenv("QUORVANE_IPC_NAMESPACE");
    if (ns && *ns) {
        EXPECT_EQ(n.substr(n.size() - std::strlen(ns)), ns);
    }
}

TEST(MessageChannel, RequestIsAnsweredByTheHandler) {
    std::atomic<int> calls {0};
    platform::ChannelMessage seen;
    platform::MessageChannel channel;
    ASSERT_TRUE(channel.Listen("QuorvaneReader__", [&](const platform::ChannelMessage& m) {
        seen = m;
        ++calls;
        // The negative answer checks that the sign survives the way back to the sender.
        return m.param == 2313 ? int64_t {1} : int64_t {-7};
    }));
    struct stat st {};
    ASSERT_EQ(stat(platform::MessageChannel::SocketPath("QuorvaneReader__").c_str(), &st), 0);
    // No permission bit may be set for the group or for others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(platform::MessageChannel::Exists("QuorvaneReader__"));
    {
        Peer sender({"send", "QuorvaneReader__", "74", "2313", "x"});
        EXPECT_EQ(sender.Line(), "1");
    }
    {
        Peer sender({"send", "QuorvaneReader__", "74", "47993", "quorvanereader /page=3"});
        EXPECT_EQ(sender.Line(), "-7");
    }
    // Each sender printed its answer before this point, so the handler has finished with both
    // requests, and seen holds the second.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(seen.message, platform::kWmCopyData);
    EXPECT_EQ(seen.param, 47993u);
    EXPECT_EQ(std::string(seen.data.begin(), seen.data.end()), "quorvanereader /page=3");
    // A second listener under the same class is refused while the first lives.
    platform::MessageChannel second;
    EXPECT_FALSE(second.Listen("QuorvaneReader__", nullptr));
    channel.Close();
    EXPECT_FALSE(platform::MessageChannel::Exists("QuorvaneReader__"));
    Peer sender({"send", "QuorvaneReader__", "74", "2313", "x"});
    EXPECT_EQ(sender.Line(), "none");
}

TEST(MessageChannel, SenderReachesAListenerInAnotherProcess) {
    Peer listener({"listen", "OtherWindow", "2000"});
    ASSERT_EQ(listener.Line(), "listening");
    platform::ChannelMessage msg {1147, 0, {1, 2, 3}};
    auto r = platform::MessageChannel::Send("OtherWindow", msg, 2000);
    ASSERT_TRUE(r);
    // The helper answers 1000 plus the payload length, here 3 bytes.
    EXPECT_EQ(*r, 1003);
}

TEST(MessageChannel, SilentOrOversizedPeerDoesNotHangTheListener) {
    std::atomic<int> calls {0};
    platform::MessageChannel channel;
    ASSERT_TRUE(channel.Listen("Slow", [&](const platform::ChannelMessage&) {
        ++calls;
        return int64_t {5};
    }));
    std::string path = platform::MessageChannel::SocketPath("Slow");
    // Opens a bare connection that bypasses Send, so the test can break the protocol.
    auto connectRaw = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // Long test paths go through the folder's descriptor as the channel does.
        std::string dir = path.substr(0, path.rfind('/'));
        int dfd = open(dir.c_str(), O_PATH);
        std::string p = "/proc/self/fd/" + std::to_string(dfd) + path.substr(path.rfind('/'));
        std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
        int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The folder's descriptor is needed only while connect resolves the path.
        close(dfd);
        EXPECT_EQ(r, 0);
        return fd;
    };
    int silent = connectRaw();  // connects and says nothing
    int big = connectRaw();
    // Message number in 4 bytes, parameter in 8 and payload length in 4, lowest byte first. The
    // length reads 0x7FFFFFFF, about 2 GB, and no payload follows.
    uint8_t head[16] = {74, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(write(big, head, sizeof head), 16);
    platform::ChannelMessage msg {74, 2313, {}};
    auto r = platform::MessageChannel::Send("Slow", msg, 8000);  // served after the two
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 5);
    // Only the proper request reached the handler; neither raw connection did.
    EXPECT_EQ(calls.load(), 1);
    char c;
    EXPECT_LE(read(big, &c, 1), 0);  // closed without an answer
    close(silent);
    close(big);
}

// Sends one framed request over a raw connection; 0 when answered, 1 when the listener closed
// it unanswered, 2 when no connection was made, 3 on a time-out. System calls only (it runs
// in a forked child).
int RawRequest(const sockaddr_un& addr, const uint8_t* frame, size_t size) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 2;
    // MSG_NOSIGNAL turns a connection closed by the listener into an error return; otherwise
    // SIGPIPE would end the process.
    if (send(fd, frame, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        close(fd);
        return 1;  // already closed by the listener
    }
    pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
        close(fd);
        return 3;
    }
    uint8_t reply[8];
    // A full answer is 8 bytes, the size of the handler's int64_t; an end of file or a shorter
    // read counts as unanswered.
    const ssize_t n = read(fd, reply, sizeof reply);
    close(fd);
    return n == static_cast<ssize_t>(sizeof reply) ? 0 : 1;
}

TEST(MessageChannel, AnotherUsersRequestIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user here";
    std::atomic<int> calls {0};
    platform::MessageChannel channel;
    ASSERT_TRUE(channel.Listen("QuorvaneReader__", [&](const platform::ChannelMessage&) {
        ++calls;
        return int64_t {1};
    }));
    const std::string path = platform::MessageChannel::SocketPath("QuorvaneReader__");
    const std::string dir = path.substr(0, path.rfind('/'));
    // The folder and socket are opened to everybody for this test, so the only thing that
    // stands between the other user and the handler is the channel's own peer check. The
    // socket is reached through the folder's descriptor, whatever lies above it.
    const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string viaFd = "/proc/self/fd/" + std::to_string(dfd) + path.substr(path.rfind('/'));
    // Strictly smaller, so at least one zero byte of the cleared address remains after the copy to
    // end the path.
    ASSERT_LT(viaFd.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, viaFd.c_str(), viaFd.size());
    // Same layout as a real request: message 74, parameter 0x0909 = 2313, length 1 and the payload
    // x.
    const uint8_t frame[17] = {74, 0, 0, 0, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'};
    struct stat before {};
    ASSERT_EQ(stat(dir.c_str(), &before), 0);
    // 0711 lets others pass through the folder without listing it, and connecting needs write
    // permission on the socket.
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    // The same request from this user is answered: the raw request itself is sound.
    EXPECT_EQ(RawRequest(addr, frame, sizeof frame), 0);
    EXPECT_EQ(calls.load(), 1);
    // The forked process inherits dfd under the same number, so the path through /proc/self/fd
    // works there too.
    const int other = platform_test::RunUnprivileged([&] { return RawRequest(addr, frame, sizeof frame); });
    EXPECT_EQ(other, 1) << "0: answered, 2: not connected, 3: timed out";
    // Leaves time for a late handler call to show up in the count.
    platform::SleepMs(200);
    EXPECT_EQ(calls.load(), 1) << "another user's request reached the handler";

    // Puts the folder's own permissions back; the mask drops the file type bits that stat reports
    // along with them.
    chmod(dir.c_str(), before.st_mode & 07777);
    close(dfd);
}

TEST(SharedBlock, BlockAndSemaphorePassTextBetweenProcesses) {
    const std::string name = "eurlmf";
    Peer host({"block", name, "http://example.test/book.kvr"});
    ASSERT_EQ(host.Line(), "ready");
    platform::NamedSemaphore sem;
    // The helper removes both names 300 ms after printing ready, so the semaphore and the block
    // have to be opened within that time.
    ASSERT_TRUE(sem.Open(name));
    EXPECT_TRUE(sem.Wait(1000));
    EXPECT_FALSE(sem.Wait(0));  // released once only
    platform::SharedBlock block;
    ASSERT_TRUE(block.Open(name));
    // The text has 28 characters and the helper asks for one byte more.
    ASSERT_GE(block.Size(), 29u);
    // The helper copies the text without a terminator, so the string ends here at the last byte,
    // which it left unwritten.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data())),
              "http://example.test/book.kvr");
    bool existed = false;
    platform::NamedSemaphore again;
    // Unlike a block, a semaphore that exists is opened by Create, which succeeds and reports it.
    ASSERT_TRUE(again.Create(name, 0, &existed));
    EXPECT_TRUE(existed);
    // The helper exits after unlinking, so from here on the names must be gone, although this
    // process still has both objects open.
    EXPECT_EQ(host.Wait(), 0);
    platform::SharedBlock gone;
    EXPECT_FALSE(gone.Open(name));
    platform::NamedSemaphore goneSem;
    EXPECT_FALSE(goneSem.Open(name));
}

TEST(SharedBlock, CreateRefusesAnExistingBlock) {
    platform::SharedBlock a, b;
    ASSERT_TRUE(a.Create("Palimorine_MF", 65536));
    EXPECT_EQ(a.Size(), 65536u);
    // Refused even though the smaller size would fit into the existing block.
    EXPECT_FALSE(b.Create("Palimorine_MF", 16));
    platform::SharedBlock::Unlink("Palimorine_MF");
}

}  // namespace
