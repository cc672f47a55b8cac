#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/EngineFace.h"
#include "ui/PrivateFolder.h"

// The window's messages: its fixed texts, and one Chinese sentence for every failure, built
// from the engine's reason and naming the path concerned.

inline constexpr const char* MSG_CONFIRM_CLOSE = "确认关闭已经打开的加密文档?";
inline constexpr const char* MSG_CREATE_FAILED = "创建加密文档失败!";
inline constexpr const char* MSG_OPEN_FAILED = "打开加密文档失败,密码错误或者文档已经损坏!";
inline constexpr const char* MSG_SELECT_FILE = "请选择文件!";

// What the user asked for when a failure happened.
enum class ArcAction { Create, Open, Add, Delete, CheckIn, CheckOut, UndoCheckOut, Extract, View };

// "“text”".
std::string Quoted(std::string_view text);
// Up to three names, quoted and joined; more are counted: "“a”、“b”、“c”等 5 项".
std::string QuotedNames(const std::vector<std::string>& names);

// Why it failed, as a clause without closing punctuation.
std::string FailureReason(const ArFailure& failure);

// What failed and why, in one sentence. subject is already quoted (Quoted, QuotedNames) or
// empty. At Open a wrong password keeps the fixed message.
std::string FailureMessage(ArcAction action, std::string_view subject, const ArFailure& failure);

// An entry that extraction could not write.
struct SkippedEntry {
    std::string path;
    int code = 0;
};
// Extraction into folder wrote all but count entries; first holds the first few of them.
std::string SkippedMessage(std::string_view folder, std::size_t count,
                           const std::vector<SkippedEntry>& first);
inline constexpr std::size_t SKIPPED_SHOWN = 3;

// The question before a new archive takes the name of an existing file.
std::string OverwriteQuestion(std::string_view path);
// No program could be started to open the file at path.
std::string NoProgramMessage(std::string_view path);

// Why the private folder for copies below temp cannot be used.
std::string PrivateFolderMessage(PrivateFolderResult result, std::string_view temp, int error);
