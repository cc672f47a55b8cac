#pragma once
// What the window needs of the engine beyond the tree: why an operation failed.
#include <string>

#include "engine/Archive.h"

// The reason of the failure code that an operation on node just returned: the engine's own,
// with diskPath (the disk file or folder the operation was given, if any) standing in for a
// path the engine did not name.
ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath = {});

// OpenArchive with the reason of a failure. The root it opens leaves freeing old backups to
// the caller (CArcRoot::SetDeferBackupRelease).
CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure);
