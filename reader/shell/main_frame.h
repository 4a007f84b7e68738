#pragma once
// CMainFrame: the reader's main window. This first version is the skinned frame with its
// document container, the hand-over channel named after the window class, File Open, the
// messages from other programs and the orderly close; bars, panels and caption buttons
// join it later.
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>

#include "platform/ipc.h"
#include "reader/shell/settings.h"

class CMDIClientWnd;

class CMainFrame : public wxFrame, public IWindowStateSource {
public:
    CMainFrame(const RECT& startRect);
    ~CMainFrame() override;

    // Starts listening for hand-overs (the window class's registration).
    bool RegisterChannel();
    CMDIClientWnd* GetClient() const { return m_pClient; }
    void PlaceAtStart();
    // WM_COPYDATA; returns the answer for the sender.
    int64_t OnCopyData(uint64_t dwData, const std::vector<uint8_t>& data);
    void OnUpdaterQuit();
    void OnAppExit();
    // The hand-over of the open documents to the 3D reader and its end (main_frame_handover.cpp).
    void OnSwitchTo3D();
    void OnHandoverDone(uint64_t wParam, int64_t lParam);

    // IWindowStateSource
    int ShowCommand() override;
    void RestoreFromMaximised() override;
    void RestoreFromMinimised() override;
    RECT WindowRect() override;

private:
    int64_t OnChannelMessage(const platform::ChannelMessage& msg);
    void OnClose(wxCloseEvent& event);
    void OnFileOpen(wxCommandEvent&);

    void BindHandover();
    // lParam of a message from another process: the first 8 bytes of its data, little-endian.
    static int64_t HandoverLParam(const platform::ChannelMessage& msg);
    struct HandoverTo3D;
    std::shared_ptr<HandoverTo3D> m_handoverOut;  // while a hand-over waits for the 3D reader

    CMDIClientWnd* m_pClient = nullptr;
    platform::MessageChannel m_channel;
    bool m_bQuitByUpdater = false;
};
