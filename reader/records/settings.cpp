/*
 * Loads the reader's settings from an ini file, keeps them in memory and writes them back.
 * CSettingsHolder owns one CReaderSettings: Load reads it, fixes the viewer type and saves at
 * once, while SaveWindowState records the window's state and rectangle and then saves. The setters
 * change memory only, so their values reach the file with the next write. Each write passes
 * through WriteTo, which fills in the reader's keys or, while g_bDeleteSettingsOnSave is set,
 * removes them.
 */
#include "reader/records/settings.h"

#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"

int g_bDeleteSettingsOnSave = 0;

namespace {

constexpr const char* kViewer = "Viewer";
constexpr const char* kFlatleaf = "Flatleaf";
constexpr size_t kMaxChars = 259;

// At most n characters (code points) of UTF-8 text.
std::string CutChars(const std::string& text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character, so only other bytes count and a cut
        // never splits one. For "aéb" with n = 2, "a" and "é" are counted at bytes 0 and 1, byte 2
        // is passed over, and "b" at byte 3 ends the text after three bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// Without a block under the key, `out` keeps its values, so callers can ignore the result and let
// their defaults stand.
template <size_t N>
bool ReadInts(const platform::IniFile& ini, const char* key, int32_t (&out)[N]) {
    auto block = ini.GetStruct(kFlatleaf, key, 4 * N);
    if (!block) return false;
    for (size_t i = 0; i < N; ++i) out[i] = platform::LoadLe<int32_t>(block->data() + 4 * i);
    return true;
}

// The counterpart of ReadInts: value i goes to byte 4i in little-endian order whatever the
// machine's own order, so a point takes 8 bytes and a rectangle 16.
template <size_t N>
void WriteInts(platform::IniFile& ini, const char* key, const int32_t (&v)[N]) {
    uint8_t bytes[4 * N];
    for (size_t i = 0; i < N; ++i) platform::StoreLe<int32_t>(bytes + 4 * i, v[i]);
    ini.SetStruct(kFlatleaf, key, bytes, sizeof bytes);
}

void ReadPoint(const platform::IniFile& ini, const char* key, POINT& pt) {
    int32_t v[2];
    if (ReadInts(ini, key, v)) pt = {v[0], v[1]};
}

void WritePoint(platform::IniFile& ini, const char* key, const POINT& pt) {
    int32_t v[2] = {pt.x, pt.y};
    WriteInts(ini, key, v);
}

// The keys WriteTo stores in the Flatleaf section. A key added there belongs here too, or it would
// outlive a reset. The web addresses are left out because the reader never writes them, so a reset
// keeps them.
const char* const kReaderKeys[] = {"StartX",      "StartY",       "Width",       "Height",
                                   "WndStatus",   "ToggleDlg",    "TipDlg",      "ViewMode",
                                   "ChildWndRect", "MainToolBar", "PageToolBar", "VMToolBar",
                                   "PageSlider",  "CoverFile",    "BGFile",      "LastKVRPath",
                                   "LastKVRTitle"};

}  // namespace

std::array<uint8_t, tagViewModeSetting::kSize> tagViewModeSetting::Serialize() const {
    std::array<uint8_t, kSize> out {};
    for (int i = 0; i < 15; ++i) platform::StoreLe<int32_t>(out.data() + 4 * i, nOption[i]);
    return out;
}

bool tagViewModeSetting::Deserialize(const uint8_t* bytes, size_t size, tagViewModeSetting& out) {
    // Checked before anything is stored, so a refused block leaves `out` unchanged.
    if (!bytes || size != kSize) return false;
    for (int i = 0; i < 15; ++i) out.nOption[i] = platform::LoadLe<int32_t>(bytes + 4 * i);
    return true;
}

std::string SettingsFilePath() { return platform::JoinPath(platform::ConfigDir(), "vs.ini"); }

int ReadUseAgentString() {
    platform::IniFile ini(SettingsFilePath());
    ini.Load();
    return ini.GetInt("Connect", "UseAgentString", 1);
}

CReaderSettings::CReaderSettings(int screenWidth, int screenHeight, std::string filePath)
    : m_screenWidth(screenWidth), m_screenHeight(screenHeight), m_strFilePath(std::move(filePath)) {
    // A reset still pending from earlier is dropped here: constructing a settings object makes
    // later writes store values again.
    g_bDeleteSettingsOnSave = 0;
    SetDefaults();
}

void CReaderSettings::SetDefaults() {
    if (m_strFilePath.empty()) m_strFilePath = SettingsFilePath();
    // The last two values are the right and bottom edges, not a size. A 1920 x 1080 screen gives
    // {50, 50, 1820, 980}, and from that the child rectangle {100, 246, 1770, 830}.
    m_rcStart = {50, 50, m_screenWidth - 100, m_screenHeight - 100};
    m_rcChildWnd = {m_rcStart.left + 50, m_rcStart.top + 150 + 46, m_rcStart.right - 50,
                    m_rcStart.bottom - 150};
}

void CReaderSettings::Read() {
    platform::IniFile ini(m_strFilePath);
    if (ini.Load() == platform::IniFile::LoadResult::Unreadable)
        LogPrintf("settings file %s cannot be read; defaults are used and it is left as it is",
                  m_strFilePath.c_str());
    // The present value serves as the default, here and for the other numbers, so a missing key
    // changes nothing.
    m_nViewerType = ini.GetInt(kViewer, "Type", m_nViewerType);
    // "Width" and "Height" hold the right and bottom edges despite their names. A negative edge
    // gives way to its own fixed replacement, whatever the other three are: a stored StartX of -8
    // becomes 36, while 0 is kept.
    struct Edge {
        const char* key;
        int* value;
        int replacement;
    } edges[] = {{"StartX", &m_rcStart.left, 36},
                 {"StartY", &m_rcStart.top, 2},
                 {"Width", &m_rcStart.right, 1024},
                 {"Height", &m_rcStart.bottom, 768}};
    for (const Edge& e : edges) {
        int v = ini.GetInt(kFlatleaf, e.key, *e.value);
        *e.value = v < 0 ? e.replacement : v;
    }
    m_nWndStatus = ini.GetInt(kFlatleaf, "WndStatus", m_nWndStatus);
    m_nToggleDlg = ini.GetInt(kFlatleaf, "ToggleDlg", m_nToggleDlg);
    m_nTipDlg = ini.GetInt(kFlatleaf, "TipDlg", m_nTipDlg);
    ReadInts(ini, "ViewMode", m_ViewMode.nOption);
    int32_t rc[4];
    if (ReadInts(ini, "ChildWndRect", rc)) m_rcChildWnd = {rc[0], rc[1], rc[2], rc[3]};
    ReadPoint(ini, "MainToolBar", m_ptMainToolBar);
    ReadPoint(ini, "PageToolBar", m_ptPageToolBar);
    ReadPoint(ini, "VMToolBar", m_ptVMToolBar);
    ReadPoint(ini, "PageSlider", m_ptPageSlider);
    // Unlike the numbers, a text whose key is missing becomes empty, even if the object held one
    // before.
    auto text = [&](const char* key) { return CutChars(ini.GetString(kFlatleaf, key, ""), kMaxChars); };
    m_strCoverFile = text("CoverFile");
    m_strBGFile = text("BGFile");
    m_strLastPath = text("LastKVRPath");
    m_strLastTitle = text("LastKVRTitle");
    m_strPublisherAddress = text("PublisherAddress");
    m_strHelpBookAddress = text("HelpBookAddress");
    m_strSecondHelpBookAddress = text("SecondHelpBookAddress");
    m_strHelpPageAddress = text("HelpPageAddress");
}

std::string CReaderSettings::HelpAddressFor(int command) const {
    switch (command) {
        case 32861: return PlainWebAddress(m_strHelpBookAddress);
        case 32898: return PlainWebAddress(m_strSecondHelpBookAddress);
        case 32862: return PlainWebAddress(m_strHelpPageAddress);
        default: return {};
    }
}

bool CReaderSettings::Write() {
    // The launcher and the updater keep their values in the same file: the store is re-read
    // under the file's lock and only the reader's keys change.
    platform::IniFile::Update(m_strFilePath, [this](platform::IniFile& ini) { WriteTo(ini); });
    return true;  // a failed write never fails the reader
}

void CReaderSettings::WriteTo(platform::IniFile& ini) {
    if (g_bDeleteSettingsOnSave) {
        // Only the reader's own values go; the other programs' sections stay.
        for (const char* key : kReaderKeys) ini.Remove(kFlatleaf, key);
        // The viewer type is neither removed nor rewritten on this path. The flag stays set, so a
        // further save clears the keys again instead of bringing the old values back.
        return;
    }
    ini.SetInt(kViewer, "Type", m_nViewerType);
    // A reference, so putting the edges in order corrects the rectangle in memory as well as in
    // the file: left 900 and right 100 become 100 and 900.
    RECT& r = m_rcStart;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    ini.SetInt(kFlatleaf, "StartX", r.left);
    ini.SetInt(kFlatleaf, "StartY", r.top);
    ini.SetInt(kFlatleaf, "Width", r.right);
    ini.SetInt(kFlatleaf, "Height", r.bottom);
    ini.SetInt(kFlatleaf, "WndStatus", m_nWndStatus);
    ini.SetInt(kFlatleaf, "ToggleDlg", m_nToggleDlg);
    ini.SetInt(kFlatleaf, "TipDlg", m_nTipDlg);
    WriteInts(ini, "ViewMode", m_ViewMode.nOption);
    int32_t rc[4] = {m_rcChildWnd.left, m_rcChildWnd.top, m_rcChildWnd.right, m_rcChildWnd.bottom};
    WriteInts(ini, "ChildWndRect", rc);
    WritePoint(ini, "MainToolBar", m_ptMainToolBar);
    WritePoint(ini, "PageToolBar", m_ptPageToolBar);
    WritePoint(ini, "VMToolBar", m_ptVMToolBar);
    WritePoint(ini, "PageSlider", m_ptPageSlider);
    // Cut to the limit Read applies, so the next Read doesn't shorten the text further; the member
    // itself stays whole.
    ini.SetString(kFlatleaf, "CoverFile", CutChars(m_strCoverFile, kMaxChars));
    ini.SetString(kFlatleaf, "BGFile", CutChars(m_strBGFile, kMaxChars));
    ini.SetString(kFlatleaf, "LastKVRPath", CutChars(m_strLastPath, kMaxChars));
    ini.SetString(kFlatleaf, "LastKVRTitle", CutChars(m_strLastTitle, kMaxChars));
}

CSettingsHolder::CSettingsHolder(int screenWidth, int screenHeight, std::string filePath)
    : m_settings(screenWidth, screenHeight, std::move(filePath)) {}

bool CSettingsHolder::Load() {
    m_settings.Read();
    // Set after Read so that it overrides the stored type, and written straight away so the file
    // agrees.
    m_settings.m_nViewerType = 2;
    m_settings.Write();
    return true;
}

bool CSettingsHolder::SaveWindowState(IWindowStateSource& window) {
    // Asked before restoring, since the restore calls below change the state that is to be
    // recorded.
    int show = window.ShowCommand();
    m_settings.m_nWndStatus = 0;
    if (show == 3) {
        m_settings.m_nWndStatus = kWndStatusMaximised;
        window.RestoreFromMaximised();
    } else if (show == 6 || show == 2) {
        // A minimised window reports 2 as well; both mean minimised.
        m_settings.m_nWndStatus = kWndStatusMinimised;
        window.RestoreFromMinimised();
    }
    // Taken only after the window has left the maximised or minimised state, so that the saved
    // rectangle is the normal window's. With the order reversed, the next start would get the
    // full-screen or minimised placement as its normal one.
    m_settings.m_rcStart = window.WindowRect();
    return m_settings.Write();
}

void CSettingsHolder::SetChildWndRect(const RECT* rc) {
    // Null keeps the rectangle already held.
    if (rc) m_settings.m_rcChildWnd = *rc;
}

void CSettingsHolder::SetBarPositions(int mainX, int mainY, int pageX, int pageY, int vmX, int vmY,
                                      int sliderX, int sliderY) {
    m_settings.m_ptMainToolBar = {mainX, mainY};
    m_settings.m_ptPageToolBar = {pageX, pageY};
    m_settings.m_ptVMToolBar = {vmX, vmY};
    m_settings.m_ptPageSlider = {sliderX, sliderY};
}

// Each pointer may be null when the caller has no use for that position.
void CSettingsHolder::GetBarPositions(POINT* main, POINT* page, POINT* vm, POINT* slider) const {
    if (main) *main = m_settings.m_ptMainToolBar;
    if (page) *page = m_settings.m_ptPageToolBar;
    if (vm) *vm = m_settings.m_ptVMToolBar;
    if (slider) *slider = m_settings.m_ptPageSlider;
}
