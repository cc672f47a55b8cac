#pragma once
// What the window needs of the engine beyond the tree: why an operation failed.
#include <string>

#include "engine/Archive.h"

// The reason of the failure code that an operation on node just returned: the one the engine
// left on the root (CArcRoot::GetLastFailure) when it is for that code, else one formed from
// the code. diskPath names the disk file or folder the operation was given, if any.
ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath = {});

// OpenArchive with the reason of a failure.
CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure);
