#pragma once
// Texts of the application shell: its name (message-box captions, the main frame's title)
// and the File Open dialog's filter and default extension.
#include <string>

// Id of the framework's title string in the language library.
constexpr int kAppTitleString = 57344;

// The active language library's title string; the program file's name when no library
// holds one (the box that says the library is missing).
std::string AppName();

// The File Open filter in the dialog's "Text|*.kvr" form: string 61714 without its closing
// bars, or books alone when the library lacks it.
std::string FileOpenFilter();

// The name the user picked with ".kvr" added when it has no extension and does not exist
// as it stands, as the dialog's default extension does.
std::string WithDefaultExtension(const std::string& path);
