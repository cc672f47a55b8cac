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

// What the key slots of the archive file at path ask beside the password (read from its header
// alone): None for any archive without key-file slots (format 1 included), Optional when a slot
// of the password alone opens it as well, Required when every slot needs a key file.
enum class KeyFileNeed { None, Optional, Required };
KeyFileNeed KeyFileNeedOf(const char* path);

// OpenArchive with the reason of a failure. keyFile (none or empty: none) is the key file given
// beside the password: the key-file slots are tried with it, and when none opens, the slots of
// the password alone. The root it opens leaves freeing old backups to the caller
// (CArcRoot::SetDeferBackupRelease).
CArcRoot* OpenArchiveWithReason(const char* path, const char* password, const char* keyFile,
                                ArFailure& failure);

// Which key slot of a format-2 archive a password opened: its number (-1: format 1, which has
// none), and whether the key file was needed for it.
struct ArcOpenedSlot {
    int index = -1;
    bool keyFile = false;
};

// Whether password (with keyFile, as OpenArchiveWithReason takes them) opens the archive file of
// root as it stands (its header's check, or format 2's key slots: the password step runs, so
// this takes as long as opening does, but no tree is read): AR_OK, AR_WRONG_PASSWORD,
// AR_KEY_FILE, or why the file could not be read, with failure set. slot, when given, tells
// which slot opened.
[[nodiscard]] int CheckArchivePassword(const CArcRoot& root, const char* password,
                                       const char* keyFile, ArFailure& failure,
                                       ArcOpenedSlot* slot = nullptr);
