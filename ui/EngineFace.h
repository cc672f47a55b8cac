#pragma once
// What the window needs of the engine beyond the tree: why an operation failed.
#include <string>

#include "engine/Archive.h"

// Reasons of a failed opening that the engine does not tell apart yet. Their values stay clear
// of the engine's own codes until it gives them under these names.
inline constexpr int AR_OPEN_MISSING = -124;   // no such file, or not readable
inline constexpr int AR_NOT_ARCHIVE = -125;    // not an archive of this program
inline constexpr int AR_WRONG_PASSWORD = -126; // the password's digest does not match
inline constexpr int AR_DAMAGED = -127;        // the records fail the checks

enum class ArStep { None };

// A failure with its reason: the code, the system error number (0 when none) and the disk
// path concerned.
struct ArFailure {
    int nCode = AR_OK;
    int nError = 0;
    std::string strPath;
    ArStep step = ArStep::None;
};

// The reason of the failure code that an operation on node just returned. diskPath names the
// disk file or folder the operation was given, if any.
ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath = {});

// OpenArchive with the reason of a failure.
CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure);
