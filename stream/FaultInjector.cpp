#include "stream/FaultInjector.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(FaultKind::Count_);

// Single-threaded test seam: plain globals.
bool g_armed = false;
FaultKind g_kind = FaultKind::Any;
long g_nth = 0;
FaultAction g_action = FaultAction::Fail;
long g_counts[kKinds] = {};

void ClearCounts() {
    for (long& c : g_counts)
        c = 0;
}

} // namespace

namespace fault {

void Arm(FaultKind kind, long nth, FaultAction action) {
    ClearCounts();
    g_kind = kind;
    g_nth = nth;
    g_action = action;
    g_armed = kind != FaultKind::Count_ && nth > 0;
}

void Disarm() {
    g_armed = false;
}

long Count(FaultKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKinds ? g_counts[i] : 0;
}

void Reset() {
    g_armed = false;
    ClearCounts();
}

bool Hit(FaultKind kind) {
    ++g_counts[static_cast<std::size_t>(kind)];
    ++g_counts[static_cast<std::size_t>(FaultKind::Any)];
    if (!g_armed) [[likely]]
        return false;
    if ((g_kind != kind && g_kind != FaultKind::Any) ||
        g_counts[static_cast<std::size_t>(g_kind)] != g_nth)
        return false;
    g_armed = false; // one-shot
    if (g_action == FaultAction::Crash)
        _exit(FAULT_CRASH_EXIT);
    errno = EIO;
    return true;
}

} // namespace fault
