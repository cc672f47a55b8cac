#include "cli/Messages.h"

#include <cstdio>

#include "cli/Progress.h"
#include "stream/ArResult.h"

std::string ResultSentence(int code) {
    switch (code) {
    case AR_OK:
        return "no error";
    case AR_NOT_CHECKED_OUT:
        return "the file is not checked out";
    case AR_CHECKED_OUT:
        return "files of the archive are checked out";
    case AR_NOT_FOUND:
        return "not found";
    case AR_NO_FOLDER:
        return "no such folder";
    case AR_WRITE:
        return "writing failed (is the disk full, or is writing not permitted?)";
    case AR_READ:
        return "reading failed (the archive is damaged, or a file is shorter than recorded)";
    case AR_SEEK:
        return "a seek failed (the archive is damaged)";
    case AR_RENAME:
        return "the archive could not be renamed to its backup file";
    case AR_REMOVE:
        return "a file could not be removed";
    case AR_TOO_LARGE:
        return "it would exceed the 2 GiB format limit";
    case AR_PATH_TOO_LONG:
        return "a disk path would be too long";
    case AR_NO_STREAM:
        return "the archive file could not be opened";
    case AR_UNSAFE_NAME:
        return "refused unsafe name (empty, \".\", \"..\" or holding a slash or backslash)";
    case AR_COPY_CONFLICT:
        return "it would overwrite the copy of a checked-out file";
    case AR_COPY_MISSING:
        return "the checked-out copy is missing";
    case AR_SYNC:
        return "the new archive could not be flushed to stable storage";
    default:
        break;
    }
    const char* text = ArResultText(code);
    std::string sentence = (text != nullptr && *text != '\0') ? text : "unknown failure";
    return sentence + " (code " + std::to_string(code) + ")";
}

std::string ShownText(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return "'" + ShownText(text) + "'";
}

void PrintError(const std::string& sentence) {
    ClearProgressLine();
    std::fflush(stdout);
    std::fprintf(stderr, "tessor: %s\n", sentence.c_str());
}
