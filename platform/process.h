#pragma once
// What programs of the product need of one another: where the running program lies, whether
// a file is there, starting another program, and waiting for it to come up.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Folder of the running executable, no trailing slash. Empty when it and its terminator do
// not fit `capacity` bytes.
QUORVANE_PLATFORM_API std::string GetModuleFolder(size_t capacity = 4096);

// The path exists (file or folder).
QUORVANE_PLATFORM_API bool FileExists(const std::string& path);

// Starts a program with these arguments (argv[0] is the program: a path, or a name looked up
// in PATH), detached from this process so it never becomes a zombie of ours. No shell reads
// the arguments. Returns the new process's id, or -1 when it could not be started (the
// program is missing or not executable).
QUORVANE_PLATFORM_API pid_t StartProcess(const std::vector<std::string>& argv);

// Opens an http(s) or mailto address with the desktop's opener (the address is one argument,
// no shell reads it). False for any other scheme or when the opener cannot be started.
QUORVANE_PLATFORM_API bool OpenWithDesktop(const std::string& url);

// Waits for a program of the product to take its single-instance mutex: up to `probes`
// probes, each after `sleep(intervalMs)`; true at the first probe that finds it. The probe
// takes nothing, so a program starting at that moment never finds its own mutex taken. An
// empty name never exists. `sleep` lets a GUI caller keep painting while it waits.
QUORVANE_PLATFORM_API bool WaitForProductMutex(const std::string& name, int probes = 30,
                                               int intervalMs = 200,
                                               const std::function<void(int)>& sleep = nullptr);

}  // namespace platform
