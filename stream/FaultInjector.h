#pragma once

// Test seam of the raw file layer: makes the Nth raw call of a kind fail, or ends the
// process there (to test crash windows). Production code never arms it; when disarmed
// each raw call costs one predictable branch.
enum class FaultKind {
    Open,
    Read,
    Write,
    Seek,
    Sync, // fsync of a file or a folder
    Rename,
    Remove,
    Link,
    Copy, // a kernel file-to-file copy (or its read/write fallback) of one range
    MakeDir,
    List, // opening a folder listing
    Any,  // counts every kind above
    Count_
};

enum class FaultAction {
    Fail,  // the call fails as if the system had refused it
    Crash, // the process ends at once with _exit(FAULT_CRASH_EXIT)
};

inline constexpr int FAULT_CRASH_EXIT = 86;

namespace fault {
// Arms the injector: the nth (1-based) call of kind from now on acts as told. Resets counts.
void Arm(FaultKind kind, long nth, FaultAction action = FaultAction::Fail);
void Disarm();
// Calls of a kind since the last Arm or Reset (counted also when disarmed).
long Count(FaultKind kind);
// Disarms and zeroes every count.
void Reset();
// Called by the raw layer before each call of that kind; true means: fail this call.
bool Hit(FaultKind kind);
} // namespace fault
