/*
 * Keeps one background picture in step with a setting that is read again at each request, and one
 * title remembered for a path. The picture comes from a worker started ahead or from a load on the
 * caller's thread. Configure must come first, since without a loader nothing is read. The worker
 * uses its own copies and a promise, so the members stay with the calling thread.
 */
#include "reader/shell/app/skin_image.h"

#include <strings.h>

#include <chrono>
#include <thread>

#include "reader/common/reader_utils.h"

void CSkinImage::Configure(SettingSource setting, Loader loader) {
    m_setting = std::move(setting);
    m_loader = std::move(loader);
}

std::string CSkinImage::PathFor(const std::string& name) {
    std::string path = GetBackgroundFilePath(name);
    // An empty path means no picture; both callers test for it before using the loader.
    if (path == kNoBg || path == kNotExist) return {};
    if (path == kDefaultBg) path = ImageResourcePath(kDefaultBackgroundResource, "JPEG");
    return path;
}

std::shared_ptr<gfx::Image> CSkinImage::LoadFor(const std::string& name) {
    const std::string path = PathFor(name);
    if (path.empty() || !m_loader) return nullptr;
    return m_loader(path);
}

void CSkinImage::LoadBackgroundAhead() {
    // Joins an earlier worker first: assigning over a joinable std::thread would end the program.
    FreeImage();
    m_aheadName = m_setting ? m_setting() : std::string();
    // The path is looked up here, on the caller's thread; only the reading goes to the worker.
    const std::string path = PathFor(m_aheadName);
    if (path.empty() || !m_loader) {
        m_ahead = {};
        return;
    }
    std::promise<std::shared_ptr<gfx::Image>> read;
    m_ahead = read.get_future().share();
    m_aheadThread = std::thread([loader = m_loader, path, read = std::move(read)]() mutable {
        std::shared_ptr<gfx::Image> picture;
        // An exception leaving the thread would end the program; caught, it becomes a null
        // picture.
        try {
            picture = loader(path);
        } catch (...) {
        }
        read.set_value(std::move(picture));
    });
}

void CSkinImage::LoadBackground() {
    m_pictureName = m_setting ? m_setting() : std::string();
    m_picture = LoadFor(m_pictureName);
    m_loaded = true;
}

const gfx::Image* CSkinImage::GetBackgroundImage() {
    std::string current = m_setting ? m_setting() : std::string();
    // A null picture does not count as held, so a failed load is tried again at the next call.
    if (m_loaded && current == m_pictureName && m_picture) return m_picture.get();
    if (m_ahead.valid()) {
        const bool ready = m_ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ready && current == m_aheadName) {
            m_picture = m_ahead.get();
            m_pictureName = current;
            m_loaded = true;
            m_ahead = {};
            return m_picture.get();
        }
        // A read still running for the current name is kept: a later call can take it if the load
        // below gives null.
        if (ready || current != m_aheadName) m_ahead = {};
    }
    m_picture.reset();
    m_pictureName = current;
    m_picture = LoadFor(current);
    m_loaded = true;
    return m_picture.get();
}

void CSkinImage::FreeImage() {
    // A read still running ends before the loader it uses can go.
    if (m_aheadThread.joinable()) m_aheadThread.join();
    m_ahead = {};
    m_picture.reset();
    m_loaded = false;
}

void CSkinImage::SetOpenTitle(const std::string& path, const std::string& title) {
    m_titlePath = path;
    m_title = title;
}

void CSkinImage::ClearOpenTitle() {
    m_titlePath.clear();
    m_title.clear();
}

std::string CSkinImage::GetOpenTitle(const std::string& path) const {
    // Case is ignored: a title set for "/a/B" also answers "/a/b"; other paths come back
    // unchanged.
    if (!m_title.empty() && !m_titlePath.empty() && m_titlePath.size() == path.size() &&
        strcasecmp(m_titlePath.c_str(), path.c_str()) == 0)
        return m_title;
    return path;
}
