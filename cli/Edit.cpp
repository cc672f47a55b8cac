// The edit command: check a file out, run the user's editor on the copy, check it back in.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "crypto/Md5.h"

extern char** environ;

namespace {

// Size and digest of a file's bytes, to tell whether the editor changed them.
struct ContentMark {
    std::int64_t size = -1;
    std::uint8_t digest[16] = {};
    bool operator==(const ContentMark& other) const {
        return size == other.size && std::memcmp(digest, other.digest, 16) == 0;
    }
};

bool MarkContent(const std::string& path, ContentMark& mark) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    MD5_CTX context;
    MD5Init(&context);
    std::uint8_t buffer[CONTENT_CHUNK];
    std::int64_t size = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        MD5Update(&context, buffer, static_cast<std::uint32_t>(n));
        size += n;
    }
    ::close(fd);
    MD5Final(mark.digest, &context);
    mark.size = size;
    return ok;
}

// The editor command line: $VISUAL, else $EDITOR, else vi, split on blanks. No shell reads it.
std::vector<std::string> EditorWords() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr)
            continue;
        std::vector<std::string> words;
        std::string word;
        for (const char* p = value;; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\0') {
                if (!word.empty())
                    words.push_back(std::move(word));
                word.clear();
                if (*p == '\0')
                    break;
            } else {
                word += *p;
            }
        }
        if (!words.empty())
            return words;
    }
    return {"vi"};
}

// Ignores the terminal's interrupt and quit keys in this process while it lives: they belong to
// the editor, and the tool must survive them to check the copy in or report it.
class CIgnoreTerminalSignals {
public:
    CIgnoreTerminalSignals() {
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)sigaction(SIGINT, &ignore, &m_oldInt);
        (void)sigaction(SIGQUIT, &ignore, &m_oldQuit);
    }
    ~CIgnoreTerminalSignals() {
        (void)sigaction(SIGINT, &m_oldInt, nullptr);
        (void)sigaction(SIGQUIT, &m_oldQuit, nullptr);
    }
    CIgnoreTerminalSignals(const CIgnoreTerminalSignals&) = delete;
    CIgnoreTerminalSignals& operator=(const CIgnoreTerminalSignals&) = delete;

private:
    struct sigaction m_oldInt;
    struct sigaction m_oldQuit;
};

// Runs the editor on path and waits for it. Empty on success, else why it failed.
std::string RunEditor(const std::string& path) {
    std::vector<std::string> words = EditorWords();
    words.push_back(path);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0)
        return "the editor could not be prepared";
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return "the editor could not be prepared";
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    (void)posix_spawnattr_setsigdefault(&attr, &defaults);
    (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // With the password piped in, the editor reads the terminal instead, when there is one.
    if (::isatty(STDIN_FILENO) != 1) {
        const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            ::close(tty);
            (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/tty", O_RDONLY, 0);
        }
    }

    CIgnoreTerminalSignals ignore;
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return "the editor " + Quoted(words[0]) +
               " could not be started: " + std::strerror(spawned);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::string("waiting for the editor failed: ") + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return "the editor " + Quoted(words[0]) + " exited with status " +
               std::to_string(WEXITSTATUS(status));
    return "the editor " + Quoted(words[0]) + " was ended by signal " +
           std::to_string(WTERMSIG(status));
}

// A private folder for the copy below the temporary folder: a copy never lands on another
// file there, and no one else can reach it.
std::string MakeEditFolder(std::string& why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = base + "/tessor-edit-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a folder for the copy in " + Quoted(base) + ": " + std::strerror(errno);
        return {};
    }
    return pattern;
}

void RemoveFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace

int RunEdit(const EntryOptions& options) {
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    int exitCode = CLI_EXIT_OK;
    ArcRootPtr root = OpenForCommand(options, exitCode, &bar);
    if (!root)
        return exitCode;
    const std::string& archive = options.archive;
    const ArcPath path = ParseArcPath(options.path);
    CArcItem* file = FindArcFile(*root, path, archive);
    if (file == nullptr)
        return CLI_EXIT_FAILURE;
    const std::string shown = Quoted(path.Text());

    std::string why;
    const std::string folder = MakeEditFolder(why);
    if (folder.empty()) {
        PrintError("cannot edit " + shown + ": " + why);
        return CLI_EXIT_FAILURE;
    }
    int rc = file->CheckOut(folder.c_str());
    bar.Clear();
    if (rc != AR_OK) {
        RemoveFolder(folder);
        PrintError("cannot check " + shown + " of " + Quoted(archive) +
                   " out: " + ResultSentence(rc));
        return CLI_EXIT_FAILURE;
    }
    const std::string copy = file->GetCheckOutPath();
    FileStamp archiveBefore;
    const bool stamped = GetFileStamp(archive.c_str(), archiveBefore);
    ContentMark before;
    if (!stamped || !MarkContent(copy, before)) {
        (void)file->UndoCheckOut();
        RemoveFolder(folder);
        PrintError("cannot edit " + shown + ": the archive or the copy cannot be read");
        return CLI_EXIT_FAILURE;
    }

    // From here on the copy may hold the user's edits: every failure keeps it.
    const std::string kept = "; the copy is kept at " + Quoted(copy);
    why = RunEditor(copy);
    if (!why.empty()) {
        PrintError(why + "; nothing was checked in" + kept);
        return CLI_EXIT_FAILURE;
    }
    ContentMark after;
    if (!MarkContent(copy, after)) {
        PrintError("the copy " + Quoted(copy) + " of " + shown +
                   " cannot be read after editing; nothing was checked in");
        return CLI_EXIT_FAILURE;
    }
    if (after == before) {
        (void)file->UndoCheckOut();
        RemoveFolder(folder);
        return CLI_EXIT_OK;
    }
    // The tree in memory describes the archive as it was opened; a rewrite over a file that
    // another process changed meanwhile would copy contents from the wrong places.
    FileStamp archiveNow;
    if (!GetFileStamp(archive.c_str(), archiveNow) || !(archiveNow == archiveBefore)) {
        PrintError(Quoted(archive) + " changed while the editor ran; nothing was checked in" +
                   kept);
        return CLI_EXIT_FAILURE;
    }
    rc = file->CheckIn();
    bar.Clear();
    if (rc != AR_OK) {
        PrintError("cannot check " + shown + " into " + Quoted(archive) + ": " +
                   ResultSentence(rc) + kept);
        return CLI_EXIT_FAILURE;
    }
    RemoveFolder(folder);
    return CLI_EXIT_OK;
}
