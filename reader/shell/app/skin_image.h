#pragma once
// The background skin picture for the views and the document container, reloaded only when
// the setting changes, and the (path, title) pair given by the TITLE command-line key.
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gfx/image.h"

class CSkinImage {
public:
    // Turns a picture file path into a picture (null when it cannot be read).
    using Loader = std::function<std::shared_ptr<gfx::Image>(const std::string& path)>;
    // The background name of the settings, read at each call.
    using SettingSource = std::function<std::string()>;

    CSkinImage() = default;
    ~CSkinImage() { FreeImage(); }
    void Configure(SettingSource setting, Loader loader);

    void LoadBackground();
    // Starts reading the current setting's picture on a worker, so the start's first paint
    // finds it read; GetBackgroundImage takes it once it is there and never waits for it
    // (while it is still being read, the call reads the picture itself).
    void LoadBackgroundAhead();
    // The picture being read ahead, for work that needs it off the UI thread; not valid when
    // nothing is read ahead.
    std::shared_future<std::shared_ptr<gfx::Image>> PictureAhead() const { return m_ahead; }
    // The picture for the current setting, or null. Owned by this object; the caller borrows
    // it for one paint.
    const gfx::Image* GetBackgroundImage();
    void FreeImage();

    void SetOpenTitle(const std::string& path, const std::string& title);
    void ClearOpenTitle();
    std::string GetOpenTitle(const std::string& path) const;

private:
    std::shared_ptr<gfx::Image> LoadFor(const std::string& name);
    std::string PathFor(const std::string& name);

    SettingSource m_setting;
    Loader m_loader;
    std::shared_ptr<gfx::Image> m_picture;
    std::string m_pictureName;
    bool m_loaded = false;
    std::shared_future<std::shared_ptr<gfx::Image>> m_ahead;
    std::string m_aheadName;
    std::thread m_aheadThread;
    std::string m_title;
    std::string m_titlePath;
};

// Id of the built-in background picture (a JPEG of the language library).
constexpr int kDefaultBackgroundResource = 1474;
