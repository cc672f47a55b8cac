#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Session.h"

// One function per command; each returns the process's exit code (see cli/Messages.h).

struct CreateOptions : ArchiveOptions {
    std::string cipher;                    // format 1's cipher; given alone, it means format 1
    int format = 0;                        // 1 or 2; 0: 2, or 1 when a cipher is given
    std::uint32_t kdfMemoryMib = 0;        // format 2: the password step's memory (0: measured)
    std::uint32_t kdfTime = 0;             // and its passes (0: measured)
    std::string passwordEncoding = "utf8"; // or "cp936": the password's bytes as on Windows
    bool force = false;
    std::vector<std::string> diskPaths;
};
struct AddOptions : ArchiveOptions {
    std::string to;
    std::vector<std::string> diskPaths;
};
struct ListOptions : ArchiveOptions {
    std::string folder;
    bool json = false;
};
struct ExtractOptions : ArchiveOptions {
    std::string from;
    std::string target;
};
struct EntryOptions : ArchiveOptions {
    std::string path;
};
struct RemoveOptions : ArchiveOptions {
    std::vector<std::string> paths;
};

struct PasswdOptions : ArchiveOptions {
    PasswordOptions newPassword;    // where the new password comes from (keyFile unused)
    std::string addKeyFile;         // a new slot: the new password and this key file
    std::vector<int> removeSlots;   // slots emptied, numbered as tessor info shows them
    std::uint32_t kdfMemoryMib = 0; // the cost of the slot written (0: the slot's own)
    std::uint32_t kdfTime = 0;
    bool removeBackup = false;
};
struct ConvertOptions : ArchiveOptions {
    int format = 0;
    std::string cipher; // to format 1: scramble or aes128 (the default)
    std::uint32_t kdfMemoryMib = 0;
    std::uint32_t kdfTime = 0;
};

int RunCreate(const CreateOptions& options);
int RunAdd(const AddOptions& options);
int RunList(const ListOptions& options);
int RunExtract(const ExtractOptions& options);
int RunCat(const EntryOptions& options);
int RunRemove(const RemoveOptions& options);
int RunEdit(const EntryOptions& options);
int RunInfo(const ArchiveOptions& options);
int RunTest(const ArchiveOptions& options);
// Kibibytes of a size given in MiB: one too large for the field becomes the largest, which the
// password step's bounds refuse, instead of wrapping round to a small size or to none.
inline std::uint32_t KibOfMib(std::uint32_t mib) {
    return mib > (UINT32_MAX >> 10) ? UINT32_MAX : mib << 10;
}

// Why a key file that a new key slot of archive is to need will not do (empty: it will, or the
// engine says why not when it reads it): an empty file adds nothing to the password, and the
// archive's own bytes or its backup's change with every write, so such a slot would not open.
std::string NewKeyFileRefusal(const std::string& keyFile, const std::string& archive);

// A new password or key slots; the archive written anew in the other format (cli/Passwd.cpp).
int RunPasswd(const PasswdOptions& options);
int RunConvert(const ConvertOptions& options);
// Makes the archive's backup the archive and the archive the backup; asks for no password.
int RunRestore(const std::string& archive);

// The file entry at path, or none after printing why (a folder, or nothing by that name).
CArcItem* FindArcFile(CArcRoot& root, const ArcPath& path, const std::string& archive);
// Flushes standard output; prints and returns CLI_EXIT_FAILURE when writing it failed.
int FinishOutput(int exitCode);
