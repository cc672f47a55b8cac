// The commands that create, change, list and read archives.
#include "cli/Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/Messages.h"
#include "cli/Progress.h"
#include "crypto/Wipe.h"
#include "engine/ArcFormat2.h"
#include "engine/PasswordEncoding.h"

namespace {

const char* CipherName(int type) {
    switch (type) {
    case CIPHER_SCRAMBLE:
        return "scramble";
    case CIPHER_AES128:
        return "aes128";
    case CIPHER_AES256:
        return "aes256";
    case CIPHER_AES256_GCM:
        return "AES-256-GCM (authenticated)";
    default:
        return nullptr;
    }
}

std::string TimeText(std::int32_t seconds) {
    if (seconds == 0)
        return "-";
    const std::time_t t = seconds;
    std::tm local;
    char text[32];
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::string("@").append(std::to_string(seconds));
    return text;
}

// Columns a text takes on a terminal: UTF-8 continuation bytes take none.
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// One printed line of tessor list.
struct ListingRow {
    std::string name;
    std::string size;
    const char* type;
    std::string time;
};

// The rows of a node in the desktop list's order: its file entries, then its child folders,
// each in array order.
std::vector<ListingRow> RowsOf(CArcNode& node) {
    std::vector<ListingRow> rows;
    for (std::int32_t i = 0; i < node.GetFileCount(); ++i) {
        CArcItem* file = node.GetFile(static_cast<std::uint32_t>(i));
        rows.push_back({ShownText(std::string(file->GetName())), std::to_string(file->GetSize()),
                        "FILE", TimeText(file->GetTime())});
    }
    for (std::int32_t i = 0; i < node.GetFolderCount(); ++i) {
        CArcFolder* folder = node.GetFolder(static_cast<std::uint32_t>(i));
        rows.push_back({ShownText(std::string(folder->GetName())),
                        std::to_string(folder->GetSize()), "DIR", TimeText(folder->GetTime())});
    }
    return rows;
}

void PrintRows(const std::vector<ListingRow>& rows) {
    std::size_t nameWidth = 0;
    std::size_t sizeWidth = 0;
    for (const ListingRow& row : rows) {
        nameWidth = std::max(nameWidth, Columns(row.name));
        sizeWidth = std::max(sizeWidth, row.size.size());
    }
    for (const ListingRow& row : rows) {
        const std::string pad(nameWidth - Columns(row.name), ' ');
        std::printf("%s%s  %*s  %-4s  %s\n", row.name.c_str(), pad.c_str(),
                    static_cast<int>(sizeWidth), row.size.c_str(), row.type, row.time.c_str());
    }
}

// The tree below a node as one JSON document, written while the tree is walked: memory beyond
// the tree stays that of one name and the output buffer, however many entries there are. The
// text is that of a document built whole and dumped with an indent of 2.
class CJsonTreeWriter {
public:
    explicit CJsonTreeWriter(std::FILE* out) : m_out(out) { m_text.reserve(kFlushAt + 4096); }
    ~CJsonTreeWriter() { Flush(); }
    CJsonTreeWriter(const CJsonTreeWriter&) = delete;
    CJsonTreeWriter& operator=(const CJsonTreeWriter&) = delete;

    void Document(CArcNode& node, bool isRoot) {
        // The root records no size of its own: it holds all content.
        const std::int64_t size =
            isRoot ? ContentSize(node) : static_cast<std::int64_t>(node.GetSize());
        Folder(node, isRoot ? std::string() : std::string(node.GetName()), size, 0);
        m_text += '\n';
    }

private:
    static constexpr std::size_t kFlushAt = 64u << 10;

    // Sum of the sizes of a node's children, folders and files.
    static std::int64_t ContentSize(CArcNode& node) {
        std::int64_t size = 0;
        for (std::int32_t i = 0; i < node.GetFolderCount(); ++i)
            size += node.GetFolder(static_cast<std::uint32_t>(i))->GetSize();
        for (std::int32_t i = 0; i < node.GetFileCount(); ++i)
            size += node.GetFile(static_cast<std::uint32_t>(i))->GetSize();
        return size;
    }

    void Indent(int depth) { m_text.append(static_cast<std::size_t>(depth) * 2, ' '); }

    // Opens an object at depth and writes its first members, name and type.
    void Head(const std::string& name, const char* type, int depth) {
        m_text += "{\n";
        Indent(depth + 1);
        m_text += "\"name\": ";
        // The library's own escaping, invalid UTF-8 replaced as before.
        m_text += nlohmann::ordered_json(name).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        m_text += ",\n";
        Indent(depth + 1);
        m_text += "\"type\": \"";
        m_text += type;
        m_text += "\"";
    }

    template <class Number> void Member(const char* key, Number value, int depth) {
        m_text += ",\n";
        Indent(depth + 1);
        m_text += '"';
        m_text += key;
        m_text += "\": ";
        m_text += std::to_string(value);
    }

    void Close(int depth) {
        m_text += '\n';
        Indent(depth);
        m_text += '}';
    }

    void File(CArcItem& file, int depth) {
        Head(std::string(file.GetName()), "FILE", depth);
        Member("size", file.GetSize(), depth);
        Member("time", file.GetTime(), depth);
        Member("attrib", file.GetAttrib(), depth);
        Close(depth);
    }

    // A folder object with its children, folders first, each folder with everything below it.
    void Folder(CArcNode& node, const std::string& name, std::int64_t size, int depth) {
        Head(name, "DIR", depth);
        Member("size", size, depth);
        Member("time", node.GetTime(), depth);
        Member("attrib", node.GetAttrib(), depth);
        m_text += ",\n";
        Indent(depth + 1);
        m_text += "\"children\": ";
        const std::int32_t folders = node.GetFolderCount();
        const std::int32_t files = node.GetFileCount();
        if (folders + files <= 0) {
            m_text += "[]";
        } else {
            m_text += '[';
            const char* separator = "\n";
            for (std::int32_t i = 0; i < folders; ++i) {
                CArcFolder* folder = node.GetFolder(static_cast<std::uint32_t>(i));
                m_text += separator;
                separator = ",\n";
                Indent(depth + 2);
                Folder(*folder, std::string(folder->GetName()), folder->GetSize(), depth + 2);
            }
            for (std::int32_t i = 0; i < files; ++i) {
                m_text += separator;
                separator = ",\n";
                Indent(depth + 2);
                File(*node.GetFile(static_cast<std::uint32_t>(i)), depth + 2);
                if (m_text.size() >= kFlushAt)
                    Flush();
            }
            m_text += '\n';
            Indent(depth + 1);
            m_text += ']';
        }
        Close(depth);
        if (m_text.size() >= kFlushAt)
            Flush();
    }

    void Flush() {
        if (!m_text.empty())
            std::fwrite(m_text.data(), 1, m_text.size(), m_out);
        m_text.clear();
    }

    std::FILE* m_out;
    std::string m_text;
};

void CountTree(CArcNode& node, std::int64_t& folders, std::int64_t& files, std::int64_t& content) {
    for (std::int32_t i = 0; i < node.GetFolderCount(); ++i) {
        ++folders;
        CountTree(*node.GetFolder(static_cast<std::uint32_t>(i)), folders, files, content);
    }
    for (std::int32_t i = 0; i < node.GetFileCount(); ++i) {
        ++files;
        content += node.GetFile(static_cast<std::uint32_t>(i))->GetSize();
    }
}

// The folder at a path the user gave, or none after printing why.
CArcNode* FindFolderOrSay(CArcRoot& root, const std::string& text, const std::string& archive) {
    const ArcPath path = ParseArcPath(text);
    CArcNode* node = FindArcFolder(root, path);
    if (node == nullptr)
        PrintError("no folder " + Quoted(path.Text()) + " in " + Quoted(archive));
    return node;
}

// What tessor info prints about the open archive.
int PrintInfo(CArcRoot& root, const ArchiveOptions& options) {
    std::int64_t folders = 0;
    std::int64_t files = 0;
    std::int64_t content = 0;
    CountTree(root, folders, files, content);
    const char* cipher = CipherName(root.GetCipherType());
    std::printf("archive:  %s\n", ShownText(options.archive).c_str());
    std::printf("version:  %d\n", static_cast<int>(root.GetVersion()));
    if (cipher != nullptr)
        std::printf("cipher:   %s\n", cipher);
    else
        std::printf("cipher:   unknown (%d)\n", static_cast<int>(root.GetCipherType()));
    std::printf("folders:  %lld\n", static_cast<long long>(folders));
    std::printf("files:    %lld\n", static_cast<long long>(files));
    std::printf("content:  %lld bytes\n", static_cast<long long>(content));
    std::printf("length:   %lld bytes\n", static_cast<long long>(root.GetStamp().size));
    if (const CArcFormatV2* v2 = Format2Of(root)) {
        // The password step and the key slots: what opening asks of a machine, and who may open.
        for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
            const F2Slot& slot = v2->Header().slots[i];
            if (slot.nKind == F2_SLOT_EMPTY)
                continue;
            // Memory in MiB, or in KiB when it is not a whole number of MiB (tests' archives).
            const std::uint32_t kib = slot.kdf.nMemoryKib;
            const bool whole = kib % 1024 == 0;
            std::printf("slot %u:   %s; Argon2id, %u %s, %u pass%s, %u lane%s%s\n", i,
                        slot.nKind == F2_SLOT_KEY_FILE ? "password and key file" : "password",
                        whole ? kib >> 10 : kib, whole ? "MiB" : "KiB", slot.kdf.nPasses,
                        slot.kdf.nPasses == 1 ? "" : "es", slot.kdf.nLanes,
                        slot.kdf.nLanes == 1 ? "" : "s",
                        static_cast<int>(i) == v2->OpenedSlot() ? " (opened it)" : "");
        }
    }
    return AR_OK;
}

} // namespace

int FinishOutput(int exitCode) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError(std::string("cannot write to standard output: ") + std::strerror(errno));
        return CLI_EXIT_FAILURE;
    }
    return exitCode;
}

CArcItem* FindArcFile(CArcRoot& root, const ArcPath& path, const std::string& archive) {
    if (path.IsRoot() || path.folderOnly) {
        PrintError(Quoted(path.Text()) + " names a folder, not a file");
        return nullptr;
    }
    CArcNode* parent = FindArcParent(root, path);
    CArcItem* file = parent != nullptr ? parent->FindFile(path.parts.back().c_str()) : nullptr;
    if (file != nullptr)
        return file;
    if (parent != nullptr && parent->FindFolder(path.parts.back().c_str()) != nullptr)
        PrintError(Quoted(path.Text()) + " is a folder in " + Quoted(archive) + ", not a file");
    else
        PrintError("no file " + Quoted(path.Text()) + " in " + Quoted(archive));
    return nullptr;
}

std::string NewKeyFileRefusal(const std::string& keyFile, const std::string& archive) {
    struct stat st;
    if (keyFile.empty() || ::stat(keyFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    for (const std::string& own : {archive, archive + ARC_BACKUP_SUFFIX}) {
        struct stat ownSt;
        if (::stat(own.c_str(), &ownSt) == 0 && ownSt.st_dev == st.st_dev &&
            ownSt.st_ino == st.st_ino)
            return "the key file " + Quoted(keyFile) +
                   " is the archive or its backup, whose bytes change with every write: the "
                   "slot would never open";
    }
    if (st.st_size != 0)
        return {};
    return "the key file " + Quoted(keyFile) +
           " is empty: it would add nothing to the password (any file with content will do)";
}

int RunCreate(const CreateOptions& options) {
    const std::string& archive = options.archive;
    if (FileExists(archive.c_str())) {
        if (IsFolder(archive.c_str())) {
            PrintError("cannot create " + Quoted(archive) + ": a folder of that name exists");
            return CLI_EXIT_FAILURE;
        }
        if (!options.force) {
            PrintError("cannot create " + Quoted(archive) +
                       ": the file exists (use --force to replace it)");
            return CLI_EXIT_FAILURE;
        }
    }
    const int format = options.format != 0 ? options.format : options.cipher.empty() ? 2 : 1;
    ArcNewFormat kind(format, options.cipher == "scramble" ? CIPHER_SCRAMBLE : CIPHER_AES128);
    if (format == 2) {
        if (!options.cipher.empty() || options.passwordEncoding != "utf8") {
            PrintError("--cipher and --password-encoding are for archives of format 1");
            return CLI_EXIT_USAGE;
        }
        kind.kdf.nMemoryKib = KibOfMib(options.kdfMemoryMib);
        kind.kdf.nPasses = options.kdfTime;
        if ((options.kdfMemoryMib != 0) != (options.kdfTime != 0)) {
            // One of the two given: the other takes its usual value.
            if (kind.kdf.nMemoryKib == 0)
                kind.kdf.nMemoryKib = 64u << 10;
            if (kind.kdf.nPasses == 0)
                kind.kdf.nPasses = 3;
        }
        kind.keyFile = options.password.keyFile;
        if (const std::string refusal = NewKeyFileRefusal(kind.keyFile, archive);
            !refusal.empty()) {
            PrintError("cannot create " + Quoted(archive) + ": " + refusal);
            return CLI_EXIT_FAILURE;
        }
    } else if (options.kdfMemoryMib != 0 || options.kdfTime != 0 ||
               !options.password.keyFile.empty()) {
        PrintError("--kdf-memory, --kdf-time and --key-file are for archives of format 2");
        return CLI_EXIT_USAGE;
    }
    std::vector<DiskSource> sources;
    if (!PrepareSources(options.diskPaths, archive, nullptr, ArcPath{}, FormatMaxLength(kind),
                        sources))
        return CLI_EXIT_FAILURE;

    // Every path was checked, and all are added in one write of a temporary file that takes the
    // archive's name only once it is complete: a failure leaves the file that stood there.
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    CliRootPtr root;
    ArFailure failure;
    {
        CPassword password;
        const int rc = ReadNewPassword(options.password, archive, password,
                                       format == 2 ? NEW_PASSWORD_MAX_V2 : NEW_PASSWORD_MAX);
        if (rc != CLI_EXIT_OK)
            return rc;
        if (options.passwordEncoding == "cp936") {
            // The bytes that the Windows program takes for the same text.
            char converted[CPassword::MAX_LENGTH + 1];
            if (PasswordToCp936(password.Text(), converted, sizeof converted) != AR_OK) {
                PrintError("cannot create " + Quoted(archive) +
                           ": the password cannot be written in the CP936 code page");
                return CLI_EXIT_FAILURE;
            }
            root.reset(CreateArchive(archive.c_str(), converted, kind, &failure));
            SecureWipe(converted, sizeof converted);
        } else {
            root.reset(CreateArchive(archive.c_str(), password.Text(), kind, &failure));
        }
    }
    if (!root) {
        PrintError("cannot create " + Quoted(archive) + ": " + ReasonText(failure));
        return CLI_EXIT_FAILURE;
    }
    root->SetObserver(&bar);
    // Without --force, nothing that stands at the name, or appears there meanwhile, is replaced.
    root->SetReplaceExisting(options.force);
    if (sources.empty()) {
        // The 48-byte archive that holds nothing.
        const int rc = root->Container().WriteNewArchive(RewriteSteps{});
        if (rc != AR_OK) {
            PrintError("cannot create " + Quoted(archive) + ": " +
                       ReasonText(root->GetLastFailure()) +
                       StateAfterFailure(*root, "no archive was made"));
            return CLI_EXIT_FAILURE;
        }
        return CLI_EXIT_OK;
    }
    return AddSources(*root, sources, archive) == AR_OK ? CLI_EXIT_OK : CLI_EXIT_FAILURE;
}

int RunAdd(const AddOptions& options) {
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    return RunOnArchive(options, &bar, RetryMode::Relock, [&](CArcRoot& root, bool lastTry) {
        CArcNode* node = FindFolderOrSay(root, options.to, options.archive);
        if (node == nullptr)
            return AR_NOT_FOUND;
        std::vector<DiskSource> sources;
        if (!PrepareSources(options.diskPaths, options.archive, node, ParseArcPath(options.to),
                            node->GetArchive()->Container().Format().MaxLength(), sources))
            return AR_NOT_FOUND;
        return AddSources(*node, sources, options.archive, lastTry);
    });
}

int RunList(const ListOptions& options) {
    const int exitCode = RunOnArchive(options, nullptr, RetryMode::None, [&](CArcRoot& root, bool) {
        CArcNode* node = FindFolderOrSay(root, options.folder, options.archive);
        if (node == nullptr)
            return AR_NOT_FOUND;
        if (options.json) {
            CJsonTreeWriter writer(stdout);
            writer.Document(*node, node == &root);
        } else {
            PrintRows(RowsOf(*node));
        }
        return AR_OK;
    });
    return FinishOutput(exitCode);
}

int RunExtract(const ExtractOptions& options) {
    // The folder as given (messages then show the paths the user knows), without trailing "/".
    std::string target = options.target;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (!IsFolder(target.c_str())) {
        PrintError("cannot extract into " + Quoted(options.target) + ": no such folder");
        return CLI_EXIT_FAILURE;
    }
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    std::vector<std::pair<std::string, ArFailure>> failures;
    bar.onEntryFailed = [&failures](const char* diskPath, const ArFailure& failure) {
        failures.emplace_back(diskPath, failure);
    };
    return RunOnArchive(options, &bar, RetryMode::Reread, [&](CArcRoot& root, bool lastTry) {
        CArcNode* node = FindFolderOrSay(root, options.from, options.archive);
        if (node == nullptr)
            return AR_NOT_FOUND;
        failures.clear();
        const int rc = node->ExtractAll(target.c_str());
        bar.Clear();
        // Another program changed the archive: extracted anew from the version there now, so
        // that all files come from one version.
        const bool changed =
            rc == AR_CHANGED || std::any_of(failures.begin(), failures.end(), [](const auto& f) {
                return f.second.nCode == AR_CHANGED;
            });
        if (changed && !lastTry)
            return AR_CHANGED;
        if (rc == AR_CANCELLED) {
            PrintError("extracting " + Quoted(options.archive) + " into " + Quoted(options.target) +
                       " was stopped on request; the files written "
                       "before stay");
            return rc;
        }
        for (const auto& [diskPath, failure] : failures)
            PrintError("cannot extract " + Quoted(diskPath) + ": " + ReasonText(failure, diskPath));
        const auto failed = static_cast<long>(failures.size());
        if (rc != AR_OK) {
            PrintError("cannot extract " + Quoted(options.archive) + " into " +
                       Quoted(options.target) + ": " + ReasonText(root.GetLastFailure()));
            return rc;
        }
        if (failed > 0) {
            PrintError(std::to_string(failed) + (failed == 1 ? " entry" : " entries") + " of " +
                       Quoted(options.archive) + " could not be extracted");
            return AR_WRITE;
        }
        return AR_OK;
    });
}

int RunCat(const EntryOptions& options) {
    // The bar would mix with the content when both go to the terminal.
    CProgressBar bar(CProgressBar::StderrIsTerminal() && ::isatty(STDOUT_FILENO) != 1);
    const ArcPath path = ParseArcPath(options.path);
    CRawFile out;
    bool attached = false;
    return RunOnArchive(options, &bar, RetryMode::Reread, [&](CArcRoot& root, bool lastTry) {
        if (!attached) {
            std::fflush(stdout);
            out.Attach(STDOUT_FILENO, false);
            // A pipe or terminal has a reader waiting for the bytes: each piece goes out as it
            // is read rather than gathered into the handle's large batches.
            struct stat st;
            if (::fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode))
                (void)out.SetBuffering(false);
            attached = true;
        }
        CArcItem* file = FindArcFile(root, path, options.archive);
        if (file == nullptr)
            return AR_NOT_FOUND;
        // A changed archive is refused before any byte is written: read from the new version.
        const int rc = file->ExtractTo(out);
        bar.Clear();
        if (rc == AR_CHANGED && !lastTry)
            return rc;
        if (rc != AR_OK)
            PrintError("cannot write " + Quoted(path.Text()) + " of " + Quoted(options.archive) +
                       " to standard output: " + ReasonText(root.GetLastFailure()));
        return rc;
    });
}

namespace {

// What rm deletes: a file, or a folder with everything below it.
struct RemoveTarget {
    ArcPath path;
    bool isFolder = false;
    CArcNode* parent = nullptr;
};

// Finds the entry a path names: a path ending in "/" names a folder; otherwise a file of that
// name comes first, then a folder.
CArcNode* ResolveRemoval(CArcRoot& root, RemoveTarget& target) {
    CArcNode* parent = FindArcParent(root, target.path);
    if (parent == nullptr)
        return nullptr;
    const char* name = target.path.parts.back().c_str();
    if (!target.path.folderOnly && parent->FindFile(name) != nullptr) {
        target.isFolder = false;
        return parent;
    }
    if (parent->FindFolder(name) != nullptr) {
        target.isFolder = true;
        return parent;
    }
    return nullptr;
}

} // namespace

int RunRemove(const RemoveOptions& options) {
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    // When another program changed the archive meanwhile, the paths are looked up and removed
    // once more on the archive read anew, under the writers' lock.
    return RunOnArchive(options, &bar, RetryMode::Relock, [&](CArcRoot& root, bool lastTry) {
        // Every path is looked up before anything is deleted, so that a typing error deletes
        // nothing.
        std::vector<RemoveTarget> targets;
        for (const std::string& text : options.paths) {
            RemoveTarget target{ParseArcPath(text)};
            if (target.path.IsRoot()) {
                PrintError("cannot remove the root folder of " + Quoted(options.archive));
                return AR_NOT_FOUND;
            }
            target.parent = ResolveRemoval(root, target);
            if (target.parent == nullptr) {
                PrintError("cannot remove " + Quoted(target.path.Text()) + ": not found in " +
                           Quoted(options.archive));
                return AR_NOT_FOUND;
            }
            targets.push_back(std::move(target));
        }
        // One rewrite for all: the backup then holds the archive as it was before the command.
        std::vector<ArcEntryRef> entries;
        entries.reserve(targets.size());
        for (RemoveTarget& target : targets)
            entries.push_back({target.path.parts.back(), target.isFolder, target.parent});
        std::size_t failed = entries.size();
        const int rc = root.DeleteEntries(entries, &failed);
        if (rc == AR_OK || (rc == AR_CHANGED && !lastTry))
            return rc;
        const std::string what =
            failed < targets.size() ? " " + Quoted(targets[failed].path.Text()) : "";
        PrintError("cannot remove" + what + " from " + Quoted(options.archive) + ": " +
                   ReasonText(root.GetLastFailure()) +
                   StateAfterFailure(root, "nothing was removed"));
        return rc;
    });
}

int RunInfo(const ArchiveOptions& options) {
    return FinishOutput(RunOnArchive(options, nullptr, RetryMode::None, [&](CArcRoot& root, bool) {
        return PrintInfo(root, options);
    }));
}
