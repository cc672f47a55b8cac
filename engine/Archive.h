#pragma once
// What front ends include: the tree, the container, the formats, and creating and opening an
// archive.
#include <cstdint>
#include <memory>

#include "engine/ArcContainer.h"
#include "engine/ArcFormat.h"
#include "engine/ArcTree.h"
#include "stream/CipherStream.h" // the cipher types a new archive of format 1 may have

// A new, empty archive in memory (no file is written); owned by the caller, who ends it with
// Close. None when it cannot be made; failure, when given, then tells why: AR_PATH_TOO_LONG,
// AR_OPEN_MISSING (no password, nError EINVAL) or AR_NO_MEMORY, with the step and the path;
// after a success it is cleared. Both this and OpenArchive resolve the path once (links,
// relative parts): the root's path names the real file.
CArcRoot* CreateArchive(const char* path, const char* password, int cipherType,
                        ArFailure* failure = nullptr);
// The same in the format kind gives (format 2: its password step's cost, a key file). Besides
// the failures above: AR_KDF_LIMITS for a cost beyond the bounds or below the floor,
// AR_KEY_FILE (the key file cannot be read; strPath names it). Format 2's password step runs
// while the first version is written: when it fails (AR_KDF_MEMORY), so does that write.
CArcRoot* CreateArchive(const char* path, const char* password, const ArcNewFormat& kind,
                        ArFailure* failure = nullptr);
// The archive at path with its whole tree, or none when it cannot be opened with this password.
// failure, when given, then tells why: AR_OPEN_MISSING (no such file, or it cannot be read:
// nError tells, EISDIR for a folder), AR_NOT_ARCHIVE (too short, another version, an unknown
// cipher type, a pipe or device), AR_WRONG_PASSWORD (the digest differs), AR_DAMAGED (the
// records fail their checks), AR_PATH_TOO_LONG; with the step and the path; after a success
// it is cleared.
CArcRoot* OpenArchive(const char* path, const char* password, ArFailure* failure = nullptr);
// The same for an archive whose key slot needs a key file beside the password (format 2):
// keyFile is its path, none for a password alone. AR_KEY_FILE when it cannot be read.
CArcRoot* OpenArchive(const char* path, const char* password, const char* keyFile,
                      ArFailure* failure);
// The archive that previous was read from or last wrote, read anew from its file with
// previous's key (no password is asked again): for going on after AR_CHANGED. With holdLock
// the new root takes the writers' lock before it reads and keeps it until it is closed, so
// that no other writer can change the file in between. None when the file cannot be opened
// under previous's password and cipher type; failure, when given, then tells why, as for
// OpenArchive (AR_WRONG_PASSWORD: the file there now is under another password).
CArcRoot* ReopenArchive(const CArcRoot& previous, bool holdLock, ArFailure* failure = nullptr);

// Owns a root for callers that want RAII: closes it with force when it goes.
struct ArcRootCloser {
    void operator()(CArcRoot* root) const {
        if (root != nullptr)
            (void)root->Close(true);
    }
};
using ArcRootPtr = std::unique_ptr<CArcRoot, ArcRootCloser>;
