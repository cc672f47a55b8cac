#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/EngineFace.h"
#include "ui/PrivateFolder.h"

// The window's messages: its fixed texts, and one Chinese sentence for every failure, built
// from the engine's reason and naming the path concerned.

inline constexpr const char* MSG_CONFIRM_CLOSE = "确认关闭已经打开的加密文档?";
inline constexpr const char* MSG_CREATE_FAILED = "创建加密文档失败!";
inline constexpr const char* MSG_OPEN_FAILED = "打开加密文档失败,密码错误或者文档已经损坏!";
// The same for an archive with key-file slots, whose wrong password is told apart from damage.
inline constexpr const char* MSG_OPEN_FAILED_KEY_FILE = "打开加密文档失败,密码或密钥文件错误!";
inline constexpr const char* MSG_SELECT_FILE = "请选择文件!";

// What the user asked for when a failure happened.
enum class ArcAction {
    Create,
    Open,
    Add,
    Delete,
    CheckIn,
    CheckOut,
    UndoCheckOut,
    Extract,
    View,
    ChangePassword,
};

// "“text”".
std::string Quoted(std::string_view text);
// Up to three names, quoted and joined; more are counted: "“a”、“b”、“c”等 5 项".
std::string QuotedNames(const std::vector<std::string>& names);

// Why it failed, as a clause without closing punctuation.
std::string FailureReason(const ArFailure& failure);

// What failed and why, in one sentence. subject is already quoted (Quoted, QuotedNames) or
// empty. At Open a wrong password keeps the fixed message.
std::string FailureMessage(ArcAction action, std::string_view subject, const ArFailure& failure);

// An entry that extraction (or another command on many entries) could not handle: its disk
// path and why (failure, when it holds a code; else code alone).
struct SkippedEntry {
    SkippedEntry() = default;
    SkippedEntry(std::string p, int c, ArFailure f = {})
        : path(std::move(p)), code(c), failure(std::move(f)) {}
    std::string path;
    int code = 0;
    ArFailure failure;
};
// Extraction into folder wrote all but count entries; first holds the first few of them.
std::string SkippedMessage(std::string_view folder, std::size_t count,
                           const std::vector<SkippedEntry>& first);
inline constexpr std::size_t SKIPPED_SHOWN = 3;

// A command on many entries handled all but count of them; first holds the first few.
std::string EntryFailuresMessage(ArcAction action, std::size_t count,
                                 const std::vector<SkippedEntry>& first);

// Before the archive name is left with checked-out entries: out copies, edited of them
// changed. Yes checks them all in, No leaves them (kept for the next opening), Cancel stays.
std::string LeaveQuestion(std::string_view name, std::size_t out, std::size_t edited);
// After opening: edited copies (named) that an earlier session left checked out.
std::string RecordedCopiesQuestion(const std::vector<std::string>& edited);
// Before an undo of check-outs whose copies (named) were edited.
std::string UndoEditedQuestion(const std::vector<std::string>& edited);
// Before count entries are deleted.
std::string DeleteQuestion(std::size_t count);
// Before View writes over a file in the copies folder that differs from what it wrote there.
std::string OverwriteCopyQuestion(std::string_view path);
// Copies View wrote that were changed since, kept where they are.
std::string KeptViewCopiesMessage(const std::vector<std::string>& paths);
// The profile (favourites, widths, last folders) could not be written; the old one stays.
std::string ProfileFailedMessage();
// A favourite's archive is gone.
std::string FavouriteGoneMessage(std::string_view path);
// An archive of the list of those last opened is gone.
std::string RecentGoneMessage(std::string_view path);
// The record of checked-out copies at path could not be written.
std::string RecordFailedMessage(std::string_view path);

// The status line after a command: what it did, or that it was stopped.
std::string DoneStatus(ArcAction action, std::size_t count, std::string_view where = {});
std::string StoppedStatus(ArcAction action, std::size_t count, std::string_view where = {});
std::string FailedStatus(ArcAction action);

// After the password of the archive name was changed: its backup still opens with the old
// password; Yes removes the backup.
std::string RemoveOldBackupQuestion(std::string_view name);
// The backup of the archive name was removed, or could not be (why in failure).
std::string BackupRemovedStatus();
std::string RemoveBackupFailedMessage(std::string_view name, const ArFailure& failure);
// The current password typed in the change-password dialog is not the archive's.
inline constexpr const char* MSG_WRONG_CURRENT_PASSWORD = "当前密码不正确，请重新输入。";

// The question before a new archive takes the name of an existing file.
std::string OverwriteQuestion(std::string_view path);
// No program could be started to open the file at path.
std::string NoProgramMessage(std::string_view path);

// Why the private folder for copies below temp cannot be used.
std::string PrivateFolderMessage(PrivateFolderResult result, std::string_view temp, int error);
