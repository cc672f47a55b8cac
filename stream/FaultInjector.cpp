#include "stream/FaultInjector.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

#include <mutex>

namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(FaultKind::Count_);

// One plan per kind; Any's plan sees every call. Raw calls come from helper threads too (the
// new files of an extraction): one lock guards the plans and counts.
std::mutex g_mutex;
struct Slot {
    bool armed = false;
    FaultPlan plan;
};
Slot g_slots[kKinds] = {};
long g_counts[kKinds] = {};

std::size_t IndexOf(FaultKind kind) {
    return static_cast<std::size_t>(kind);
}

void DisarmAll() {
    for (Slot& slot : g_slots)
        slot.armed = false;
}

void ClearCounts() {
    for (long& c : g_counts)
        c = 0;
}

// True when the slot's plan takes the call that has just been counted.
bool Takes(Slot& slot) {
    if (!slot.armed)
        return false;
    const long count = g_counts[IndexOf(slot.plan.kind)];
    if (count < slot.plan.nth || (count > slot.plan.nth && !slot.plan.persistent))
        return false;
    if (!slot.plan.persistent)
        slot.armed = false;
    return true;
}

} // namespace

namespace fault {

void Arm(FaultKind kind, long nth, FaultAction action) {
    FaultPlan plan;
    plan.kind = kind;
    plan.nth = nth;
    plan.action = action;
    Arm(plan);
}

void Arm(const FaultPlan& plan) {
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        DisarmAll();
        ClearCounts();
    }
    Also(plan);
}

void Also(const FaultPlan& plan) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const std::size_t i = IndexOf(plan.kind);
    if (i >= kKinds || plan.kind == FaultKind::Count_)
        return;
    g_slots[i].plan = plan;
    g_slots[i].armed = plan.nth > 0;
}

void Disarm() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    DisarmAll();
}

long Count(FaultKind kind) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const std::size_t i = IndexOf(kind);
    return i < kKinds ? g_counts[i] : 0;
}

void Reset() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    DisarmAll();
    ClearCounts();
}

bool Hit(FaultKind kind) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts[IndexOf(kind)];
    ++g_counts[IndexOf(FaultKind::Any)];
    Slot& own = g_slots[IndexOf(kind)];
    Slot& any = g_slots[IndexOf(FaultKind::Any)];
    Slot* taken = Takes(own) ? &own : Takes(any) ? &any : nullptr;
    if (taken == nullptr) [[likely]]
        return false;
    if (taken->plan.action == FaultAction::Crash)
        _exit(FAULT_CRASH_EXIT);
    errno = taken->plan.error != 0 ? taken->plan.error : EIO;
    return true;
}

} // namespace fault
