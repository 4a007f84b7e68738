// Second process for the IPC tests. Modes:
//   mutex <name> <hold-ms|released>    creates the mutex, prints "created" or "exists", holds it
//                                       for the time or until its input ends
//   send <class> <message> <param> <text>   prints the answer or "none"
//   block <name> <text>                 creates a shared block holding the text, releases the
//                                       semaphore <name> once and waits up to 5 s for it
//   listen <class> <ms>                 answers every request with its payload length + 1000
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/clock.h"
#include "platform/ipc.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "mutex" && argc == 4) {
        platform::NamedMutex m;
        bool existed = false;
        bool created = m.Create(argv[2], &existed);
        std::printf("%s\n", created ? "created" : existed ? "exists" : "failed");
        std::fflush(stdout);
        if (std::strcmp(argv[3], "released") == 0) {
            char c;
            while (::read(0, &c, 1) > 0) {
            }
        } else {
            platform::SleepMs(std::atoi(argv[3]));
        }
        return 0;
    }
    if (mode == "send" && argc == 6) {
        platform::ChannelMessage msg;
        msg.message = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        msg.param = std::strtoull(argv[4], nullptr, 10);
        msg.data.assign(argv[5], argv[5] + std::strlen(argv[5]));
        auto r = platform::MessageChannel::Send(argv[2], msg, 3000);
        if (r) std::printf("%lld\n", static_cast<long long>(*r));
        else std::printf("none\n");
        return 0;
    }
    if (mode == "block" && argc == 4) {
        platform::SharedBlock block;
        size_t len = std::strlen(argv[3]);
        if (!block.Create(argv[2], len + 1)) return 3;
        std::memcpy(block.Data(), argv[3], len);
        platform::NamedSemaphore sem;
        if (!sem.Create(argv[2], 0)) return 4;
        sem.Release();
        std::printf("ready\n");
        std::fflush(stdout);
        // The reader takes the count back once it read the block.
        platform::SleepMs(300);
        platform::SharedBlock::Unlink(argv[2]);
        platform::NamedSemaphore::Unlink(argv[2]);
        return 0;
    }
    if (mode == "listen" && argc == 4) {
        platform::MessageChannel channel;
        if (!channel.Listen(argv[2], [](const platform::ChannelMessage& m) {
                return static_cast<int64_t>(1000 + m.data.size());
            })) {
            std::printf("failed\n");
            return 5;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        platform::SleepMs(std::atoi(argv[3]));
        return 0;
    }
    return 2;
}
