/*
 * Draws into a framebuffer object made of one colour and one depth renderbuffer, living in a
 * context borrowed from another device. SetBufferSize builds the three objects and has to succeed
 * before BindTarget or ReadBack has anything of this device to work on. The stored width and
 * height describe the finished buffer and are 0 when there is none.
 */
#include "players/model3d/gl/offscreen_device.h"

#include <epoxy/gl.h>

#include <cstring>

#include "players/common/player_log.h"
#include "players/model3d/gl/gl_caps.h"

namespace model3d {

OffscreenDevice::OffscreenDevice(RenderDevice& context) : m_context(context) {}

OffscreenDevice::~OffscreenDevice() {
    // The object names belong to the borrowed context, so they are deleted only once it is
    // current.
    if (m_framebuffer && m_context.MakeCurrent()) ReleaseBuffers();
}

bool OffscreenDevice::QueryCaps(DeviceCaps& caps) {
    if (!m_context.MakeCurrent()) return false;
    return QueryGlCaps(caps);
}

void OffscreenDevice::ReleaseBuffers() {
    if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    if (m_colour) glDeleteRenderbuffers(1, &m_colour);
    if (m_depth) glDeleteRenderbuffers(1, &m_depth);
    // Zeroed names make a second call do nothing and keep SetBufferSize from taking its same-size
    // shortcut.
    m_framebuffer = m_colour = m_depth = 0;
    m_width = m_height = 0;
}

bool OffscreenDevice::SetBufferSize(int width, int height) {
    if (width <= 0 || height <= 0 || !m_context.MakeCurrent()) return false;
    if (m_framebuffer && width == m_width && height == m_height) return true;
    ReleaseBuffers();
    glGenFramebuffers(1, &m_framebuffer);
    glGenRenderbuffers(1, &m_colour);
    glGenRenderbuffers(1, &m_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Errors raised by refused storage are drained here, so a later glGetError does not report
    // them as its own.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!complete) {
        LogMessage("3D renderer: no offscreen buffer of %d x %d", width, height);
        ReleaseBuffers();
        return false;
    }
    // The size is recorded only for a complete framebuffer; after a failure Width and Height give
    // 0.
    m_width = width;
    m_height = height;
    return true;
}

void OffscreenDevice::BindTarget() { glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer); }

// Waits until GL has carried out the frame's commands; there is no swap.
void OffscreenDevice::Present() { glFinish(); }

gfx::Image OffscreenDevice::ReadBack() {
    if (!m_framebuffer || !m_context.MakeCurrent()) return {};
    auto created = gfx::Image::create_unfilled(m_width, m_height);
    if (!created) return {};
    gfx::Image image = std::move(created).value();
    std::vector<uint32_t> pixels(static_cast<size_t>(m_width) * m_height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Each pixel arrives as one 0xAARRGGBB word. With a height of 3, image row 0 is copied from
    // row 2 of what was read, and row 2 from row 0.
    glReadPixels(0, 0, m_width, m_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    // GL's rows run bottom-up.
    for (int y = 0; y < m_height; ++y)
        std::memcpy(image.row(y), pixels.data() + static_cast<size_t>(m_height - 1 - y) * m_width,
                    static_cast<size_t>(m_width) * 4);
    return image;
}

}  // namespace model3d
