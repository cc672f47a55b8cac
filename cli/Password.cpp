#include "cli/Password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/Messages.h"
#include "crypto/Wipe.h"

bool CPassword::Equals(const CPassword& other) const {
    return m_nLength == other.m_nLength && ConstantTimeEqual(m_text, other.m_text, m_nLength);
}

void CPassword::Clear() {
    SecureWipe(m_text, sizeof m_text);
    m_nLength = 0;
}

bool CPassword::Append(char c) {
    if (m_nLength == MAX_LENGTH)
        return false;
    m_text[m_nLength++] = c;
    m_text[m_nLength] = '\0';
    return true;
}

void CPassword::TrimCarriageReturn() {
    if (m_nLength > 0 && m_text[m_nLength - 1] == '\r')
        m_text[--m_nLength] = '\0';
}

namespace {

enum class LineResult { Ok, TooLong, HasNul, Failed };

// Reads one line from fd byte by byte (so that nothing after the line is consumed), without
// its line feed.
LineResult ReadLine(int fd, CPassword& out) {
    out.Clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            out.Clear();
            errno = err;
            return LineResult::Failed;
        }
        if (n == 0 || c == '\n')
            break;
        const bool stored = c != '\0' && out.Append(c);
        const bool nul = c == '\0';
        SecureWipe(&c, 1);
        if (!stored) {
            out.Clear();
            return nul ? LineResult::HasNul : LineResult::TooLong;
        }
    }
    out.TrimCarriageReturn();
    return LineResult::Ok;
}

int ReportLine(LineResult result, const std::string& where) {
    switch (result) {
    case LineResult::Ok:
        return CLI_EXIT_OK;
    case LineResult::TooLong:
        PrintError("the password from " + where + " is longer than " +
                   std::to_string(CPassword::MAX_LENGTH) + " bytes");
        break;
    case LineResult::HasNul:
        PrintError("the password from " + where + " holds a NUL byte");
        break;
    case LineResult::Failed:
        PrintError("cannot read the password from " + where + ": " + std::strerror(errno));
        break;
    }
    return CLI_EXIT_FAILURE;
}

// Closes a descriptor when it goes.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The terminal's settings while echo is off, so that a signal can put them back.
volatile sig_atomic_t g_ttyFd = -1;
termios g_ttySaved;
const int TTY_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreTtyAndRaise(int sig) {
    if (g_ttyFd >= 0)
        (void)tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
    std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

// Turns the terminal's echo off while it lives and puts the settings back afterwards, also when
// a signal ends the process.
class CEchoOff {
public:
    explicit CEchoOff(int fd) {
        termios t;
        if (tcgetattr(fd, &t) != 0)
            return;
        g_ttySaved = t;
        g_ttyFd = fd;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RestoreTtyAndRaise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(TTY_SIGNALS); ++i)
            (void)sigaction(TTY_SIGNALS[i], &action, &m_old[i]);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        m_active = tcsetattr(fd, TCSAFLUSH, &t) == 0;
    }
    ~CEchoOff() {
        if (g_ttyFd < 0)
            return;
        if (m_active)
            (void)tcsetattr(g_ttyFd, TCSAFLUSH, &g_ttySaved);
        for (std::size_t i = 0; i < std::size(TTY_SIGNALS); ++i)
            (void)sigaction(TTY_SIGNALS[i], &m_old[i], nullptr);
        g_ttyFd = -1;
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    struct sigaction m_old[std::size(TTY_SIGNALS)];
    bool m_active = false;
};

void WriteText(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int AskTerminal(int tty, const std::string& prompt, CPassword& out) {
    WriteText(tty, prompt);
    LineResult result;
    {
        CEchoOff echoOff(tty);
        result = ReadLine(tty, out);
    }
    return ReportLine(result, "the terminal");
}

// Reads one password from the source the options name; on the terminal asks with prompt, and
// once more with confirmPrompt when that is not empty.
int ReadFromSource(const PasswordOptions& options, const std::string& prompt,
                   const std::string& confirmPrompt, const std::string& archive, CPassword& out,
                   std::size_t maxLength = NEW_PASSWORD_MAX,
                   const char* optionsHint = PASSWORD_OPTIONS) {
    if (!options.file.empty()) {
        CFd fd(::open(options.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0) {
            PrintError("cannot open the password file " + Quoted(options.file) + ": " +
                       std::strerror(errno));
            return CLI_EXIT_FAILURE;
        }
        return ReportLine(ReadLine(fd.Get(), out), "the file " + Quoted(options.file));
    }
    if (options.fromStdin)
        return ReportLine(ReadLine(STDIN_FILENO, out), "standard input");

    CFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.Get() < 0) {
        PrintError("no terminal to ask the password of " + Quoted(archive) + " on; use " +
                   optionsHint);
        return CLI_EXIT_USAGE;
    }
    int rc = AskTerminal(tty.Get(), prompt, out);
    if (rc != CLI_EXIT_OK || confirmPrompt.empty())
        return rc;
    // Length first, as the desktop dialog checks it: no need to repeat a password that fails.
    if (out.Length() < NEW_PASSWORD_MIN || out.Length() > maxLength)
        return CLI_EXIT_OK;
    CPassword again;
    rc = AskTerminal(tty.Get(), confirmPrompt, again);
    if (rc != CLI_EXIT_OK) {
        out.Clear();
        return rc;
    }
    if (!again.Equals(out)) {
        out.Clear();
        PrintError("the passwords entered differ");
        return CLI_EXIT_FAILURE;
    }
    return CLI_EXIT_OK;
}

} // namespace

int ReadArchivePassword(const PasswordOptions& options, const std::string& archive,
                        CPassword& out) {
    const int rc =
        ReadFromSource(options, "Password for " + Quoted(archive) + ": ", "", archive, out);
    if (rc != CLI_EXIT_OK)
        return rc;
    if (out.Length() == 0) {
        PrintError("no password given for " + Quoted(archive));
        return CLI_EXIT_FAILURE;
    }
    return CLI_EXIT_OK;
}

int ReadNewPassword(const PasswordOptions& options, const std::string& archive, CPassword& out) {
    return ReadNewPassword(options, archive, out, NEW_PASSWORD_MAX);
}

int ReadNewPassword(const PasswordOptions& options, const std::string& archive, CPassword& out,
                    std::size_t maxLength, const char* optionsHint) {
    const int rc = ReadFromSource(options, "New password for " + Quoted(archive) + ": ",
                                  "Repeat the password: ", archive, out, maxLength, optionsHint);
    if (rc != CLI_EXIT_OK)
        return rc;
    const std::size_t n = out.Length();
    if (n < NEW_PASSWORD_MIN || n > maxLength) {
        out.Clear();
        PrintError("the password must be " + std::to_string(NEW_PASSWORD_MIN) + " to " +
                   std::to_string(maxLength) + " bytes long (it has " + std::to_string(n) + ")");
        return CLI_EXIT_FAILURE;
    }
    return CLI_EXIT_OK;
}
