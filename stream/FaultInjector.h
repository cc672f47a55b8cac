#pragma once

// Test seam of the raw file layer: makes raw calls of a kind fail, once or from a call on, with
// a chosen error number, or ends the process there (to test crash windows).
//
// The seam exists only in test builds: the library variant that tests link is compiled with
// TESSOR_FAULT_SEAM, and there every raw call asks Hit first. Without it Hit is a constant
// false that the compiler removes, and none of the functions that arm the seam exist.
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
    Lock, // opening a file and taking its advisory lock
    Stat, // the status of an open file or of a path, for its stamp
    Any,  // counts every kind above
    Count_
};

enum class FaultAction {
    Fail,  // the call fails as if the system had refused it
    Crash, // the process ends at once with _exit(FAULT_CRASH_EXIT)
};

inline constexpr int FAULT_CRASH_EXIT = 86;

#ifdef TESSOR_FAULT_SEAM

// One armed fault: the nth (1-based) call of kind acts as told; when persistent, so does every
// later call of that kind. A failing call sets errno to error.
struct FaultPlan {
    FaultKind kind = FaultKind::Any;
    long nth = 0;
    FaultAction action = FaultAction::Fail;
    bool persistent = false;
    int error = 0; // 0: EIO
};

namespace fault {
// Arms the injector with one plan, the one-shot failure of the nth call of kind from now on
// (errno EIO). Drops every plan armed before and resets counts.
void Arm(FaultKind kind, long nth, FaultAction action = FaultAction::Fail);
// The same with a plan of any form.
void Arm(const FaultPlan& plan);
// Adds a plan for another kind beside those armed, without resetting counts (its nth counts
// from the last Arm or Reset). A plan for a kind already armed replaces that one.
void Also(const FaultPlan& plan);
void Disarm();
// Calls of a kind since the last Arm or Reset (counted also when disarmed).
long Count(FaultKind kind);
// Disarms and zeroes every count.
void Reset();
// Called by the raw layer before each call of that kind; true means: fail this call (errno is
// then set).
bool Hit(FaultKind kind);
} // namespace fault

#else

namespace fault {
constexpr bool Hit(FaultKind) {
    return false;
}
} // namespace fault

#endif
