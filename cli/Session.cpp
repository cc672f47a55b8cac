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
#include "engine/ArcFormat2.h"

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

CliRootPtr OpenForCommand(const ArchiveOptions& options, int& exitCode, CArcObserver* observer,
                          CPassword* kept) {
    exitCode = CLI_EXIT_FAILURE;
    const std::string& archive = options.archive;
    auto refuse = [&options, &archive](const ArFailure& failure) {
        // The reason concerns the archive the sentence names already (a key file it does not).
        std::string reason =
            ReasonText(failure, failure.nCode == AR_KEY_FILE ? std::string() : failure.strPath);
        // No slot opened: the key file may be what is wrong.
        if (failure.nCode == AR_WRONG_PASSWORD &&
            (!options.password.keyFile.empty() || Format2NeedsKeyFile(archive.c_str())))
            reason += " (or wrong key file)";
        PrintError("cannot open " + Quoted(archive) + ": " + reason);
    };
    // What stands at the path is looked at before the password is asked for; the engine looks
    // again when it opens the file.
    struct stat st;
    const bool there = ::stat(archive.c_str(), &st) == 0;
    if (!there || !S_ISREG(st.st_mode)) {
        ArFailure failure;
        failure.nCode = !there || S_ISDIR(st.st_mode) ? AR_OPEN_MISSING : AR_NOT_ARCHIVE;
        failure.nError = !there ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        failure.step = ArStep::OpenArchive;
        refuse(failure);
        return nullptr;
    }
    CliRootPtr root;
    ArFailure failure;
    {
        CPassword own;
        CPassword& password = kept != nullptr ? *kept : own;
        exitCode = ReadArchivePassword(options.password, archive, password);
        if (exitCode != CLI_EXIT_OK)
            return nullptr;
        const std::string& keyFile = options.password.keyFile;
        root.reset(OpenArchive(archive.c_str(), password.Text(),
                               keyFile.empty() ? nullptr : keyFile.c_str(), &failure));
    }
    if (!root) {
        exitCode = CLI_EXIT_FAILURE;
        refuse(failure);
        return nullptr;
    }
    if (root->UsedCp936Password())
        PrintError("note: the password of " + Quoted(archive) +
                   " matched in the Chinese Windows code page (CP936), as archives made on "
                   "Windows carry it");
    root->SetObserver(observer);
    root->SetDeferBackupRelease(true);
    exitCode = CLI_EXIT_OK;
    return root;
}

CliRootPtr ReopenForCommand(const CArcRoot& root, const ArchiveOptions& options, bool holdLock,
                            CArcObserver* observer) {
    ArFailure failure;
    CliRootPtr fresh(ReopenArchive(root, holdLock, &failure));
    if (!fresh) {
        const std::string reason = failure.nCode == AR_WRONG_PASSWORD
                                       ? "it is under another password now"
                                       : ReasonText(failure, failure.strPath);
        PrintError("cannot open " + Quoted(options.archive) +
                   " again after another program changed it: " + reason);
        return nullptr;
    }
    fresh->SetObserver(observer);
    fresh->SetDeferBackupRelease(true);
    return fresh;
}

int RunOnArchive(const ArchiveOptions& options, CArcObserver* observer, RetryMode retry,
                 const CommandBody& body, CPassword* kept) {
    int exitCode = CLI_EXIT_OK;
    CliRootPtr root = OpenForCommand(options, exitCode, observer, kept);
    if (!root)
        return exitCode;
    for (bool lastTry = retry == RetryMode::None;; lastTry = true) {
        const int rc = body(*root, lastTry);
        if (rc == AR_OK)
            return CLI_EXIT_OK;
        if (rc != AR_CHANGED || lastTry)
            return CLI_EXIT_FAILURE;
        if (!(root = ReopenForCommand(*root, options, retry == RetryMode::Relock, observer)))
            return CLI_EXIT_FAILURE;
    }
}

bool MakeAbsolute(const std::string& path, std::string& out) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return false;
    out = absolute.string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    // ".." after a link leads where the system goes, beside the link's target, not beside the
    // link: the folder part is resolved as the system resolves it, and only the last name
    // (which may itself be a link, added as the file it names) is kept as given.
    const std::size_t cut = out.rfind('/');
    const std::string last = out.substr(cut + 1);
    const std::string folder = cut == 0 ? std::string("/") : out.substr(0, cut);
    if (last == "." || last == "..") {
        const std::filesystem::path real = std::filesystem::canonical(out, ec);
        out = ec ? std::filesystem::path(out).lexically_normal().string() : real.string();
    } else {
        const std::filesystem::path real = std::filesystem::canonical(folder, ec);
        if (!ec)
            out = (real / last).string();
        else
            out = std::filesystem::path(out).lexically_normal().string();
    }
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

bool PrepareSources(const std::vector<std::string>& paths, const std::string& archive,
                    CArcNode* node, const ArcPath& where, std::int64_t limit,
                    std::vector<DiskSource>& out) {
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
        if (!source.isFolder && st.st_size > limit) {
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
               bool reportChanged) {
    std::vector<std::string> paths;
    paths.reserve(sources.size());
    for (const DiskSource& source : sources)
        paths.push_back(source.path);
    std::size_t failed = paths.size();
    // A root that never read or wrote a file is a create's new archive.
    const bool creating = node.GetArchive()->GetStamp().size < 0;
    const int rc = node.AddPaths(paths, &failed);
    if (rc != AR_OK) {
        if (rc != AR_CHANGED || reportChanged) {
            const CArcRoot& root = *node.GetArchive();
            const ArFailure& failure = root.GetLastFailure();
            // The disk path whose copy failed, where the add's index does not tell it.
            std::size_t index = failed;
            for (std::size_t i = 0; index >= paths.size() && i < paths.size(); ++i)
                if (failure.step == ArStep::ReadSource &&
                    failure.strPath.compare(0, paths[i].size(), paths[i]) == 0)
                    index = i;
            const bool one = index < paths.size();
            const std::string what = one ? " " + Quoted(paths[index]) : "";
            const std::string head = creating ? "cannot create " + Quoted(archive)
                                              : "cannot add" + what + " to " + Quoted(archive);
            PrintError(
                head + ": " + ReasonText(failure, one ? paths[index] : std::string()) +
                StateAfterFailure(root, creating ? "no archive was made" : "nothing was added"));
        }
    }
    return rc;
}
