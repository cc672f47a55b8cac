#include "cli/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "cli/Messages.h"

namespace {

// The old backups of the command's rewrites, freed after it has its answer.
CBackupRelease& HeldReleases() {
    static CBackupRelease held;
    return held;
}

// Below this many bytes, freeing takes no time worth a process of its own.
constexpr std::int64_t kFreeApartFrom = 16 << 20;

} // namespace

void CliRootCloser::operator()(CArcRoot* root) const {
    if (root == nullptr)
        return;
    HeldReleases().Adopt(root->TakeBackupRelease());
    (void)root->Close(true);
}

void FreeOldBackups() {
    CBackupRelease& held = HeldReleases();
    if (held.IsEmpty())
        return;
    if (held.Bytes() < kFreeApartFrom) {
        (void)held.Run();
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child != 0) {
        // The child frees them; without one they are freed here.
        if (child > 0)
            held.Forget();
        else
            (void)held.Run();
        return;
    }
    // The child holds no terminal and none of the caller's pipes or files, so that nobody
    // waits for it, and ends without running the parent's exit handlers.
    (void)::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        for (int fd = 0; fd <= 2; ++fd)
            (void)::dup2(null, fd);
    (void)::close_range(3, ~0U, 0);
    (void)held.Run();
    ::_exit(0);
}

CliRootPtr OpenForCommand(const ArchiveOptions& options, int& exitCode, CArcObserver* observer) {
    exitCode = CLI_EXIT_FAILURE;
    const std::string& archive = options.archive;
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0) {
        PrintError("cannot open " + Quoted(archive) + ": " + std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        PrintError("cannot open " + Quoted(archive) + ": it is a folder, not an archive");
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        PrintError("cannot open " + Quoted(archive) + ": it is not a regular file");
        return nullptr;
    }
    CliRootPtr root;
    {
        CPassword password;
        exitCode = ReadArchivePassword(options.password, archive, password);
        if (exitCode != CLI_EXIT_OK)
            return nullptr;
        root.reset(OpenArchive(archive.c_str(), password.Text()));
    }
    if (!root) {
        exitCode = CLI_EXIT_FAILURE;
        PrintError("cannot open " + Quoted(archive) + ": wrong password or damaged archive");
        return nullptr;
    }
    root->SetObserver(observer);
    root->SetDeferBackupRelease(true);
    exitCode = CLI_EXIT_OK;
    return root;
}

CliRootPtr ReopenForCommand(const CArcRoot& root, const ArchiveOptions& options, bool holdLock,
                            CArcObserver* observer) {
    CliRootPtr fresh(ReopenArchive(root, holdLock));
    if (!fresh) {
        PrintError("cannot open " + Quoted(options.archive) +
                   " again after another program changed it: it is gone, damaged or under "
                   "another password");
        return nullptr;
    }
    fresh->SetObserver(observer);
    fresh->SetDeferBackupRelease(true);
    return fresh;
}

bool MakeAbsolute(const std::string& path, std::string& out) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return false;
    out = absolute.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

std::string JoinShown(const ArcPath& folder, const std::string& name) {
    std::string text;
    for (const std::string& part : folder.parts)
        text += part + "/";
    return text + name;
}

namespace {

// The path with every link resolved, or empty when it does not exist.
std::string Resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The archive's path with its folder resolved (the archive itself need not exist yet).
std::string ResolvedArchive(const std::string& archive) {
    std::string absolute;
    if (!MakeAbsolute(archive, absolute))
        return {};
    const std::size_t cut = absolute.rfind('/');
    const std::string folder = Resolved(cut == 0 ? "/" : absolute.substr(0, cut));
    if (folder.empty())
        return {};
    return (folder == "/" ? "" : folder) + absolute.substr(cut);
}

bool Holds(const std::string& outer, const std::string& inner) {
    if (outer.empty() || inner.empty())
        return false;
    if (inner == outer)
        return true;
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool PrepareSources(const std::vector<std::string>& paths, const std::string& archive,
                    CArcNode* node, const ArcPath& where, std::vector<DiskSource>& out) {
    const std::string archiveReal = ResolvedArchive(archive);
    const std::string backupReal = archiveReal.empty() ? "" : archiveReal + ".bak";
    std::set<std::string> names;
    for (const std::string& given : paths) {
        DiskSource source;
        if (!MakeAbsolute(given, source.path)) {
            PrintError("cannot add " + Quoted(given) + ": it cannot be made an absolute path");
            return false;
        }
        struct stat st;
        if (::stat(source.path.c_str(), &st) != 0) {
            PrintError("cannot add " + Quoted(given) + ": " + std::strerror(errno));
            return false;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            PrintError("cannot add " + Quoted(given) +
                       ": it is neither a regular file nor a folder");
            return false;
        }
        source.isFolder = S_ISDIR(st.st_mode);
        if (!source.isFolder && st.st_size > ARC_MAX_LENGTH) {
            PrintError("cannot add " + Quoted(given) + ": " + ResultSentence(AR_TOO_LARGE));
            return false;
        }
        const std::size_t cut = source.path.rfind('/');
        source.name = source.path.substr(cut + 1);
        if (source.name.empty()) {
            PrintError("cannot add " + Quoted(given) +
                       ": the root folder has no name to add it under");
            return false;
        }
        if (source.name.size() >= ARC_NAME_LEN) {
            PrintError("cannot add " + Quoted(given) + ": its name is longer than " +
                       std::to_string(ARC_NAME_LEN - 1) + " bytes");
            return false;
        }
        // Adding the archive into itself would read the file that the rewrite is writing.
        const std::string real = Resolved(source.path);
        if (Holds(real, archiveReal) || Holds(real, backupReal)) {
            PrintError("cannot add " + Quoted(given) + ": it is or holds the archive " +
                       Quoted(archive) + " or its backup");
            return false;
        }
        const bool taken = node != nullptr && (node->FindFile(source.name.c_str()) != nullptr ||
                                               node->FindFolder(source.name.c_str()) != nullptr);
        if (taken) {
            PrintError("cannot add " + Quoted(given) + ": " +
                       Quoted(JoinShown(where, source.name)) + " already exists in " +
                       Quoted(archive) + " (remove it first)");
            return false;
        }
        if (!names.insert(source.name).second) {
            PrintError("cannot add " + Quoted(given) + ": another path given brings the name " +
                       Quoted(source.name) + " as well");
            return false;
        }
        out.push_back(std::move(source));
    }
    return true;
}

int AddSources(CArcNode& node, const std::vector<DiskSource>& sources, const std::string& archive,
               std::size_t& added, bool reportChanged) {
    added = 0;
    std::vector<std::string> paths;
    paths.reserve(sources.size());
    for (const DiskSource& source : sources)
        paths.push_back(source.path);
    std::size_t failed = paths.size();
    const int rc = node.AddPaths(paths, &failed);
    if (rc != AR_OK) {
        if (rc != AR_CHANGED || reportChanged) {
            const std::string what = failed < paths.size() ? " " + Quoted(paths[failed]) : "";
            const std::string refused = node.GetArchive()->GetRefusedPath();
            if (rc == AR_UNSAFE_NAME && !refused.empty())
                PrintError("cannot add" + what + " to " + Quoted(archive) + ": the name of " +
                           Quoted(refused) +
                           " holds a backslash, which no extraction accepts; nothing was added");
            else
                PrintError("cannot add" + what + " to " + Quoted(archive) + ": " +
                           ResultSentence(rc));
        }
        return rc;
    }
    added = sources.size();
    return AR_OK;
}
