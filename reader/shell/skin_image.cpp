#include "reader/shell/skin_image.h"

#include <strings.h>

#include "reader/common/reader_utils.h"

void CSkinImage::Configure(SettingSource setting, Loader loader) {
    m_setting = std::move(setting);
    m_loader = std::move(loader);
}

std::shared_ptr<gfx::Image> CSkinImage::LoadFor(const std::string& name) {
    std::string path = GetBackgroundFilePath(name);
    if (path == kNoBg || path == kNotExist) return nullptr;
    if (path == kDefaultBg) path = ImageResourcePath(kDefaultBackgroundResource, "JPEG");
    if (path.empty() || !m_loader) return nullptr;
    return m_loader(path);
}

void CSkinImage::LoadBackground() {
    m_pictureName = m_setting ? m_setting() : std::string();
    m_picture = LoadFor(m_pictureName);
    m_loaded = true;
}

const gfx::Image* CSkinImage::GetBackgroundImage() {
    std::string current = m_setting ? m_setting() : std::string();
    if (m_loaded && current == m_pictureName && m_picture) return m_picture.get();
    m_picture.reset();
    m_pictureName = current;
    m_picture = LoadFor(current);
    m_loaded = true;
    return m_picture.get();
}

void CSkinImage::FreeImage() {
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
    if (!m_title.empty() && !m_titlePath.empty() && m_titlePath.size() == path.size() &&
        strcasecmp(m_titlePath.c_str(), path.c_str()) == 0)
        return m_title;
    return path;
}
