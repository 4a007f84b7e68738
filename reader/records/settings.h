#pragma once
// The reader's user settings in vs.ini (sections Viewer and Flatleaf; Connect is read by the
// application and written by the launcher), and the 60-byte block of display options.
#include <array>
#include <cstdint>
#include <string>

#include "reader/common/reader_utils.h"

namespace platform {
class IniFile;
}

// Fifteen display options, stored as one 60-byte block (field n at byte 4n, little-endian).
struct tagViewModeSetting {
    int32_t nOption[15] = {0, 1, 0, 0, 10, 0, 0, 0, 191, 1, 1, 1, 1, 0, 1};

    static constexpr size_t kSize = 60;
    std::array<uint8_t, kSize> Serialize() const;
    static bool Deserialize(const uint8_t* bytes, size_t size, tagViewModeSetting& out);
    bool operator==(const tagViewModeSetting&) const = default;
};

// Set by the options dialog when the user resets the settings; the next write then clears
// the reader's own keys instead of writing them.
extern int g_bDeleteSettingsOnSave;

constexpr int kWndStatusMaximised = 0x01000000;
constexpr int kWndStatusMinimised = 0x20000000;

class CReaderSettings {
public:
    // Screen size for the default rectangles; the file is vs.ini in the config folder.
    CReaderSettings(int screenWidth, int screenHeight, std::string filePath = std::string());

    void SetDefaults();
    void Read();
    bool Write();

    std::string GetLastPath() const { return m_strLastPath; }
    std::string GetLastTitle() const { return m_strLastTitle; }
    void SetLastPath(const std::string& path) { m_strLastPath = path; }
    void SetLastTitle(const std::string& title) { m_strLastTitle = title; }
    const std::string& FilePath() const { return m_strFilePath; }

    int m_nViewerType = 2;
    int m_nToggleDlg = 1;
    RECT m_rcStart;
    RECT m_rcChildWnd;
    int m_nWndStatus = 0;
    POINT m_ptMainToolBar, m_ptPageToolBar, m_ptVMToolBar, m_ptPageSlider;
    tagViewModeSetting m_ViewMode;
    std::string m_strCoverFile;
    std::string m_strBGFile;
    int m_nTipDlg = 1;
    std::string m_strLastPath;
    std::string m_strLastTitle;
    // The publisher's web address the feedback command opens its page on ("PublisherAddress",
    // set by hand or by a deployment; the reader only reads it).
    std::string m_strPublisherAddress;
    // The web addresses of the help commands, set like the publisher's: "HelpBookAddress"
    // (32861) and "SecondHelpBookAddress" (32898) name books the reader opens, "HelpPageAddress"
    // (32862) a page the desktop's browser opens.
    std::string m_strHelpBookAddress;
    std::string m_strSecondHelpBookAddress;
    std::string m_strHelpPageAddress;
    // The address help command `command` opens, as a plain web address (PlainWebAddress);
    // empty while none is set, when the setting is no web address, and for other commands.
    std::string HelpAddressFor(int command) const;

private:
    void WriteTo(platform::IniFile& ini);

    int m_screenWidth;
    int m_screenHeight;
    std::string m_strFilePath;
};

// What SaveWindowState needs of the main window.
class IWindowStateSource {
public:
    virtual ~IWindowStateSource() = default;
    // 3 maximised, 2 or 6 minimised, 1 normal (the show commands of a window placement).
    virtual int ShowCommand() = 0;
    // Leaves the maximised state through the frame's maximise/restore command (1143).
    virtual void RestoreFromMaximised() = 0;
    virtual void RestoreFromMinimised() = 0;
    // The window's rectangle on the screen.
    virtual RECT WindowRect() = 0;
};

class CSettingsHolder {
public:
    CSettingsHolder(int screenWidth, int screenHeight, std::string filePath = std::string());

    bool Load();
    bool SaveWindowState(IWindowStateSource& window);
    RECT* GetStartRect() { return &m_settings.m_rcStart; }
    RECT* GetChildWndRect() { return &m_settings.m_rcChildWnd; }
    void SetChildWndRect(const RECT* rc);
    void SetViewerType(int type) { m_settings.m_nViewerType = type; }
    void SetBarPositions(int mainX, int mainY, int pageX, int pageY, int vmX, int vmY, int sliderX,
                         int sliderY);
    void GetBarPositions(POINT* main, POINT* page, POINT* vm, POINT* slider) const;
    void SetCoverFile(const std::string& name) { m_settings.m_strCoverFile = name; }
    std::string GetCoverFile() const { return m_settings.m_strCoverFile; }
    void SetBackgroundFile(const std::string& name) { m_settings.m_strBGFile = name; }
    std::string GetBackgroundFile() const { return m_settings.m_strBGFile; }

    CReaderSettings& Settings() { return m_settings; }
    const CReaderSettings& Settings() const { return m_settings; }

private:
    CReaderSettings m_settings;
};

// vs.ini in the config folder, shared by the reader, the launcher and the updater.
std::string SettingsFilePath();
// [Connect] UseAgentString, default 1.
int ReadUseAgentString();
