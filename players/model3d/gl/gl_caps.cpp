/*
 * Fills a capability record from the GL version, profile and limits, once a context is known to
 * answer.
 */
#include "players/model3d/gl/gl_caps.h"

#include <epoxy/gl.h>

namespace model3d {

bool QueryGlCaps(DeviceCaps& caps) {
    caps = {};
    // Without a current context there is no version string.
    if (!glGetString(GL_VERSION)) return false;
    const int version = epoxy_gl_version();
    if (version <= 0) return false;
    // The version is ten times major plus minor: 46 gives 4 and 6.
    caps.major = version / 10;
    caps.minor = version % 10;
    // Profiles arrived with GL 3.2; older contexts reject this query.
    if (version >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        caps.coreProfile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    }
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    caps.maxViewportWidth = dims[0];
    caps.maxViewportHeight = dims[1];
    GLint texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    caps.maxTextureSize = texture;
    GLint subpixel = 0;
    glGetIntegerv(GL_SUBPIXEL_BITS, &subpixel);
    caps.subpixelBits = subpixel;
    // Each call clears one error flag, so repeat until none remains to mislead a later check.
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

}  // namespace model3d
