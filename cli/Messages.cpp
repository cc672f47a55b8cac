#include "cli/Messages.h"

#include <sys/resource.h>

#include <cstdio>

#include "cli/Progress.h"
#include "stream/ArResult.h"

namespace {

// Why a write may fail; a file size limit (ulimit -f) is named, since it fails writes quietly.
std::string WriteFailure() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "writing failed (is the disk full, is writing not permitted, or would the file "
               "pass the limit of " +
               std::to_string(limit.rlim_cur) + " bytes that ulimit -f sets?)";
    return "writing failed (is the disk full, or is writing not permitted?)";
}

} // namespace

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
        return WriteFailure();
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
    case AR_CHANGED:
        return "the archive was changed by another program meanwhile";
    case AR_NOT_WRITABLE:
        return "you may not write the archive file (see its permissions)";
    case AR_CANCELLED:
        return "stopped on request; nothing was changed";
    case AR_NAME_TAKEN:
        return "an entry of that name exists already (remove it first)";
    case AR_NOT_REGULAR:
        return "a link or special file stands there (links are never followed below the "
               "folder, pipes and devices never opened)";
    case AR_IS_ARCHIVE:
        return "it is the archive itself or its backup, which are never written over";
    default:
        break;
    }
    const char* text = ArResultText(code);
    std::string sentence = (text != nullptr && *text != '\0') ? text : "unknown failure";
    return sentence + " (code " + std::to_string(code) + ")";
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (shortest form, no surrogates, at most
// U+10FFFF) and its code point; 0 when the bytes there are no such sequence.
std::size_t SequenceAt(const std::string& text, std::size_t i, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (c & 0x3F);
    }
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that a terminal acts on instead of showing: the C1 controls, and the
// bidirectional embeddings, overrides and isolates, which reorder the text after them.
bool IsHiddenControl(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::string ShownText(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += HEX[c >> 4];
                out += HEX[c & 15];
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = SequenceAt(text, i, point);
        if (length == 0) {
            // Not UTF-8: shown as the byte it is, so that a stray byte a terminal would take
            // for a C1 control does nothing.
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            ++i;
        } else if (IsHiddenControl(point)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += HEX[(point >> shift) & 15];
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return std::string("'").append(ShownText(text)).append("'");
}

void PrintError(const std::string& sentence) {
    ClearProgressLine();
    std::fflush(stdout);
    std::fprintf(stderr, "tessor: %s\n", sentence.c_str());
}
