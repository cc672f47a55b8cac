#pragma once
#include <cstddef>
#include <string>

// Where a command takes the archive's password from. Never from an argument value.
struct PasswordOptions {
    bool fromStdin = false; // the first line of standard input
    std::string file;       // the first line of this file, when not empty
    std::string keyFile;    // a key file that the archive's key slot needs beside the password
};

// A password in a fixed buffer that is wiped when the object goes, so that no copy of it is
// left behind in freed memory.
class CPassword {
public:
    static constexpr std::size_t MAX_LENGTH = 1023;

    CPassword() = default;
    ~CPassword() { Clear(); }
    CPassword(const CPassword&) = delete;
    CPassword& operator=(const CPassword&) = delete;

    const char* Text() const { return m_text; }
    std::size_t Length() const { return m_nLength; }
    bool Equals(const CPassword& other) const;
    void Clear();

    // Appends one byte; false when the buffer is full.
    bool Append(char c);
    // Drops a trailing carriage return (a line ended with CR LF).
    void TrimCarriageReturn();

private:
    char m_text[MAX_LENGTH + 1] = {};
    std::size_t m_nLength = 0;
};

// Lengths a new archive's password may have, in bytes.
inline constexpr std::size_t NEW_PASSWORD_MIN = 6;
inline constexpr std::size_t NEW_PASSWORD_MAX = 16;

// Reads the password of an existing archive. An empty password is refused. Prints why on
// failure and returns the exit code (CLI_EXIT_OK when out holds the password).
[[nodiscard]] int ReadArchivePassword(const PasswordOptions& options, const std::string& archive,
                                      CPassword& out);
// Reads a new archive's password: 6 to 16 bytes; asked twice on the terminal.
[[nodiscard]] int ReadNewPassword(const PasswordOptions& options, const std::string& archive,
                                  CPassword& out);
// The options that give a password without a terminal, as a message names them.
inline constexpr const char* PASSWORD_OPTIONS = "--password-stdin or --password-file";
// The same with the longest length given (format 2 has no limit of its own), and the options
// that a message names when there is no terminal to ask on.
[[nodiscard]] int ReadNewPassword(const PasswordOptions& options, const std::string& archive,
                                  CPassword& out, std::size_t maxLength,
                                  const char* optionsHint = PASSWORD_OPTIONS);
// The longest password of a format-2 archive.
inline constexpr std::size_t NEW_PASSWORD_MAX_V2 = 1023;
