#pragma once
// The language library's small pictures (buttons, caption strip, bars), read on a worker while
// the frame is built: the start's windows take each one ready instead of reading it on the UI
// thread. Each ask gets its own copy; a caller that finds none reads the file itself.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gfx/image.h"

class CPicturesAhead {
public:
    // Turns a picture file path into a picture (null when it cannot be read).
    using Loader = std::function<std::shared_ptr<gfx::Image>(const std::string& path)>;

    CPicturesAhead() = default;
    ~CPicturesAhead() { Stop(); }
    CPicturesAhead(const CPicturesAhead&) = delete;
    CPicturesAhead& operator=(const CPicturesAhead&) = delete;

    // Starts reading `paths`, in their order, on one worker (after a Stop of any earlier run).
    void Start(std::vector<std::string> paths, Loader loader);
    // A copy of the picture read ahead for `path`. Empty when the path is not in the run, is
    // unreadable, or the worker has not come to it (the worker then leaves it to the caller);
    // waits only for a picture the worker is reading at that moment.
    std::optional<std::shared_ptr<gfx::Image>> Take(const std::string& path);
    // Ends the worker (after the picture it is on) and drops every picture nobody took.
    void Stop();

    // How many asks were answered with a picture read ahead, and how many pictures the
    // callers read themselves because the worker had not come to them.
    size_t TakenReady() const;
    size_t LeftToCallers() const;

    // The names of the folder's PNG files, numbers in their order first.
    static std::vector<std::string> PngNamesIn(const std::string& folder);

private:
    enum class State { Queued, Reading, Done, Gone };
    struct Entry {
        std::string path;
        State state = State::Queued;
        std::shared_ptr<gfx::Image> picture;
    };
    void Run(Loader loader);

    mutable std::mutex m_lock;
    std::condition_variable m_read;
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
    bool m_stop = false;
    size_t m_takenReady = 0, m_leftToCallers = 0;
    std::thread m_worker;
};

// The pictures the reader's start reads ahead (one per program).
CPicturesAhead& StartPictures();
