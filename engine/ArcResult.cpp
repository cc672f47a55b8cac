#include "engine/ArcResult.h"

const char* ArResultText(int code) {
    switch (code) {
    case AR_OK:
        return "success";
    case AR_NOT_CHECKED_OUT:
        return "the entry is not checked out";
    case AR_CHECKED_OUT:
        return "the entry is checked out";
    case AR_NOT_FOUND:
        return "not found";
    case AR_NO_FOLDER:
        return "the target folder does not exist";
    case AR_WRITE:
        return "a file could not be written";
    case AR_READ:
        return "a file could not be read";
    case AR_SEEK:
        return "a file position could not be set";
    case AR_RENAME:
        return "a file could not be renamed";
    case AR_REMOVE:
        return "a file could not be removed";
    case AR_TOO_LARGE:
        return "the content or the archive would be too large";
    case AR_PATH_TOO_LONG:
        return "a path would be too long";
    case AR_NO_STREAM:
        return "the archive could not be opened";
    case AR_UNSAFE_NAME:
        return "an entry name could leave the target folder";
    case AR_COPY_CONFLICT:
        return "a copy would overwrite the live copy of a checked-out entry";
    case AR_COPY_MISSING:
        return "the checked-out copy is missing";
    case AR_SYNC:
        return "the archive could not be flushed to disk";
    case AR_CHANGED:
        return "the archive was changed by another program";
    case AR_NOT_WRITABLE:
        return "the archive may not be written";
    case AR_CANCELLED:
        return "the operation was cancelled";
    case AR_NAME_TAKEN:
        return "an entry of that name exists already";
    case AR_NOT_REGULAR:
        return "a link or special file stands where a regular file or folder must be";
    case AR_IS_ARCHIVE:
        return "the target is the archive itself or its backup";
    case AR_OPEN_MISSING:
        return "the archive file is missing or cannot be read";
    case AR_NOT_ARCHIVE:
        return "the file is not an archive";
    case AR_WRONG_PASSWORD:
        return "the password is wrong";
    case AR_DAMAGED:
        return "the archive is damaged";
    case AR_KDF_LIMITS:
        return "the archive's key-derivation parameters are beyond what this program accepts";
    case AR_KDF_MEMORY:
        return "there is not enough memory for the archive's password step";
    case AR_KEY_FILE:
        return "the key file cannot be read";
    case AR_HOLDS_ARCHIVE:
        return "a path to add is or holds the archive or its backup";
    case AR_TOO_DEEP:
        return "the folder tree nests too deep";
    case AR_APPEARED:
        return "a file appeared where the new archive was to go";
    case AR_SWAPPED:
        return "another program replaced a file that the rewrite made";
    case AR_NO_MEMORY:
        return "out of memory";
    case AR_PROGRAM_FAILED:
        return "a program could not run or failed";
    case AR_NO_BACKUP:
        return "the archive has no backup";
    case AR_PASSWORD_LENGTH:
        return "the new password is of a length the format does not take";
    case AR_KEY_SLOT:
        return "the key slots cannot be changed so";
    default:
        return "unknown error";
    }
}
