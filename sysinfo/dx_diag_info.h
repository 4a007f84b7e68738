#pragma once
// CDxDiagInfo: the graphics part of the machine description. Init makes an off-screen
// graphics context and reads what it tells; GetDisplayInfo hands out the version, the card's
// description and its memory. Without a context the version is "0.0", what the reading of
// version files gives when there are none to read.
#include <cstdint>
#include <string>

#include "sysinfo/machine_info.h"

class CDxDiagInfo {
public:
    using HRESULT = long;
    static constexpr HRESULT S_OK = 0;
    static constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005L);
    static constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057L);

    // The probe stands in for the context: tests give one of their own.
    explicit CDxDiagInfo(machine::GraphicsProbe probe = machine::ProbeGraphics);
    ~CDxDiagInfo();
    CDxDiagInfo(const CDxDiagInfo&) = delete;
    CDxDiagInfo& operator=(const CDxDiagInfo&) = delete;

    // Makes the context and reads it; E_FAIL without one. The flag is kept for its callers.
    HRESULT Init(bool allowWhql);
    // "%d.%d" into version (versionSize characters with the zero), the renderer (cut to
    // descriptionSize - 1) and the memory text (memorySize - 1); the three buffers are written
    // only when everything was read. E_FAIL before a successful Init, E_INVALIDARG for a
    // buffer that cannot hold its text's first character.
    HRESULT GetDisplayInfo(char* version, size_t versionSize, char* description, size_t descriptionSize, char* memory,
                           size_t memorySize);
    // No version files exist here: always "0.0".
    HRESULT GetDirectXVersionFromFiles(char* version, size_t versionSize);
    void Cleanup();

    // Four 16-bit parts packed into 64 bits, the first highest.
    static uint64_t MakeVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision);
    // 1, 0 or -1 as the unsigned numbers compare.
    static int CompareVersion(uint64_t a, uint64_t b);

private:
    machine::GraphicsProbe m_probe;
    bool m_bInitialized = false;
    machine::GraphicsFacts m_facts;
};

namespace machine {

// The three graphics texts through CDxDiagInfo, as both programs gather them: version,
// renderer (at most 99 characters) and memory (at most 9) when every step succeeded; else
// the version from the files ("0.0") and the two others empty.
struct GraphicsTexts {
    std::string version, card, memory;
};
GraphicsTexts ReadGraphicsTexts(const GraphicsProbe& probe = ProbeGraphics);

}  // namespace machine
