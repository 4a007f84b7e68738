#include "reader/ui/pictures_ahead.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>

void CPicturesAhead::Start(std::vector<std::string> paths, Loader loader) {
    Stop();
    std::lock_guard lock(m_lock);
    m_stop = false;
    m_takenReady = m_leftToCallers = 0;
    m_entries.clear();
    m_index.clear();
    m_entries.reserve(paths.size());
    for (std::string& path : paths) {
        if (!m_index.emplace(path, m_entries.size()).second) continue;
        m_entries.push_back(Entry{std::move(path), State::Queued, nullptr});
    }
    if (m_entries.empty() || !loader) return;
    m_worker = std::thread([this, loader = std::move(loader)] { Run(loader); });
}

void CPicturesAhead::Run(Loader loader) {
    std::unique_lock lock(m_lock);
    for (size_t next = 0; next < m_entries.size() && !m_stop; ++next) {
        Entry& e = m_entries[next];
        if (e.state != State::Queued) continue;  // a caller read it already
        e.state = State::Reading;
        const std::string path = e.path;
        lock.unlock();
        std::shared_ptr<gfx::Image> picture;
        try {
            picture = loader(path);
        } catch (...) {
        }
        lock.lock();
        m_entries[next].picture = std::move(picture);
        m_entries[next].state = State::Done;
        m_read.notify_all();
    }
}

std::optional<std::shared_ptr<gfx::Image>> CPicturesAhead::Take(const std::string& path) {
    std::unique_lock lock(m_lock);
    auto found = m_index.find(path);
    if (found == m_index.end()) return std::nullopt;
    Entry& e = m_entries[found->second];
    if (e.state == State::Queued) {
        // Not come to yet: the caller reads it now, and the worker passes it by.
        e.state = State::Gone;
        ++m_leftToCallers;
        return std::nullopt;
    }
    m_read.wait(lock, [&e] { return e.state != State::Reading; });
    // Unreadable here (the caller's own read says why), or passed by.
    if (e.state != State::Done || !e.picture) return std::nullopt;
    // Every window that asks owns its picture, as one read from the file.
    gfx::Result<gfx::Image> copy = e.picture->clone();
    if (!copy) return std::nullopt;
    ++m_takenReady;
    return std::make_shared<gfx::Image>(std::move(copy).value());
}

void CPicturesAhead::Stop() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard lock(m_lock);
    for (Entry& e : m_entries) {
        e.picture.reset();
        e.state = State::Gone;
    }
}

size_t CPicturesAhead::TakenReady() const {
    std::lock_guard lock(m_lock);
    return m_takenReady;
}

size_t CPicturesAhead::LeftToCallers() const {
    std::lock_guard lock(m_lock);
    return m_leftToCallers;
}

std::vector<std::string> CPicturesAhead::PngNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0) names.push_back(name);
    }
    closedir(dir);
    // By number where the names are numbers (the library's picture ids), so the worker goes
    // roughly in the order the windows ask.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const long x = std::strtol(a.c_str(), nullptr, 10), y = std::strtol(b.c_str(), nullptr, 10);
        return x != y ? x < y : a < b;
    });
    return names;
}

CPicturesAhead& StartPictures() {
    static CPicturesAhead pictures;
    return pictures;
}
