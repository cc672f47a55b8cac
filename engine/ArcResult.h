#pragma once
#include <string>

#include "stream/ArResult.h"

// The engine's result codes, beside those of the stream layer (stream/ArResult.h), the steps of
// an operation and the record of why one failed. Operations that return a code are
// [[nodiscard]]; a failure is never an exception.
inline constexpr int AR_NOT_CHECKED_OUT = -2;
inline constexpr int AR_CHECKED_OUT = -3;
// A content or the archive would pass what the format can hold.
inline constexpr int AR_TOO_LARGE = -12;
// The archive file could not be opened through a cipher stream.
inline constexpr int AR_NO_STREAM = -14;
// An entry name that could leave the target folder.
inline constexpr int AR_UNSAFE_NAME = -15;
// A copy would overwrite the live copy of a checked-out entry.
inline constexpr int AR_COPY_CONFLICT = -16;
// A checked-out copy is gone at check-in.
inline constexpr int AR_COPY_MISSING = -17;
// The archive file is no longer the version the tree was read from.
inline constexpr int AR_CHANGED = -19;
// The observer asked to stop; a change was undone.
inline constexpr int AR_CANCELLED = -20;
// The archive file may not be written by this user.
inline constexpr int AR_NOT_WRITABLE = -21;
// A target is the open archive file or its backup.
inline constexpr int AR_IS_ARCHIVE = -23;
// A name to add is held by the folder already, or brought twice.
inline constexpr int AR_NAME_TAKEN = -24;
// The archive file is not there or cannot be read (see nError).
inline constexpr int AR_OPEN_MISSING = -25;
// The file is no archive of this system: too short, or a header of another version or an
// unknown cipher type.
inline constexpr int AR_NOT_ARCHIVE = -26;
// The password's digest is not the one the archive stores.
inline constexpr int AR_WRONG_PASSWORD = -27;
// A disk path to add is or holds the archive or its backup.
inline constexpr int AR_HOLDS_ARCHIVE = -29;
// A folder tree nests deeper than an archive may hold.
inline constexpr int AR_TOO_DEEP = -30;
// A file appeared at the name a new archive was to take.
inline constexpr int AR_APPEARED = -31;
// Another program put something else at a name the rewrite made.
inline constexpr int AR_SWAPPED = -32;
// Memory for the archive's tree ran out.
inline constexpr int AR_NO_MEMORY = -33;
// A program that the operation runs (an editor) could not run or failed.
inline constexpr int AR_PROGRAM_FAILED = -34;
// The cost of an archive's password step is beyond what opening accepts (or, for a new key
// slot, below the floor), or a key slot is of a kind this engine does not know.
inline constexpr int AR_KDF_LIMITS = -35;
// The memory that the password step asks for cannot be had.
inline constexpr int AR_KDF_MEMORY = -36;
// The key file given cannot be read.
inline constexpr int AR_KEY_FILE = -37;
// The archive has no backup to go back to.
inline constexpr int AR_NO_BACKUP = -38;
// A new password is empty, or longer or shorter than the format takes (format 1: 6 to 16
// bytes).
inline constexpr int AR_PASSWORD_LENGTH = -39;
// A change of key slots that cannot be made: no such slot (or it is empty), none free for a
// new one, the last one would go, or the archive's format has no slots.
inline constexpr int AR_KEY_SLOT = -40;

// The step of an operation at which it failed.
enum class ArStep {
    None,         // no step of its own: a rule of the engine, a stop on request
    OpenArchive,  // opening the archive file to read it
    ReadHeader,   // reading and checking its 32-byte header
    ReadTree,     // reading its metadata records
    ReadContent,  // reading a content from the archive file
    Lock,         // taking the writers' lock on the archive file
    CheckStamp,   // checking that the archive is the version read, and may be written
    Scan,         // looking at, or listing, a disk path to add
    ReadSource,   // reading a disk file's content: a file to add, a checked-out copy
    CreateTemp,   // creating the new version's temporary file beside the archive
    WriteTemp,    // writing the new version
    SyncTemp,     // flushing the new version to stable storage
    Link,         // giving the previous version a second name
    Rename,       // renaming a version into place (the archive, its backup)
    Remove,       // removing a name that is no longer needed
    SyncFolder,   // flushing the archive's folder
    OpenTarget,   // opening the folder that an extraction or check-out writes into
    MakeFolder,   // making a folder of an extraction
    WriteTarget,  // writing an extracted or checked-out file
    RenameTarget, // renaming it into place
    CheckIn,      // looking at a checked-out copy to check it in
};

// Why an operation failed: its code, the system's error number where a system call failed,
// the disk path concerned and the step.
struct ArFailure {
    int nCode = AR_OK;
    int nError = 0;      // errno of the failing system call, 0 when none
    std::string strPath; // the disk path concerned: archive, temporary, source, target
    ArStep step = ArStep::None;
    std::string strDetail{}; // what a check of the archive found (AR_DAMAGED), or empty
};

// A short English description of a result code, for front ends.
const char* ArResultText(int code);
