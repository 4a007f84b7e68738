#pragma once
#include "companions/common/companion_utils.h"

// Numeric ids of the window messages and commands the reader's windows accept; messages
// from other processes arrive through the hand-over channel with the same ids.
constexpr unsigned WM_COPYDATA_MSG = 0x004A;
// A menu command sent from another process (wParam: the command id).
constexpr unsigned WM_COMMAND_MSG = 0x0111;
constexpr unsigned WM_HANDOVER_DONE = 1125;
constexpr unsigned WM_GOTO_PAGE = 1126;
constexpr unsigned WM_START_UPDATER = 1138;
// WM_WEBREADFAILED (1141) is the document library's (doclib/web_lbf_object.h).
constexpr unsigned WM_UPDATER_QUIT = 1147;
constexpr unsigned WM_RESIZE_TO_HOST = 1224;
// Asks a running reader to come to the front (a second start without arguments).
constexpr unsigned WM_SHOW_READER = kShowReaderMessage;
constexpr unsigned WM_STARTUP_ID = kStartupIdMessage;

constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_MAXIMIZE_RESTORE = 1143;
constexpr int ID_SWITCH_TO_3D = 32771;
