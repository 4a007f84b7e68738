#pragma once
#include <string>

#include "platform/platform_export.h"

namespace platform {

// Folders of the running programs. Each honours its environment override so tests run in
// temporary folders. Folders are created on first use, private to the user (mode 0700).

// Folder of the running executable; resource libraries, "Cover" and "Background" lie beside it.
QUORVANE_PLATFORM_API std::string ProgramDir();
// Read-only data of the programs (language libraries, skins, pictures). In the build tree it
// lies beside the program. An installed program (one with <prefix>/share/quorvane beside its
// bin folder) looks in quorvane/ below $XDG_DATA_HOME and each of $XDG_DATA_DIRS, and last
// in its own prefix.
QUORVANE_PLATFORM_API std::string DataDir();
// Diagnostic logs: QUORVANE_STATE_DIR, else $XDG_STATE_HOME/quorvane, else ~/.local/state/quorvane.
QUORVANE_PLATFORM_API std::string StateDir();
// Settings (vs.ini): QUORVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/quorvane, else ~/.config/quorvane.
QUORVANE_PLATFORM_API std::string ConfigDir();
// Sockets and other per-session objects: $XDG_RUNTIME_DIR/quorvane, else /tmp/quorvane-<uid>.
// Empty when the folder exists but is not the user's own private folder.
QUORVANE_PLATFORM_API std::string RuntimeDir();
// The process's private work folder (made with mkdtemp under $XDG_CACHE_HOME/quorvane, else
// ~/.cache/quorvane); empty when it cannot be made. It stays locked while the process runs.
// Relative $XDG_* values are ignored; without $HOME the password database names the home.
QUORVANE_PLATFORM_API std::string WorkDir();
// The user's cache folder of the programs ($XDG_CACHE_HOME/quorvane, else
// ~/.cache/quorvane), made as the user's own; empty when it cannot be.
QUORVANE_PLATFORM_API std::string CacheDir();
// Removes this process's work folder with everything in it (at exit); a later WorkDir()
// makes a new one.
QUORVANE_PLATFORM_API void RemoveWorkDir();
// Has the work folder removed when this process ends normally (a forked copy's end leaves it
// alone): for programs whose work folder holds nothing that outlives them. A program that
// starts another on a file of its work folder does not ask for this.
QUORVANE_PLATFORM_API void RemoveWorkDirAtExit();
// Removes the work folders of this user's processes that no longer run (at start); returns
// how many went.
QUORVANE_PLATFORM_API int RemoveStaleWorkDirs();

// Creates the folder and its parents; the last one gets `mode`. Refuses (false) a final folder
// that is a link or belongs to another user.
QUORVANE_PLATFORM_API bool MakePrivateDir(const std::string& path, unsigned mode = 0700);

// Joins two path pieces with one "/".
QUORVANE_PLATFORM_API std::string JoinPath(const std::string& a, const std::string& b);

// True when the name is a plain file name: not empty, no "/" or "\\", not "." or "..",
// no drive form ("c:"), no NUL.
QUORVANE_PLATFORM_API bool IsPlainFileName(const std::string& name);

}  // namespace platform
