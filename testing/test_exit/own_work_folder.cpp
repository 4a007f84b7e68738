// Linked into every test program: a passing run leaves no program work folder in its home.
// A test program that made a work folder of its own (through the code under test, as the
// programs do) removes it when it ends normally, as the programs do at their exit. The
// folders of processes it started that have ended without their clean-up (a forked copy
// that ends as a kill would, a program the test killed) are removed then too, as the next
// start of a program removes them on a user's machine. A forked copy of the test program
// leaves both to the process that made it.
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace {

pid_t g_testProgram = 0;

void RemoveEndedProgramsWorkFolders() {
    if (::getpid() == g_testProgram) platform::RemoveStaleWorkDirs();
}

struct WorkFoldersAtExit {
    WorkFoldersAtExit() {
        g_testProgram = ::getpid();
        // Registered first, run last: after the program's own folder has gone.
        std::atexit(RemoveEndedProgramsWorkFolders);
        platform::RemoveWorkDirAtExit();
    }
} g_workFoldersAtExit;

}  // namespace
