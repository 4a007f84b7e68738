/*
 * Draws a model scene and its flat overlay through whichever OpenGL context is current on the
 * calling thread. RestoreDeviceState comes first: it builds the two shader programs, uploads
 * pictures, meshes and textures, and sets the fixed render state that later draws rely on.
 * DrawScene then clears the target, skins each visible mesh on the CPU, refills its vertex buffers
 * and draws it; sprites and texts go on top through DrawQuad. GL objects are tracked by name in
 * the renderer's members, and ReleaseDeviceState must delete them while the context is still
 * current. Failures travel back as negative HResult values or as log lines.
 */
#include "players/model3d/gl/gl_scene_renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <malloc.h>

#include "gfx/image.h"
#include "players/model3d/viewer_font.h"
#include "players/common/player_log.h"
#include "players/model3d/gl/gl_caps.h"
#include "players/model3d/render_framework.h"

namespace model3d {
namespace {

// The scene's background, 0xFFCCC8B8.
constexpr float kClearRed = 204 / 255.0f, kClearGreen = 200 / 255.0f, kClearBlue = 184 / 255.0f;
// Ambient light 0x33333333.
constexpr float kAmbient = 0x33 / 255.0f;

// Positions and normals arrive in world space; mViewProj takes them to the clip space of a
// row-vector, left-handed projection with depth 0..1 (uploaded as it is, its rows become
// the columns GL multiplies by, which is the same product), and depth is then spread over
// GL's -w..w. lhtDir points towards the light.
const char* const kVertexSource = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 mViewProj;
uniform vec4 lhtDir;
uniform vec3 lightAmbient;
uniform vec4 matDiffuse;
uniform vec3 matAmbient;
uniform vec3 matEmissive;
out vec4 vColour;
out vec2 vUv;
void main() {
    vec4 p = mViewProj * vec4(aPosition, 1.0);
    p.z = 2.0 * p.z - p.w;
    gl_Position = p;
    float len = length(aNormal);
    vec3 n = len > 0.0 ? aNormal / len : vec3(0.0);
    float lit = max(0.0, dot(n, lhtDir.xyz));
    vec3 c = matEmissive + lightAmbient * matAmbient + matDiffuse.rgb * lit;
    vColour = vec4(clamp(c, 0.0, 1.0), clamp(matDiffuse.a, 0.0, 1.0));
    vUv = aUv;
}
)";

// The texel multiplies the lit colour, alpha included. With `textured` false the sampler plays no
// part, so a mesh without a texture can be drawn with texture 0 bound.
const char* const kFragmentSource = R"(#version 330 core
uniform sampler2D picture;
uniform bool textured;
in vec4 vColour;
in vec2 vUv;
out vec4 colour;
void main() {
    colour = textured ? vColour * texture(picture, vUv) : vColour;
}
)";

// The sprite: a unit quad stretched over the target rectangle (pixels, y down), filled with
// copies of the cell (texels: left, top, width, height) from its top-left corner on.
const char* const kSpriteVertexSource = R"(#version 330 core
layout(location = 0) in vec2 aCorner;
uniform vec4 target;
uniform vec2 viewport;
out vec2 vLocal;
void main() {
    vec2 p = target.xy + aCorner * target.zw;
    gl_Position = vec4(p.x / viewport.x * 2.0 - 1.0, 1.0 - p.y / viewport.y * 2.0, 0.0, 1.0);
    vLocal = aCorner * target.zw;
}
)";

// Fragments are shaded at pixel centres, so floor turns vLocal into a whole pixel offset and mod
// wraps it inside the cell. With cell (10, 20, 4, 4), the pixel at local (6.5, 0.5) gives offset
// (6, 0), wraps to (2, 0) and reads texel (12, 20). texelFetch bypasses filtering, so neighbouring
// cells of the atlas do not bleed in.
const char* const kSpriteFragmentSource = R"(#version 330 core
uniform sampler2D picture;
uniform vec4 cell;
uniform vec4 factor;
in vec2 vLocal;
out vec4 colour;
void main() {
    ivec2 texel = ivec2(cell.xy + mod(floor(vLocal), cell.zw));
    colour = texelFetch(picture, texel, 0) * factor;
}
)";

// Returns a shader the caller must delete, or 0 after deleting it here. `log` is written only on
// failure, so a caller can pass one string through several compiles and find the message of the
// one that failed.
GLuint Compile(GLenum kind, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[1024] = {};
        // The buffer starts zeroed and its last byte is held back, so the text stays terminated
        // even when GL cuts the message short.
        glGetShaderInfoLog(shader, sizeof buffer - 1, nullptr, buffer);
        log = buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The GL form of a row-vector matrix: the same sixteen floats, which GL reads by columns.
void UploadMatrix(GLint location, const Mat4& m) {
    // GL_FALSE matters here: asking GL to transpose would undo the switch from rows to columns and
    // break the product in the vertex shader.
    float values[16];
    std::memcpy(values, m.m.data(), sizeof values);
    glUniformMatrix4fv(location, 1, GL_FALSE, values);
}

// Reads until GL reports no error, because several error flags can be pending at once, and logs
// only the first. An error left behind by earlier calls is also reported under `where`, so each
// step that returns a status drains at its own end to keep the blame in the right place.
bool DrainErrors(const char* where) {
    bool failed = false;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (!failed) LogMessage("3D renderer: GL error 0x%04X while %s", e, where);
        failed = true;
    }
    return failed;
}

// Mesa's software renderer allocates its vertex stores and triangle bins afresh for every
// frame and frees them at its end. The C library hands such freed memory back to the kernel
// as soon as the top of the heap holds more than a little of it, and moves blocks beyond a
// threshold to mappings of their own, so every frame would fault its megabytes in again,
// page by page, at a cost far above the drawing itself. Once such a renderer draws, the
// process keeps that much freed memory for reuse instead (process-wide, set once; the
// memory stays with the process after the viewer closes, up to the trim threshold).
void KeepFreedMemoryForSoftwareRendering() {
    // The first call decides for the whole process, and it needs a current context because it asks
    // GL for the renderer's name. On other renderers the allocator keeps its settings.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (!renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe"))) return;
        constexpr int kMiB = 1 << 20;
        mallopt(M_MMAP_THRESHOLD, 32 * kMiB);  // the largest the library accepts
        mallopt(M_TRIM_THRESHOLD, 64 * kMiB);
        // Each growth of the heap asks the kernel for 16 MiB more than needed, so a frame's many
        // allocations lead to few such requests.
        mallopt(M_TOP_PAD, 16 * kMiB);
    });
}

}  // namespace

// Locations in the drawing program, valid only for the program they were queried from. GL ignores
// a uniform set at location -1, so sources given through SetProgramSources may leave some of these
// out.
struct GlSceneRenderer::Uniforms {
    GLint viewProj = -1, lightDir = -1, lightAmbient = -1, diffuse = -1, ambient = -1, emissive = -1;
    GLint picture = -1, textured = -1;
};

// The GL names that stand for one mesh, at the same index as in the scene's mesh list. The vertex
// array and buffers belong to this mesh alone, while `texture` is borrowed from m_textures and may
// be shared with other meshes, so it must not be deleted through here.
struct GlSceneRenderer::GpuMesh {
    GLuint vao = 0;
    GLuint positions = 0, normals = 0, uvs = 0, indices = 0;
    // The triangles of a frame that can colour a pixel, when some cannot (same size as indices).
    GLuint drawnIndices = 0;
    // Set at upload; DrawScene skips a mesh whose count is 0.
    GLsizei indexCount = 0;
    GLuint texture = 0;
};

// Only stores the shader sources and makes no GL call, so no context has to be current yet.
GlSceneRenderer::GlSceneRenderer() : m_vertexSource(kVertexSource), m_fragmentSource(kFragmentSource) {}

// Defined here because Uniforms and GpuMesh are complete types only in this file. It makes no GL
// call of its own, so ReleaseDeviceState has to run beforehand with the context current.
GlSceneRenderer::~GlSceneRenderer() = default;

// Takes effect at the next BuildProgram. A program already linked stays in use until
// ReleaseDeviceState clears it. New vertex sources must keep attribute locations 0, 1 and 2 for
// position, normal and texture coordinate, since UploadMesh binds those numbers.
void GlSceneRenderer::SetProgramSources(std::string vertex, std::string fragment) {
    m_vertexSource = std::move(vertex);
    m_fragmentSource = std::move(fragment);
}

// A linked program of the two sources; 0 (logged) when either does not compile or they do
// not link.
static GLuint LinkProgram(const char* what, const std::string& vertexSource, const std::string& fragmentSource) {
    std::string log;
    const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource, log);
    // The fragment shader is not tried after a failed vertex shader, so `log` still holds the
    // vertex message.
    const GLuint fragment = vertex ? Compile(GL_FRAGMENT_SHADER, fragmentSource, log) : 0;
    if (!vertex || !fragment) {
        if (vertex) glDeleteShader(vertex);
        LogMessage("3D renderer: the %s program does not compile: %s", what, log.c_str());
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here and go away with the program, so no one
    // has to keep their names.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char buffer[1024] = {};
        glGetProgramInfoLog(program, sizeof buffer - 1, nullptr, buffer);
        LogMessage("3D renderer: the %s program does not link: %s", what, buffer);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Sets m_program only once linking has succeeded, so after kProgramFailed a later call tries
// again. The heap tuning sits here because a context is known to be current and drawing is about
// to follow.
HResult GlSceneRenderer::BuildProgram() {
    const GLuint program = LinkProgram("drawing", m_vertexSource, m_fragmentSource);
    if (!program) return kProgramFailed;
    m_program = program;
    KeepFreedMemoryForSoftwareRendering();
    m_uniforms = std::make_unique<Uniforms>();
    m_uniforms->viewProj = glGetUniformLocation(program, "mViewProj");
    m_uniforms->lightDir = glGetUniformLocation(program, "lhtDir");
    m_uniforms->lightAmbient = glGetUniformLocation(program, "lightAmbient");
    m_uniforms->diffuse = glGetUniformLocation(program, "matDiffuse");
    m_uniforms->ambient = glGetUniformLocation(program, "matAmbient");
    m_uniforms->emissive = glGetUniformLocation(program, "matEmissive");
    m_uniforms->picture = glGetUniformLocation(program, "picture");
    m_uniforms->textured = glGetUniformLocation(program, "textured");
    return DrainErrors("building the drawing program") ? kGlError : kOk;
}

// Makes the program and the one quad that sprites, panels and texts all share; size, place and
// picture come from uniforms set for each draw.
HResult GlSceneRenderer::BuildSprite() {
    m_spriteProgram = LinkProgram("sprite", kSpriteVertexSource, kSpriteFragmentSource);
    if (!m_spriteProgram) return kProgramFailed;
    m_spriteTarget = glGetUniformLocation(m_spriteProgram, "target");
    m_spriteCell = glGetUniformLocation(m_spriteProgram, "cell");
    m_spriteViewport = glGetUniformLocation(m_spriteProgram, "viewport");
    m_spriteColour = glGetUniformLocation(m_spriteProgram, "factor");
    m_spriteSource = glGetUniformLocation(m_spriteProgram, "picture");
    // Four corners in triangle strip order: top left, top right, bottom left, bottom right, with y
    // running down.
    const float corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenVertexArrays(1, &m_spriteQuad);
    glBindVertexArray(m_spriteQuad);
    glGenBuffers(1, &m_spriteBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_spriteBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    // The vertex array records the buffer along with this layout, so DrawQuad needs to bind only
    // the vertex array.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    return DrainErrors("building the sprite") ? kGlError : kOk;
}

// The one path by which overlay pixels reach the target. A missing texture, an empty cell or an
// empty target draws nothing and is not an error, which lets callers pass failed uploads and fully
// clipped texts without checking.
void GlSceneRenderer::DrawQuad(const SpriteTexture& texture, const SpriteCell& cell, int x, int y, int width,
                               int height, uint32_t colour) {
    if (!m_spriteProgram || !texture.texture || texture.width <= 0 || texture.height <= 0) return;
    SpriteCell c = cell;
    // The cell is cut to the texture because texelFetch outside it is undefined. The target keeps
    // its size, so a cell from 60 to 70 in a texture 64 wide becomes 4 texels wide and repeats
    // over the 10 pixels.
    c.left = std::clamp(c.left, 0, texture.width);
    c.right = std::clamp(c.right, 0, texture.width);
    c.top = std::clamp(c.top, 0, texture.height);
    c.bottom = std::clamp(c.bottom, 0, texture.height);
    if (c.right <= c.left || c.bottom <= c.top || width <= 0 || height <= 0) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(m_spriteProgram);
    glUniform4f(m_spriteTarget, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                static_cast<float>(height));
    glUniform4f(m_spriteCell, static_cast<float>(c.left), static_cast<float>(c.top), static_cast<float>(c.right - c.left),
                static_cast<float>(c.bottom - c.top));
    // The size comes from the last RestoreDeviceState, not from the SceneDraw, so the two must
    // agree or sprites are scaled and shifted.
    glUniform2f(m_spriteViewport, static_cast<float>(m_width), static_cast<float>(m_height));
    // The colour word is 0xAARRGGBB, while the uniform takes red, green, blue, alpha: 0x80FF0000
    // becomes (1, 0, 0, 0.502).
    glUniform4f(m_spriteColour, (colour >> 16 & 0xFF) / 255.0f, (colour >> 8 & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                (colour >> 24) / 255.0f);
    glUniform1i(m_spriteSource, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glBindVertexArray(m_spriteQuad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    // Puts back the state RestoreDeviceState set up. DrawScene does not set blending, depth
    // testing or culling itself, so a later frame would be drawn wrongly without this.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    DrainErrors("drawing the sprite");
}

// The target takes the size of the cell, so one texel lands on one pixel.
void GlSceneRenderer::DrawSprite(SpritePicture picture, const SpriteCell& cell, int x, int y, uint32_t colour) {
    DrawQuad(picture == SpritePicture::Atlas ? m_atlas : m_help, cell, x, y, cell.right - cell.left,
             cell.bottom - cell.top, colour);
}

// The cell is tiled, not stretched: a cell 8 texels wide over 20 pixels shows twice in full and
// then its first 4 columns.
void GlSceneRenderer::DrawSpriteRepeated(SpritePicture picture, const SpriteCell& cell, int x, int y, int width,
                                         int height, uint32_t colour) {
    DrawQuad(picture == SpritePicture::Atlas ? m_atlas : m_help, cell, x, y, width, height, colour);
}

void GlSceneRenderer::DrawText(const ViewerFont& font, const std::string& utf8, int x, int y, uint32_t argb,
                               int clipRight) {
    if (!m_spriteProgram || utf8.empty()) return;
    // The font counts by its address, so the same words in another font or another colour get a
    // texture of their own.
    auto key = std::make_tuple(&font, utf8, argb);
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        // Rendered once, then kept until the device state goes.
        SpriteTexture text;
        // When rendering yields no surface, the empty entry is stored all the same; DrawQuad skips
        // it, and the text is not rendered again until the device state is released.
        if (auto surface = font.Render(utf8, argb)) {
            text.texture = UploadPixels(reinterpret_cast<const uint8_t*>(surface->row(0)), surface->stride(),
                                        surface->pixel_width(), surface->pixel_height(), true);
            text.width = surface->pixel_width();
            text.height = surface->pixel_height();
        }
        it = m_texts.emplace(std::move(key), text).first;
    }
    // Clipping narrows the target and the texels stay unscaled, so the text is cut off, not
    // squeezed. A texture 80 wide at x 30 with clipRight 90 shows its first 60 columns, and at or
    // beyond clipRight the width is not positive and nothing is drawn. The factor is white because
    // the colour is already in the pixels.
    DrawQuad(it->second, {0, 0, it->second.width, it->second.height}, x, y,
             std::min(it->second.width, clipRight - x), it->second.height, 0xFFFFFFFF);
}

// Calling it again with a program in place does nothing. The sprite program is not made here but
// in RestoreDeviceState.
HResult GlSceneRenderer::CreateProgram() {
    if (m_program) return kOk;
    return BuildProgram();
}

// Any format other than Argb32 is uploaded as opaque.
unsigned GlSceneRenderer::Upload(const gfx::Image& image) {
    return UploadPixels(image.data(), image.stride(), image.width(), image.height(),
                        image.format() == gfx::PixelFormat::Argb32);
}

// Returns a new texture that the caller owns, left bound on the active unit. `stride` counts bytes
// and may exceed the width of a row; the copy is packed tightly, so GL needs no row length.
// Straight colours are needed because DrawQuad's blending multiplies by alpha itself, and
// premultiplied ones would come out too dark.
unsigned GlSceneRenderer::UploadPixels(const uint8_t* data, size_t stride, int width, int height, bool alpha) {
    // Pixels are 0xAARRGGBB words, premultiplied when they carry alpha; GL wants them straight.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + stride * y);
        uint32_t* out = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            uint32_t p = row[x];
            if (!alpha) {
                p |= 0xFF000000u;
            } else {
                const uint32_t a = p >> 24;
                // Alpha 0 would divide by zero, and alpha 255 leaves the colour as it is.
                if (a != 0 && a != 255) {
                    // Adding a / 2 rounds to nearest: with alpha 128, a stored 64 gives (16320 +
                    // 64) / 128 = 128. The cap keeps a colour larger than its alpha from spilling
                    // into the next channel.
                    auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
                    p = a << 24 | un(p >> 16 & 0xFF) << 16 | un(p >> 8 & 0xFF) << 8 | un(p & 0xFF);
                }
            }
            out[x] = p;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // This format and type pair reads each pixel as one 0xAARRGGBB word, whatever the byte order
    // of the machine.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    // No mipmaps are uploaded, and GL's default minifying filter expects them; without this line
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
}

// Textures are kept by image address, so materials that share an image share one texture. 0 means
// "draw untextured" and is remembered too, so a texture that is too large or fails to upload is
// logged once, not for each mesh using it.
unsigned GlSceneRenderer::TextureFor(const Material& material, int maxSide) {
    const gfx::Image* image = material.texture.get();
    if (!image || image->empty()) return 0;
    if (auto it = m_textures.find(image); it != m_textures.end()) return it->second;
    if (image->width() > maxSide || image->height() > maxSide) {
        LogMessage("3D renderer: texture %s of %d x %d is larger than the %d pixels GL allows; drawn without it",
                   material.textureName.c_str(), image->width(), image->height(), maxSide);
        m_textures[image] = 0;
        return 0;
    }
    GLuint texture = Upload(*image);
    if (DrainErrors("uploading a texture")) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    m_textures[image] = texture;
    return texture;
}

// Fills the entry RestoreDeviceState has already made at `index`. Positions and normals only get
// storage here, since DrawScene writes the skinned values each frame; texture coordinates and the
// full index list do not change and are uploaded once.
HResult GlSceneRenderer::UploadMesh(const ModelScene& scene, size_t index) {
    const MeshContainer& mesh = scene.Meshes()[index];
    GpuMesh& gpu = m_meshes[index];
    glGenVertexArrays(1, &gpu.vao);
    glBindVertexArray(gpu.vao);
    GLuint buffers[5] = {};
    glGenBuffers(5, buffers);
    gpu.positions = buffers[0];
    gpu.normals = buffers[1];
    gpu.uvs = buffers[2];
    gpu.indices = buffers[3];
    gpu.drawnIndices = buffers[4];
    const GLsizeiptr vertexBytes = static_cast<GLsizeiptr>(mesh.positions.size() * sizeof(Vec3));
    glBindBuffer(GL_ARRAY_BUFFER, gpu.positions);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, nullptr, GL_DYNAMIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.normals);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, nullptr, GL_DYNAMIC_DRAW);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
    glEnableVertexAttribArray(1);
    // Coordinates are used only when there is one for each vertex; a shorter array would let GL
    // read past its end. Otherwise every vertex takes the constant (0, 0).
    if (mesh.uvs.size() == mesh.positions.size() && !mesh.uvs.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, gpu.uvs);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.uvs.size() * sizeof mesh.uvs[0]), mesh.uvs.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof mesh.uvs[0], nullptr);
        glEnableVertexAttribArray(2);
    } else {
        glVertexAttrib2f(2, 0, 0);
    }
    const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(uint32_t));
    // The element buffer binding is part of the vertex array, so it must be bound while gpu.vao
    // is. The second buffer is as large as the full list, because the kept triangles can never
    // outnumber the originals.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.drawnIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexBytes, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexBytes, mesh.indices.data(), GL_STATIC_DRAW);
    gpu.indexCount = static_cast<GLsizei>(mesh.indices.size());
    glBindVertexArray(0);
    return DrainErrors("uploading a mesh") ? kGlError : kOk;
}

// Can be called again, for instance after a resize: programs, pictures and meshes already in place
// are kept, and only the size and render state are set anew. It stops at the first negative
// result.
HResult GlSceneRenderer::RestoreDeviceState(const ModelScene& scene, const OverlayPictures& pictures, int width,
                                            int height) {
    if (!m_program) {
        if (HResult r = BuildProgram(); r < 0) return r;
    }
    if (!m_spriteProgram) {
        if (HResult r = BuildSprite(); r < 0) return r;
    }
    m_width = width;
    m_height = height;
    for (auto [picture, texture] : {std::pair {pictures.atlas, &m_atlas}, std::pair {pictures.help, &m_help}}) {
        // A picture is uploaded once; a changed one is picked up only after ReleaseDeviceState.
        if (texture->texture || !picture || picture->empty()) continue;
        texture->texture = Upload(*picture);
        texture->width = picture->width();
        texture->height = picture->height();
    }
    DeviceCaps caps;
    if (!QueryGlCaps(caps)) return kNoDevice;
    // Kept for DrawScene, which hands it to the test that decides whether a triangle covers a
    // pixel centre.
    m_subpixelBits = caps.subpixelBits;
    int maxSide = caps.maxTextureSize;
    // A positive m_textureLimit can only lower the driver's limit, never raise it.
    if (m_textureLimit > 0) maxSide = std::min(maxSide, m_textureLimit);
    // The uploaded scene is recognised by its address and number of meshes. A change of pose needs
    // no new upload, as vertices are skinned again for each frame.
    if (m_uploadedScene != &scene || m_meshes.size() != scene.Meshes().size()) {
        DropGpuObjects();
        m_uploadedScene = &scene;
        m_meshes.assign(scene.Meshes().size(), GpuMesh {});
        for (size_t i = 0; i < m_meshes.size(); ++i) {
            if (HResult r = UploadMesh(scene, i); r < 0) return r;
            m_meshes[i].texture = TextureFor(scene.Meshes()[i].material, maxSide);
        }
    }
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    // Of two surfaces at equal depth the one drawn later wins, and a point exactly on the far
    // plane still passes against the cleared depth of 1.
    glDepthFunc(GL_LEQUAL);
    // Faces turning clockwise on the screen face the viewer; the others are culled.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glPointSize(1.0f);
    return DrainErrors("restoring the render state") ? kGlError : kOk;
}

// Draws one frame with what RestoreDeviceState uploaded. It returns kNoDevice without a program or
// a target size, and kDeviceLost when the scene has meshes but is not the uploaded one; the target
// has been cleared by then.
HResult GlSceneRenderer::DrawScene(const ModelScene& scene, const SceneDraw& draw) {
    // Reset before the early returns, so the count does not carry over from an earlier frame.
    m_dropped = 0;
    if (!m_program || draw.width <= 0 || draw.height <= 0) return kNoDevice;
    glViewport(0, 0, draw.width, draw.height);
    glClearColor(kClearRed, kClearGreen, kClearBlue, 1.0f);
    glClearDepth(1.0);
    // glClear obeys the depth mask, so with writes off the old depths would stay and hide the new
    // frame.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (&scene != m_uploadedScene || m_meshes.size() != scene.Meshes().size()) {
        // The scene changed under us; what is drawn must be uploaded first.
        if (!scene.Meshes().empty()) return kDeviceLost;
    }
    const GLenum fill = draw.fillMode == kFillPoint ? GL_POINT : draw.fillMode == kFillWireframe ? GL_LINE : GL_FILL;
    glPolygonMode(GL_FRONT_AND_BACK, fill);

    float radius = scene.Radius();
    // Written as a negation so that NaN is caught together with zero and negative values; infinity
    // needs its own test.
    if (!(radius > 0) || !std::isfinite(radius)) radius = 1;
    const Mat4 viewProj = scene.View() * SceneProjection(radius, draw.width, draw.height);
    if (!viewProj.IsFinite()) {
        LogMessage("3D renderer: the view cannot be projected; nothing drawn");
        // The cleared background counts as a finished frame, so this is not reported as a failure.
        return kOk;
    }
    glUseProgram(m_program);
    UploadMatrix(m_uniforms->viewProj, viewProj);
    // The light travels along (0, -1, 1); the program wants the way towards it.
    const float s = 1.0f / std::sqrt(2.0f);
    // The reverse of (0, -1, 1) is (0, 1, -1), whose length is the square root of 2; scaling by s,
    // about 0.707, makes it a unit vector, as the dot product with the normal requires.
    glUniform4f(m_uniforms->lightDir, 0, s, -s, 0);
    glUniform3f(m_uniforms->lightAmbient, kAmbient, kAmbient, kAmbient);
    glUniform1i(m_uniforms->picture, 0);
    glActiveTexture(GL_TEXTURE0);

    // Remembers the material last sent, by address, so that drawing with the same one twice in a
    // row skips its uniforms. Null makes the first mesh send them.
    const Material* current = nullptr;
    const std::vector<TreeItem>& tree = scene.Tree();
    for (const Frame& frame : scene.Frames()) {
        // A hidden frame hides only its own meshes; its children are drawn by their own check.
        const int row = frame.treeIndex - 1;
        // treeIndex counts from 1, so 3 looks at tree[2]. A frame with index 0, or one beyond the
        // tree, has no box to untick and is drawn.
        if (row >= 0 && row < static_cast<int>(tree.size()) && tree[row].check != 1) continue;
        for (int index : frame.meshes) {
            if (index < 0 || index >= static_cast<int>(m_meshes.size())) continue;
            const MeshContainer& mesh = scene.Meshes()[index];
            const GpuMesh& gpu = m_meshes[index];
            if (gpu.indexCount == 0) continue;
            if (current != &mesh.material) {
                const Material& m = mesh.material;
                glUniform4f(m_uniforms->diffuse, m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a);
                // The file format has no ambient colour of a material; such materials take
                // their diffuse colour for it, so faces turned from the light stay visible.
                const bool noAmbient = m.ambient.r == 0 && m.ambient.g == 0 && m.ambient.b == 0;
                // With ambient light 0x33 / 255 = 0.2, a diffuse value of 0.8 gives an unlit face
                // 0.16 instead of black.
                const Color& ambient = noAmbient ? m.diffuse : m.ambient;
                glUniform3f(m_uniforms->ambient, ambient.r, ambient.g, ambient.b);
                glUniform3f(m_uniforms->emissive, m.emissive.r, m.emissive.g, m.emissive.b);
                glUniform1i(m_uniforms->textured, gpu.texture ? 1 : 0);
                glBindTexture(GL_TEXTURE_2D, gpu.texture);
                current = &mesh.material;
            }
            // Both arrays are scratch space reused from mesh to mesh. The byte count below comes
            // from the positions and serves the normals too, so there must be as many normals, and
            // no more of either than the mesh had at upload, because glBufferSubData cannot grow a
            // buffer.
            scene.SkinMesh(mesh, m_positions, m_normals);
            const GLsizeiptr bytes = static_cast<GLsizeiptr>(m_positions.size() * sizeof(Vec3));
            glBindVertexArray(gpu.vao);
            // Into the storage made at upload: a new store every frame costs the software
            // renderer an allocation and a clearing of pages each time.
            glBindBuffer(GL_ARRAY_BUFFER, gpu.positions);
            glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, m_positions.data());
            glBindBuffer(GL_ARRAY_BUFFER, gpu.normals);
            glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, m_normals.data());
            // Filled, a triangle that covers no pixel centre draws nothing, yet costs the
            // software renderer its setup; such triangles are left out of this frame's draw.
            GLsizei drawn = gpu.indexCount;
            GLuint indices = gpu.indices;
            size_t dropped = 0;
            // Drawn as lines or points, a triangle can mark pixels without covering any centre, so
            // the test applies to filled drawing only.
            if (fill == GL_FILL && m_dropUncovering)
                dropped = KeepCoveringTriangles(m_positions, mesh.indices, viewProj, draw.width, draw.height,
                                                m_subpixelBits, m_projected, m_drawnIndices);
            m_dropped += dropped;
            if (dropped > 0) {
                // Can be 0 when no triangle of the mesh covers a centre; then neither the upload
                // nor the draw below takes place.
                drawn = static_cast<GLsizei>(m_drawnIndices.size());
                indices = gpu.drawnIndices;
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
                if (drawn > 0)
                    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(drawn * sizeof(uint32_t)),
                                    m_drawnIndices.data());
            } else {
                // Nothing was left out, so the index list from the upload serves as it is and no
                // indices are sent this frame.
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            }
            if (drawn > 0) glDrawElements(GL_TRIANGLES, drawn, GL_UNSIGNED_INT, nullptr);
        }
    }
    glBindVertexArray(0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return DrainErrors("drawing the scene") ? kGlError : kOk;
}

// Drops what belongs to the uploaded scene; programs, overlay pictures and texts stay. GL ignores
// the name 0 in these deletions, so a mesh that was never uploaded needs no special case.
void GlSceneRenderer::DropGpuObjects() {
    for (GpuMesh& gpu : m_meshes) {
        GLuint buffers[5] = {gpu.positions, gpu.normals, gpu.uvs, gpu.indices, gpu.drawnIndices};
        glDeleteBuffers(5, buffers);
        glDeleteVertexArrays(1, &gpu.vao);
    }
    m_meshes.clear();
    // Textures are deleted through the map and not through the meshes, so a shared one goes
    // exactly once.
    for (auto& [image, texture] : m_textures)
        if (texture) glDeleteTextures(1, &texture);
    m_textures.clear();
    // Makes the next RestoreDeviceState upload again, and until then DrawScene refuses a scene
    // that has meshes.
    m_uploadedScene = nullptr;
}

// Deletes all the renderer's GL objects and needs their context current. Each name is reset
// afterwards, so a second call finds nothing to delete and RestoreDeviceState can rebuild
// everything from the start.
void GlSceneRenderer::ReleaseDeviceState() {
    DropGpuObjects();
    if (m_program) glDeleteProgram(m_program);
    m_program = 0;
    if (m_spriteProgram) glDeleteProgram(m_spriteProgram);
    m_spriteProgram = 0;
    if (m_spriteBuffer) glDeleteBuffers(1, &m_spriteBuffer);
    if (m_spriteQuad) glDeleteVertexArrays(1, &m_spriteQuad);
    m_spriteBuffer = m_spriteQuad = 0;
    for (SpriteTexture* t : {&m_atlas, &m_help})
        if (t->texture) glDeleteTextures(1, &t->texture);
    m_atlas = m_help = {};
    for (auto& [key, text] : m_texts)
        if (text.texture) glDeleteTextures(1, &text.texture);
    m_texts.clear();
    // The locations mean nothing without the program just deleted; BuildProgram makes a new set.
    m_uniforms.reset();
    DrainErrors("releasing the device state");
}

// Does the same as ReleaseDeviceState, so calling the two in a row, as WarmFirstFrame does,
// deletes nothing twice.
void GlSceneRenderer::DestroyDeviceObjects() { ReleaseDeviceState(); }

}  // namespace model3d
