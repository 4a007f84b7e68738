// Linked into every test program: when a test dies of a fatal signal, the test that was
// running and the crashing thread's stack go to standard error before the signal takes its
// usual course, so a rare crash on a CI machine leaves more than "SegFault" behind. Builds
// with a sanitizer keep the sanitizer's own, fuller report.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace {

#ifndef QUORVANE_SANITIZED
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void Say(const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void OnFatalSignal(int signal) {
    // The process is ending: the test's name is read although that is not safe in a handler.
    char line[512];
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::snprintf(line, sizeof line, "\n*** fatal signal %d (%s) in %s%s%s; the stack of the thread it hit:\n", signal,
                  strsignal(signal), test ? test->test_suite_name() : "no test", test ? "." : "",
                  test ? test->name() : "");
    Say(line);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process as it would have.
    raise(signal);
}

struct InstallCrashReport {
    InstallCrashReport() {
        // backtrace() loads its unwinder at its first call, which must not happen in a handler.
        void* warm[1];
        backtrace(warm, 1);
        // A stack of its own, so that a stack overflow is reported too.
        static char altStack[64 * 1024];
        stack_t stack {};
        stack.ss_sp = altStack;
        stack.ss_size = sizeof altStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_handler = &OnFatalSignal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int s : kSignals) sigaction(s, &action, nullptr);
    }
} g_installCrashReport;
#endif

}  // namespace
