#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/ArcPath.h"
#include "cli/Password.h"
#include "engine/Archive.h"

// What every command names: the archive and where its password comes from.
struct ArchiveOptions {
    std::string archive;
    PasswordOptions password;
};

// Every root the tool opens: when it goes, the old backups its rewrites replaced pass to the
// tool, which frees them once the command has its answer (FreeOldBackups).
struct CliRootCloser {
    void operator()(CArcRoot* root) const;
};
using CliRootPtr = std::unique_ptr<CArcRoot, CliRootCloser>;

// Frees the old backups that the command's rewrites replaced; called when the command has
// printed its result. A large one is freed by a process of its own that the command does not
// wait for: the file system takes a while to free a large file, and the archive and its backup
// are complete already.
void FreeOldBackups();

// Opens the archive, reading its password as the options say; the password is wiped as soon as
// the archive is open. Prints why on failure and sets exitCode. The observer, when given, is
// set on the opened root.
// With kept given, the password read is left there instead (for a command that keys a new
// version with it).
CliRootPtr OpenForCommand(const ArchiveOptions& options, int& exitCode,
                          CArcObserver* observer = nullptr, CPassword* kept = nullptr);

// The archive read anew after an operation found it changed by another program (AR_CHANGED),
// with the observer set. With holdLock it holds the writers' lock from before the read until it
// is closed, so that a change tried again cannot lose to another writer a second time. Prints
// why and returns none when it cannot be read.
CliRootPtr ReopenForCommand(const CArcRoot& root, const ArchiveOptions& options, bool holdLock,
                            CArcObserver* observer);

// What a command does when its body finds the archive changed by another program (AR_CHANGED):
// nothing more (the body reports it), or reads the archive anew and runs the body once more,
// without the writers' lock (a command that only reads) or holding it from before the read
// until the command ends (a change, which then cannot lose to another writer a second time).
enum class RetryMode { None, Reread, Relock };

// A command's body on the open archive: AR_OK, AR_CHANGED to be run once more on the archive
// read anew (only while lastTry is false), or another code after printing why it failed.
using CommandBody = std::function<int(CArcRoot& root, bool lastTry)>;

// The flow of every command on an existing archive: opens it (the password as the options say),
// sets the observer on it, runs body, and on AR_CHANGED reads the archive anew as retry says
// and runs body once more. Returns the exit code: that of a failed open (printed), CLI_EXIT_OK
// when body ends with AR_OK, CLI_EXIT_FAILURE otherwise. With kept given, the password that
// opened the archive is left there (see OpenForCommand).
int RunOnArchive(const ArchiveOptions& options, CArcObserver* observer, RetryMode retry,
                 const CommandBody& body, CPassword* kept = nullptr);

// path made absolute, its folder part resolved as the system resolves it (links, "." and "..":
// "d/lnk/../f" names f beside the link's target), the last name kept as given, without a
// trailing "/" (the engine takes the text after the last "/" as the entry's name). False when
// it cannot be made absolute.
bool MakeAbsolute(const std::string& path, std::string& out);

// A disk file or folder checked for adding.
struct DiskSource {
    std::string path; // absolute
    std::string name; // the entry name it brings
    bool isFolder = false;
};

// Checks the disk paths for adding into node (none for a new archive) before a password is
// asked for: each exists and is a regular file no larger than limit (the longest content the
// archive's format holds) or a folder, and brings a name that neither node nor another path
// brings. Prints the first problem and returns false. (The engine's add checks them again, and
// refuses a path that is or holds the archive.)
bool PrepareSources(const std::vector<std::string>& paths, const std::string& archive,
                    CArcNode* node, const ArcPath& where, std::int64_t limit,
                    std::vector<DiskSource>& out);

// Adds every source into node in one rewrite: all go in, or none. Returns AR_OK or the failure,
// which it prints (AR_CHANGED only when reportChanged: the caller may try again).
int AddSources(CArcNode& node, const std::vector<DiskSource>& sources, const std::string& archive,
               bool reportChanged = true);

// The entry name a path inside node is shown with, "a/b/name".
std::string JoinShown(const ArcPath& folder, const std::string& name);
