/*
 * Collects three texts about the graphics card (OpenGL version, renderer, memory) and hands them
 * out through fixed-size character buffers. ReadGraphicsTexts drives the path: it wraps a probe in
 * CDxDiagInfo, Init runs the probe and keeps its facts, and GetDisplayInfo copies them out. The
 * default probe, ProbeGraphics, builds a temporary EGL context, questions the driver and tears
 * everything down again. GetDisplayInfo needs a successful Init first, and Cleanup takes the
 * object back to the state before it.
 */
#include "sysinfo/dx_diag_info.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace machine {

namespace {

// GL_NVX_gpu_memory_info: the card's own memory in KiB.
constexpr GLenum kDedicatedVideoMemoryNvx = 0x9047;

// Matches whole names in a space-separated list: a bare strstr would find "GL_EXT_foo" inside
// "GL_EXT_foo_bar". A null list, which EGL and GL return when a query fails, counts as not having
// the extension.
bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// An EGL display that needs no window system: the surfaceless platform where the library
// offers it, else the default display.
EGLDisplay OpenDisplay() {
    // Asking with EGL_NO_DISPLAY yields the client extensions, which are known before any display
    // is opened. Libraries without that feature return null, and the default display is used.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY) return display;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

// Takes the largest figure among the cards. A card whose driver offers no such file fails the read
// and is passed over.
uint64_t SysfsVideoMemoryMB(const std::string& drmRoot) {
    DIR* dir = ::opendir(drmRoot.c_str());
    if (!dir) return 0;
    uint64_t best = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // card0, card1, ... (not their connectors, "card0-HDMI-A-1").
        if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
        // The file holds a decimal byte count: 8589934592 >> 20 gives 8192.
        std::ifstream in(drmRoot + "/" + name + "/device/mem_info_vram_total");
        unsigned long long bytes = 0;
        if (in >> bytes && (bytes >> 20) > best) best = bytes >> 20;
    }
    ::closedir(dir);
    return best;
}

// `out` is assigned at the single point where everything has succeeded, so a failed probe leaves
// it as it was. Once eglInitialize has succeeded there is no early return: each later failure
// falls through to the release calls at the end.
bool ProbeGraphics(GraphicsFacts& out) {
    EGLDisplay display = OpenDisplay();
    if (display == EGL_NO_DISPLAY) return false;
    EGLint eglMajor = 0, eglMinor = 0;
    if (!eglInitialize(display, &eglMajor, &eglMinor)) return false;
    bool ok = false;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before the context is
    // created.
    if (eglBindAPI(EGL_OPENGL_API)) {
        const EGLint configWanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // eglChooseConfig can succeed and still match nothing, hence the check of the count as
        // well.
        if (!eglChooseConfig(display, configWanted, &config, 1, &count) || count < 1) config = nullptr;
        EGLSurface surface = EGL_NO_SURFACE;
        if (config) {
            const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(display, config, size);
        }
        // Without a pixel buffer the context may still stand on nothing.
        const bool surfaceless = surface == EGL_NO_SURFACE && HasExtension(extensions, "EGL_KHR_surfaceless_context");
        // With no config there is no surface either, so this route also needs the surfaceless
        // extension to pass the test before eglMakeCurrent.
        const bool configless = !config && HasExtension(extensions, "EGL_KHR_no_config_context");
        EGLContext context = EGL_NO_CONTEXT;
        if (config || configless)
            context = eglCreateContext(display, config ? config : static_cast<EGLConfig>(nullptr), EGL_NO_CONTEXT, nullptr);
        if (context != EGL_NO_CONTEXT && (surface != EGL_NO_SURFACE || surfaceless) &&
            eglMakeCurrent(display, surface, surface, context)) {
            // glGetString answers only while a context is current, and its strings belong to the
            // driver; they are copied into `facts` before the context goes.
            const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            int major = 0, minor = 0;
            // The version must begin with the numbers: "4.6.0 ..." gives 4 and 6, while "OpenGL ES
            // 3.2" does not parse and the probe fails.
            if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2) {
                GraphicsFacts facts;
                facts.major = major;
                facts.minor = minor;
                facts.renderer = renderer ? renderer : "";
                uint64_t mb = 0;
                const auto* glExtensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
                if (HasExtension(glExtensions, "GL_NVX_gpu_memory_info")) {
                    GLint kib = 0;
                    glGetIntegerv(kDedicatedVideoMemoryNvx, &kib);
                    // KiB to MiB: 8388608 >> 10 gives 8192. An error or a zero leaves `mb` at 0,
                    // so the kernel's figure is tried next.
                    if (glGetError() == GL_NO_ERROR && kib > 0) mb = static_cast<uint64_t>(kib) >> 10;
                }
                if (mb == 0) mb = SysfsVideoMemoryMB();
                if (mb > 0) facts.videoMemory = std::to_string(mb) + "MB";
                out = std::move(facts);
                ok = true;
            }
            // Released first, because EGL puts off destroying a context or surface that is still
            // current.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
    eglTerminate(display);
    eglReleaseThread();
    return ok;
}

GraphicsTexts ReadGraphicsTexts(const GraphicsProbe& probe) {
    GraphicsTexts texts;
    CDxDiagInfo info(probe);
    // The sizes set the limits: 9, 99 and 9 bytes of text plus the terminating zero.
    char version[10] = {}, card[100] = {}, memory[10] = {};
    if (info.Init(true) == CDxDiagInfo::S_OK &&
        info.GetDisplayInfo(version, sizeof(version), card, sizeof(card), memory, sizeof(memory)) == CDxDiagInfo::S_OK) {
        texts = {version, card, memory};
    } else {
        info.GetDirectXVersionFromFiles(version, sizeof(version));
        texts = {version, "", ""};
    }
    info.Cleanup();
    return texts;
}

}  // namespace machine

CDxDiagInfo::CDxDiagInfo(machine::GraphicsProbe probe) : m_probe(std::move(probe)) {}

CDxDiagInfo::~CDxDiagInfo() { Cleanup(); }

// The probe fills a local, so a failed call leaves the facts and flag of an earlier success
// standing. An empty probe gives E_FAIL instead of the exception that calling it would throw.
CDxDiagInfo::HRESULT CDxDiagInfo::Init(bool /*allowWhql*/) {
    machine::GraphicsFacts facts;
    if (!m_probe || !m_probe(facts)) return E_FAIL;
    m_facts = std::move(facts);
    m_bInitialized = true;
    return S_OK;
}

namespace {

// The text cut to a buffer of `size` bytes with its zero, on a character boundary.
bool Fits(const std::string& text, size_t size, std::string& cut) {
    // Without this check, size - 1 would wrap round to a huge limit.
    if (size == 0) return false;
    cut = platform::CutUtf8(text, size - 1);
    return true;
}

}  // namespace

// All three texts are cut to size before the first copy, so an error return leaves every buffer
// untouched.
CDxDiagInfo::HRESULT CDxDiagInfo::GetDisplayInfo(char* version, size_t versionSize, char* description,
                                                 size_t descriptionSize, char* memory, size_t memorySize) {
    if (!m_bInitialized) return E_FAIL;
    if (!version || !description || !memory) return E_INVALIDARG;
    char number[32];
    std::snprintf(number, sizeof(number), "%d.%d", m_facts.major, m_facts.minor);
    std::string v, d, m;
    // The version must fit whole, since a cut one would read as a different version: "4.10" in
    // four bytes would become "4.1". The other two texts may be shortened.
    if (!Fits(number, versionSize, v) || v.size() != std::strlen(number)) return E_INVALIDARG;
    if (!Fits(m_facts.renderer, descriptionSize, d) || !Fits(m_facts.videoMemory, memorySize, m)) return E_INVALIDARG;
    std::memcpy(version, v.c_str(), v.size() + 1);
    std::memcpy(description, d.c_str(), d.size() + 1);
    std::memcpy(memory, m.c_str(), m.size() + 1);
    return S_OK;
}

CDxDiagInfo::HRESULT CDxDiagInfo::GetDirectXVersionFromFiles(char* version, size_t versionSize) {
    if (version && versionSize >= 4) std::memcpy(version, "0.0", 4);
    return S_OK;
}

// May be called repeatedly; ReadGraphicsTexts calls it and the destructor then calls it again.
void CDxDiagInfo::Cleanup() {
    m_bInitialized = false;
    m_facts = {};
}

// Each part is widened before its shift, as a 16-bit value promotes only to int and cannot be
// shifted by 48. Parts 4, 9, 0, 904 give 0x0004000900000388, so comparing the packed numbers
// compares major first, then minor, build and revision.
uint64_t CDxDiagInfo::MakeVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    return (static_cast<uint64_t>(major) << 48) | (static_cast<uint64_t>(minor) << 32) |
           (static_cast<uint64_t>(build) << 16) | revision;
}

// Compares instead of subtracting, because a 64-bit difference does not fit the int result.
int CDxDiagInfo::CompareVersion(uint64_t a, uint64_t b) { return a > b ? 1 : a < b ? -1 : 0; }
