#include "cli/Messages.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Progress.h"
#include "engine/ArcFormat2Keys.h"
#include "engine/ArcResult.h"
#include "engine/ArcTree.h"

namespace {

// A file size limit (ulimit -f) fails writes with EFBIG; it is named, since it is set quietly.
std::string SizeLimitHint(int error) {
    struct rlimit limit;
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return " (the file size limit that ulimit -f sets is " + std::to_string(limit.rlim_cur) +
               " bytes)";
    return {};
}

// The pieces a reason is made of: the path concerned (unless the sentence names it already)
// and the system's reason.
struct Parts {
    std::string path;   // quoted, or empty
    std::string system; // strerror, or empty
    // "text: system reason", or the text alone.
    std::string With(const std::string& text) const {
        return system.empty() ? text : text + ": " + system;
    }
    // "text 'path'", or the text alone.
    std::string Of(const std::string& text) const {
        return path.empty() ? text : text + " " + path;
    }
    // "'path' ", or nothing: for a path in the middle of a sentence.
    std::string Named() const { return path.empty() ? path : path + " "; }
};

std::string WriteReason(const ArFailure& f, const Parts& p) {
    const std::string hint = SizeLimitHint(f.nError);
    switch (f.step) {
    case ArStep::CreateTemp:
        return p.With("the new version cannot be created beside the archive") + hint;
    case ArStep::OpenTarget:
        return p.With(p.Of("cannot open the folder")) + hint;
    case ArStep::MakeFolder:
        return p.With(p.Of("cannot make the folder")) + hint;
    case ArStep::WriteTemp:
        return p.With("writing the new version " + p.Named() + "failed") + hint;
    case ArStep::WriteTarget:
        if (f.nError == EISDIR)
            return p.path.empty() ? std::string("a folder stands where the file would go")
                                  : "a folder stands at " + p.path + ", where the file would go";
        return p.With(p.path.empty() ? "writing failed" : "writing " + p.path + " failed") + hint;
    default:
        return p.With(p.path.empty() ? "writing failed" : "writing " + p.path + " failed") + hint;
    }
}

std::string ReadReason(const ArFailure& f, const Parts& p) {
    switch (f.step) {
    case ArStep::ReadSource:
        if (f.nError == 0)
            return p.Of("the file") +
                   " is shorter than when it was measured (it changed meanwhile)";
        return p.With("reading " + p.Of("the file") + " failed");
    case ArStep::ReadContent:
        if (f.nError == 0)
            return "the archive ends before a content it records, or records a negative size "
                   "(it is damaged)";
        return p.With("reading the archive failed");
    case ArStep::Lock:
        return p.With(p.Of("cannot open") + " to take the writers' lock");
    case ArStep::Scan:
        return p.With(p.Of("the folder") +
                      " cannot be listed, or its items cannot be looked at, so it would go in "
                      "short");
    default:
        return p.With(p.path.empty() ? "reading failed" : "reading " + p.path + " failed");
    }
}

std::string RenameReason(const ArFailure& f, const Parts& p) {
    switch (f.step) {
    case ArStep::Link:
        return p.With("the previous version " + p.Of("at") + " cannot be given a second name");
    case ArStep::RenameTarget:
        return p.With("the written file cannot be renamed to " + p.Of("its name"));
    default:
        return p.With("a version cannot be renamed to " + p.Of("its name"));
    }
}

} // namespace

std::string ReasonText(const ArFailure& f, const std::string& named) {
    Parts p;
    if (!f.strPath.empty() && f.strPath != named)
        p.path = Quoted(f.strPath);
    if (f.nError != 0)
        p.system = std::strerror(f.nError);
    switch (f.nCode) {
    case AR_OK:
        return "no error";
    case AR_NOT_CHECKED_OUT:
        return "the file is not checked out";
    case AR_CHECKED_OUT:
        return "files of the archive are checked out";
    case AR_NOT_FOUND:
        if (f.nError == ENOTDIR)
            return p.Of("it is no folder:") + " only a folder can be added as one";
        return p.With(p.path.empty() ? "not found" : p.path + " does not exist");
    case AR_NO_FOLDER:
        return p.With(p.Of("no such folder"));
    case AR_WRITE:
        return WriteReason(f, p);
    case AR_READ:
        return ReadReason(f, p);
    case AR_SEEK:
        return "a content's offset lies outside the archive (it is damaged)";
    case AR_RENAME:
        return RenameReason(f, p);
    case AR_REMOVE:
        return p.With(p.Of("cannot remove"));
    case AR_TOO_LARGE:
        // An entry of the tree too large for the format (its path in the archive).
        if (!f.strDetail.empty())
            return "the entry " + Quoted(f.strDetail) + " is larger than the 2 GiB format limit";
        if (f.step != ArStep::None)
            return p.Of("it") + " is larger than the 2 GiB format limit";
        return std::string(f.strPath.empty() ? "it" : "the archive") +
               " would pass the 2 GiB format limit";
    case AR_PATH_TOO_LONG:
        return p.Of("the path") + " would be longer than the system allows";
    case AR_NO_STREAM:
        if (f.step == ArStep::CreateTemp)
            return p.With("the new version " + p.Named() + "cannot be created");
        return p.With("the archive file " + p.Named() + "cannot be opened");
    case AR_UNSAFE_NAME:
        if (f.step == ArStep::Scan &&
            f.strPath.find('\\', f.strPath.rfind('/') + 1) != std::string::npos)
            return "the name of " + Quoted(f.strPath) +
                   " holds a backslash, which no extraction accepts";
        return "the name of " + p.Of("the entry") +
               " is empty, \".\", \"..\" or holds a slash or backslash, which no extraction "
               "accepts";
    case AR_COPY_CONFLICT:
        return p.Of("it would overwrite") + ", the copy of a checked-out file";
    case AR_COPY_MISSING:
        return p.With("the checked-out copy " + p.Named() + "is missing");
    case AR_SYNC:
        if (f.step == ArStep::SyncFolder)
            return p.With("flushing " + p.Of("the archive's folder") +
                          " (the new names in it) to stable storage failed");
        return p.With("flushing " + p.Of("the new version") + " to stable storage failed");
    case AR_CHANGED:
        if (f.nError == ENOENT)
            return "the archive is gone: another program removed it or moved it away meanwhile";
        return "the archive was changed by another program meanwhile";
    case AR_CANCELLED:
        return "stopped on request; nothing was changed";
    case AR_NOT_WRITABLE:
        if (f.nError == EPERM)
            return p.Of("the file") +
                   " belongs to another user in a folder where only a file's owner may replace "
                   "it (the sticky bit): nothing was written";
        if (f.nError == EROFS)
            return p.Of("the archive file") + " lies on a read-only file system";
        return p.With(p.Of("you may not write the archive file")) + " (see its permissions)";
    case AR_NOT_REGULAR:
        if (f.step == ArStep::MakeFolder && f.nError == ENOTDIR)
            return "a file stands at " + (p.path.empty() ? std::string("the place") : p.path) +
                   " where a folder goes";
        if (f.step == ArStep::OpenArchive)
            return p.Of("it") + " is a link, a folder or a special file, not a regular file";
        return p.Of("it") + " is a link or a special file (links are never followed below the "
                            "folder, pipes and devices never opened)";
    case AR_IS_ARCHIVE:
        return p.Of("it") + " is the archive itself or its backup, which are never written over";
    case AR_NAME_TAKEN:
        if (f.step == ArStep::WriteTarget)
            return "the archive holds another entry of the name " + p.Of("of") +
                   " in the same folder; only the first was extracted";
        return "an entry of that name exists already, or another path brings it too (remove "
               "it first)";
    case AR_OPEN_MISSING:
        if (f.nError == ENOENT)
            return p.Of("the file") + " does not exist";
        if (f.nError == EISDIR)
            return p.Of("it") + " is a folder, not an archive";
        return p.With(p.Of("the file") + " cannot be read");
    case AR_NOT_ARCHIVE:
        if (f.step == ArStep::OpenArchive)
            return p.Of("it") + " is not a regular file, so no archive";
        return p.Of("it") + " is not a Tessor archive (too short, or a header of another "
                            "version or an unknown cipher)";
    case AR_WRONG_PASSWORD:
        return "wrong password";
    case AR_KDF_LIMITS:
        // A cost given for a new key slot (create, passwd, convert), or a header's.
        if (f.step != ArStep::ReadHeader)
            return "the password step's cost is outside what a new key slot may have: memory " +
                   std::to_string(F2_KDF_FLOOR_KIB >> 10) + " MiB to " +
                   std::to_string(F2_KDF_MAX_MEMORY_KIB >> 10) + " MiB, 1 to " +
                   std::to_string(F2_KDF_MAX_PASSES) + " passes, memory times passes at most " +
                   std::to_string(F2_KDF_MAX_WORK_KIB >> 10) + " MiB";
        return "its key-derivation parameters are beyond what this program accepts";
    case AR_KDF_MEMORY:
        return "there is not enough memory for its password step";
    case AR_KEY_FILE:
        // A pipe, a device or a socket is refused with no error number of the system's.
        if (f.nError == 0)
            return "the key file " + p.Named() +
                   "is not a regular file (pipes and devices are never read as key files)";
        return p.With("the key file " + p.Named() + "cannot be read");
    case AR_PASSWORD_LENGTH:
        return "the new password is empty, or of a length the format does not take (format 1: "
               "6 to 16 bytes)";
    case AR_KEY_SLOT:
        return "the key slots cannot be changed so (no such slot, none free, or the last one "
               "would go)";
    case AR_NO_BACKUP:
        // The backup that a change made, to be removed: the path is the archive's.
        if (f.step == ArStep::Remove)
            return "it is gone, or another file stands at its name now (left as it is)";
        return p.Of("the backup") + " does not exist: there is no version to go back to";
    case AR_DAMAGED:
        if (f.step == ArStep::ReadHeader)
            return "damaged archive: its header fails its check or its tag";
        if (f.step == ArStep::ReadContent && f.strDetail.empty())
            return "damaged archive: the content is damaged (a piece of it fails its "
                   "authentication tag)";
        if (!f.strDetail.empty())
            return "damaged archive: " + f.strDetail + " (run `tessor test` for the whole report)";
        return "damaged archive: its records fail their checks";
    case AR_HOLDS_ARCHIVE:
        return p.Of("it") + " is or holds the archive or its backup";
    case AR_TOO_DEEP:
        return "the folder " + p.Named() + "lies deeper than the " + std::to_string(ARC_MAX_DEPTH) +
               " levels an archive may hold";
    case AR_APPEARED:
        return "a file appeared at " +
               (p.path.empty() ? std::string("the archive's name") : p.path) +
               " while the new archive was written; it was left as it is";
    case AR_SWAPPED:
        return "another program put something else at " + p.Of("a name the change made") +
               "; it was not moved into place, and the archive keeps its version before";
    case AR_NO_MEMORY:
        return "there is not enough memory for it";
    case AR_PROGRAM_FAILED:
        return p.With("the program " + p.Named() + "could not be run or failed");
    default:
        return p.With("unknown failure (code " + std::to_string(f.nCode) + ")");
    }
}

std::string ResultSentence(int code) {
    ArFailure failure;
    failure.nCode = code;
    return ReasonText(failure);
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

std::string StateAfterFailure(const CArcRoot& root, const char* unchanged) {
    switch (root.GetLastOutcome()) {
    case ArcVersionLeft::Changed:
        return "; the change is in the archive all the same: its new version is in place";
    case ArcVersionLeft::Unknown:
        return "; what the archive holds now is unknown: run `tessor test` on it";
    case ArcVersionLeft::Unchanged:
        break;
    }
    // A stop on request says that nothing was changed already.
    if (root.GetLastFailure().nCode == AR_CANCELLED)
        return {};
    return std::string("; ") + unchanged;
}
