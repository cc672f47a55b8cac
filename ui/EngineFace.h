#pragma once
// What the window needs of the engine beyond the tree: why an operation failed.
#include <string>

#include "engine/Archive.h"

// The reason of the failure code that an operation on node just returned: the engine's own,
// with diskPath (the disk file or folder the operation was given, if any) standing in for a
// path the engine did not name.
ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath = {});

// Looks at the file at path before a password is asked for it: AR_OK when it is an archive of
// this system (its header passes the checks); else the failure as OpenArchive would give it
// (AR_OPEN_MISSING, AR_NOT_ARCHIVE for a pipe, device or anything that is no archive). A pipe
// is never opened, so that nothing waits on it.
[[nodiscard]] int CheckArchiveFile(const char* path, ArFailure& failure);

// OpenArchive with the reason of a failure. The root it opens leaves freeing old backups to
// the caller (CArcRoot::SetDeferBackupRelease).
CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure);

// Whether password opens the archive file of root as it stands (its header's check, or format
// 2's key slot: the password step runs, so this takes as long as opening does, but no tree is
// read): AR_OK, AR_WRONG_PASSWORD, or why the file could not be read, with failure set.
[[nodiscard]] int CheckArchivePassword(const CArcRoot& root, const char* password,
                                       ArFailure& failure);
