#pragma once
#include <cstdint>

// Result codes: 0 for success, negative for a failure. Operations that return one are
// [[nodiscard]]; a failure is never an exception.
enum : int {
    AR_OK = 0,
    AR_NOT_CHECKED_OUT = -2,
    AR_CHECKED_OUT = -3,
    AR_NOT_FOUND = -4, // a path to add does not exist, or a name is not found
    AR_NO_FOLDER = -5, // a target folder does not exist
    AR_WRITE = -7,
    AR_READ = -8,
    AR_SEEK = -9,
    AR_RENAME = -10,
    AR_REMOVE = -11,
    AR_TOO_LARGE = -12,     // a content or the archive would pass the format's 2^31 - 1 bytes
    AR_PATH_TOO_LONG = -13, // a joined disk path would pass the platform's limit
    AR_NO_STREAM = -14,     // the archive file could not be opened through a cipher stream
    AR_UNSAFE_NAME = -15,   // an entry name that could leave the target folder
    AR_COPY_CONFLICT = -16, // a copy would overwrite the live copy of a checked-out entry
    AR_COPY_MISSING = -17,  // a checked-out copy is gone at check-in
    AR_SYNC = -18,          // the new archive could not be flushed to stable storage
    AR_CHANGED = -19,       // the archive file is no longer the version the tree was read from
    AR_CANCELLED = -20,     // the observer asked to stop; a change was undone
    AR_NOT_WRITABLE = -21,  // the archive file may not be written by this user
    AR_NOT_REGULAR = -22,   // a disk path is a link, a special file or a folder where a
                            // regular file (or a folder) must stand
    AR_IS_ARCHIVE = -23,    // a target is the open archive file or its backup
    AR_NAME_TAKEN = -24,    // a name to add is held by the folder already, or brought twice
};

// A short English description of a result code, for front ends.
const char* ArResultText(int code);
