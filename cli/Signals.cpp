#include "cli/Signals.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_editorRunning = 0;

void OnStopSignal(int sig, siginfo_t* info, void*) {
    // The terminal's own signals come from the kernel, those of kill(2) from a process.
    if (sig == SIGINT && g_editorRunning != 0 && info != nullptr && info->si_code == SI_KERNEL)
        return;
    if (g_stopSignal == 0)
        g_stopSignal = sig;
}

} // namespace

void InstallStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnStopSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored (nohup, a background job of a shell).
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN &&
            (old.sa_flags & SA_SIGINFO) == 0)
            continue;
        (void)sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGXFSZ, &ignore, nullptr);
}

int StopSignal() {
    return g_stopSignal;
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void SetEditorRunning(bool running) {
    g_editorRunning = running ? 1 : 0;
}
