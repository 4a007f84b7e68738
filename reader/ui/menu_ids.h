#pragma once
// wx menu items and windows take ids below 0x7FFF only, while the reader's commands run up
// to 0xFFFF (32771 and up, 57600 and up). A command id past that range gets a stand-in wx id
// for its items and buttons; the frame turns the stand-in's events back into events of the
// command id, so handlers and update-UI are written with the command ids alone.
class wxEvent;
class wxWindow;

// The id to give a menu item or a button for `command`.
int WxIdForCommand(int command);
// The command behind a wx id (the id itself when it is no stand-in).
int CommandForWxId(int wxId);
// Routes the stand-in ids' menu and update-UI events of `frame` to the command ids.
void RouteStandInIds(wxWindow* frame);
