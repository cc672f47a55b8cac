#include "ui/ArcMessages.h"

#include <cerrno>
#include <cstring>

#include "engine/ArcResult.h"
#include "ui/COperationRunner.h"
#include "ui/Language.h"

namespace {

const char* ActionText(ArcAction action) {
    switch (action) {
    case ArcAction::Create:
        return "创建加密文档";
    case ArcAction::Open:
        return "打开加密文档";
    case ArcAction::Add:
        return "增加";
    case ArcAction::Delete:
        return "删除";
    case ArcAction::CheckIn:
        return "签入";
    case ArcAction::CheckOut:
        return "签出";
    case ArcAction::UndoCheckOut:
        return "取消签出";
    case ArcAction::Extract:
        return "解包到";
    case ArcAction::View:
        return "查看";
    case ArcAction::ChangePassword:
        return "修改密码";
    }
    return "操作";
}

// The quoted path, or the fallback when the reason names none.
std::string PathOr(const std::string& path, const char* fallback) {
    return path.empty() ? Tr(fallback) : Quoted(path);
}

std::string Action(ArcAction action) {
    return Tr(ActionText(action), "action");
}

// Reasons that the system error number gives best, for the input and output codes.
bool SystemReason(const ArFailure& f, std::string& out) {
    const std::string& p = f.strPath;
    switch (f.nError) {
    case ENOSPC:
        out = Fill("磁盘空间已满，无法写入%1", {PathOr(p, "文件")});
        return true;
    case EDQUOT:
        out = Fill("磁盘配额已用完，无法写入%1", {PathOr(p, "文件")});
        return true;
    case EROFS:
        out = Fill("%1所在的磁盘是只读的", {PathOr(p, "文件")});
        return true;
    case EACCES:
    case EPERM:
        out = Fill("没有访问%1的权限", {PathOr(p, "该文件")});
        return true;
    case ENOENT:
        out = Fill("%1不存在", {PathOr(p, "文件")});
        return true;
    case ENAMETOOLONG:
        out = Fill("路径%1太长", {PathOr(p, "")});
        return true;
    case EIO:
        out = Fill("读写%1时磁盘出错", {PathOr(p, "文件")});
        return true;
    default:
        return false;
    }
}

bool IsInputOutput(int code) {
    switch (code) {
    case AR_WRITE:
    case AR_READ:
    case AR_SEEK:
    case AR_RENAME:
    case AR_REMOVE:
    case AR_SYNC:
    case AR_NO_STREAM:
    case AR_NOT_WRITABLE:
        return true;
    default:
        return false;
    }
}

// When in the operation an input or output step failed, as a clause before the reason.
std::string StepClause(ArStep step) {
    switch (step) {
    case ArStep::OpenArchive:
    case ArStep::ReadHeader:
    case ArStep::ReadTree:
    case ArStep::ReadContent:
        return Tr("读取加密文档时");
    case ArStep::Lock:
    case ArStep::CheckStamp:
        return Tr("锁定加密文档时");
    case ArStep::CreateTemp:
    case ArStep::WriteTemp:
    case ArStep::SyncTemp:
        return Tr("写加密文档的新版本时");
    case ArStep::Link:
    case ArStep::Rename:
    case ArStep::Remove:
    case ArStep::SyncFolder:
        return Tr("替换加密文档时");
    case ArStep::Scan:
    case ArStep::ReadSource:
        return Tr("读取文件时");
    case ArStep::OpenTarget:
    case ArStep::MakeFolder:
    case ArStep::WriteTarget:
    case ArStep::RenameTarget:
        return Tr("写出文件时");
    case ArStep::CheckIn:
        return Tr("检查签出的副本时");
    case ArStep::None:
        break;
    }
    return {};
}

// "（system text）" when there is a system error number.
std::string SystemDetail(int error) {
    if (error == 0)
        return {};
    return Fill("（%1）", {std::strerror(error)});
}

} // namespace

std::string Quoted(std::string_view text) {
    return Fill("“%1”", {text});
}

std::string QuotedNames(const std::vector<std::string>& names) {
    std::string out;
    const std::size_t shown = names.size() < 3 ? names.size() : 3;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            out += Tr("、");
        out += Quoted(names[i]);
    }
    if (names.size() > shown)
        out += Fill("等 %1 项", {std::to_string(names.size())});
    return out;
}

std::string FailureReason(const ArFailure& f) {
    const std::string& p = f.strPath;
    if (f.nCode == AR_BUSY)
        return Tr("另一个操作正在进行，请等它结束");
    switch (f.nCode) {
    case AR_CHANGED:
        return Tr("加密文档已被其他程序修改，请重新打开它");
    case AR_CANCELLED:
        return Tr("操作已取消，加密文档保持原样");
    case AR_TOO_LARGE:
        if (!f.strDetail.empty())
            return Fill("条目%1超过格式允许的 2 GiB 上限", {Quoted(f.strDetail)});
        return Tr("内容或加密文档将超过格式允许的 2 GiB 上限");
    case AR_UNSAFE_NAME:
        return Tr("条目名称不安全（为空、为“.”或“..”，或含有“/”或“\\”），已拒绝");
    case AR_COPY_CONFLICT:
        return Fill("%1已有一份签出的副本，为保护其中的修改，不能覆盖它", {PathOr(p, "该位置")});
    case AR_COPY_MISSING:
        return Fill("签出的副本%1已不存在", {PathOr(p, "")});
    case AR_NOT_CHECKED_OUT:
        return Tr("该文件没有签出");
    case AR_CHECKED_OUT:
        return Tr("有文件处于签出状态，请先签入或取消签出");
    case AR_NOT_FOUND:
        return p.empty() ? Tr("加密文档中找不到该项") : Fill("%1不存在", {Quoted(p)});
    case AR_NO_FOLDER:
        return Fill("目标文件夹%1不存在", {PathOr(p, "")});
    case AR_PATH_TOO_LONG:
        return Fill("路径%1太长", {PathOr(p, "")});
    case AR_NAME_TAKEN:
        return p.empty() ? Tr("当前文件夹中已有同名的项，请先删除原有的项")
                         : Fill("当前文件夹中已有与%1同名的项，请先删除原有的项",
                                {Quoted(p.substr(p.find_last_of('/') + 1))});
    case AR_NOT_REGULAR:
        return Fill("%1是链接、特殊文件或放错了地方的文件夹，不是普通文件或文件夹",
                    {PathOr(p, "所选路径")});
    case AR_HOLDS_ARCHIVE:
        return Fill("%1就是加密文档本身或它的备份，或者包含它们，不能加入",
                    {PathOr(p, "所选路径")});
    case AR_TOO_DEEP:
        return Fill("%1的层次太深，超出了加密文档允许的深度", {PathOr(p, "所选文件夹")});
    case AR_IS_ARCHIVE:
        return Fill("%1是打开着的加密文档本身或它的备份，已拒绝", {PathOr(p, "所选路径")});
    case AR_OPEN_MISSING:
        return Fill("%1不存在或无法读取", {PathOr(p, "文件")});
    case AR_NOT_ARCHIVE:
        return Fill("%1不是加密文档", {PathOr(p, "该文件")});
    case AR_WRONG_PASSWORD:
        return Tr("密码错误");
    case AR_KEY_FILE:
        return Fill("无法读取密钥文件%1", {PathOr(p, "")}) + SystemDetail(f.nError);
    case AR_PASSWORD_LENGTH:
        return Tr("新密码的长度不符合这种加密文档的要求");
    case AR_NO_BACKUP:
        return Tr("备份已不存在，或者那里已是另一个文件");
    case AR_DAMAGED:
        return Tr("加密文档已经损坏");
    case AR_APPEARED:
        return Fill("%1在写入新加密文档期间出现了另一个文件，已保留该文件",
                    {PathOr(p, "目标位置")});
    case AR_SWAPPED:
        return Tr("另一个程序替换了本次修改所建的文件，未把它放入原位，加密文档保持修改前的版本");
    default:
        break;
    }
    std::string out;
    const std::string when = IsInputOutput(f.nCode) ? StepClause(f.step) : std::string();
    if (IsInputOutput(f.nCode) && SystemReason(f, out))
        return when + out;
    switch (f.nCode) {
    case AR_WRITE:
        return when + Fill("无法写入%1", {PathOr(p, "文件")}) + SystemDetail(f.nError);
    case AR_READ:
        return when + Fill("无法读取%1", {PathOr(p, "文件")}) + SystemDetail(f.nError);
    case AR_SEEK:
        return when + Fill("无法定位%1中的读写位置", {PathOr(p, "文件")}) + SystemDetail(f.nError);
    case AR_RENAME:
        return when + Fill("无法重命名%1", {PathOr(p, "文件")}) + SystemDetail(f.nError);
    case AR_REMOVE:
        return when + Fill("无法删除%1", {PathOr(p, "文件")}) + SystemDetail(f.nError);
    case AR_SYNC:
        return when + Fill("无法把%1可靠地写入磁盘", {PathOr(p, "加密文档")}) +
               SystemDetail(f.nError);
    case AR_NO_STREAM:
        return when + Fill("无法打开加密文档%1", {PathOr(p, "")}) + SystemDetail(f.nError);
    case AR_NOT_WRITABLE:
        return when + Fill("没有写入%1的权限", {PathOr(p, "加密文档")}) + SystemDetail(f.nError);
    default:
        break;
    }
    // A code this window does not know yet: the engine's own words and the system's.
    out = Fill("发生错误：%1（代码 %2）", {ArResultText(f.nCode), std::to_string(f.nCode)});
    if (!p.empty())
        out += Fill("，路径 %1", {Quoted(p)});
    if (f.nError != 0)
        out += Fill("，%1", {std::strerror(f.nError)});
    return out;
}

std::string FailureMessage(ArcAction action, std::string_view subject, const ArFailure& failure) {
    if (action == ArcAction::Open && failure.nCode == AR_WRONG_PASSWORD)
        return Tr(MSG_OPEN_FAILED);
    if (subject.empty())
        return Fill("%1失败：%2。", {Action(action), FailureReason(failure)});
    return Fill("%1%2失败：%3。", {Action(action), subject, FailureReason(failure)});
}

std::string SkippedMessage(std::string_view folder, std::size_t count,
                           const std::vector<SkippedEntry>& first) {
    std::string out = Fill("解包到%1时有 %2 项未能写出", {Quoted(folder), std::to_string(count)});
    for (std::size_t i = 0; i < first.size() && i < SKIPPED_SHOWN; ++i) {
        out += Tr(i == 0 ? "：" : "；");
        ArFailure reason = first[i].failure;
        if (reason.nCode == AR_OK)
            reason = ArFailure{first[i].code, 0, {}, ArStep::None};
        out += Fill("%1（%2）", {Quoted(first[i].path), FailureReason(reason)});
    }
    if (count > first.size() && !first.empty())
        out += Tr("等");
    out += Tr("。");
    return out;
}

std::string EntryFailuresMessage(ArcAction action, std::size_t count,
                                 const std::vector<SkippedEntry>& first) {
    std::string out = Fill("%1时有 %2 项未能完成", {Action(action), std::to_string(count)});
    for (std::size_t i = 0; i < first.size() && i < SKIPPED_SHOWN; ++i) {
        out += Tr(i == 0 ? "：" : "；");
        ArFailure reason = first[i].failure;
        if (reason.nCode == AR_OK)
            reason = ArFailure{first[i].code, 0, {}, ArStep::None};
        if (reason.strPath.empty())
            reason.strPath = first[i].path;
        out += Fill("%1（%2）", {Quoted(first[i].path), FailureReason(reason)});
    }
    if (count > first.size() && !first.empty())
        out += Tr("等");
    out += Tr("。");
    return out;
}

std::string LeaveQuestion(std::string_view name, std::size_t out, std::size_t edited) {
    return Fill("%1有 %2 个签出的副本，其中 %3 个已修改。\n\n"
                "是：全部签入后继续\n否：保留副本并继续（下次打开时可以签入）\n取消：留在此文档",
                {Quoted(name), std::to_string(out), std::to_string(edited)});
}

std::string RecordedCopiesQuestion(const std::vector<std::string>& edited) {
    return Fill("上次签出的副本中有 %1 个已修改：%2。要现在签入它们吗?\n\n"
                "选择“否”，它们保持签出，可以以后签入或取消签出。",
                {std::to_string(edited.size()), QuotedNames(edited)});
}

std::string UndoEditedQuestion(const std::vector<std::string>& edited) {
    return Fill("以下签出的副本已修改：%1。取消签出会删除这些副本，其中的修改将丢失。要继续吗?",
                {QuotedNames(edited)});
}

std::string DeleteQuestion(std::size_t count) {
    return Fill("删除选中的 %1 个条目?", {std::to_string(count)});
}

std::string OverwriteCopyQuestion(std::string_view path) {
    return Fill("副本%1已经存在，并且与程序写出的不同。要用加密文档中的内容替换它吗?",
                {Quoted(path)});
}

std::string KeptViewCopiesMessage(const std::vector<std::string>& paths) {
    return Fill("查看时写出的副本%1在查看后被修改过，已保留在原处；其他查看副本已删除。",
                {QuotedNames(paths)});
}

std::string ProfileFailedMessage() {
    return Tr("无法保存设置：收藏没有改变，原有的设置保持不变。");
}

std::string FavouriteGoneMessage(std::string_view path) {
    return Fill("收藏的加密文档%1已不存在。", {Quoted(path)});
}

std::string RecentGoneMessage(std::string_view path) {
    return Fill("%1已不存在，已从最近打开的加密文档中删除。", {Quoted(path)});
}

std::string RecordFailedMessage(std::string_view path) {
    return Fill("无法写入签出记录%1：下次打开时将找不到这些签出的副本。", {Quoted(path)});
}

std::string DoneStatus(ArcAction action, std::size_t count, std::string_view where) {
    const std::string n = std::to_string(count);
    switch (action) {
    case ArcAction::Extract:
        return Fill("已解包 %1 个文件到 %2", {n, Quoted(where)});
    case ArcAction::Add:
        return Fill("已增加 %1", {Quoted(where)});
    case ArcAction::Delete:
        return Fill("已删除 %1 个条目", {n});
    case ArcAction::CheckIn:
        return Fill("已签入 %1 个文件", {n});
    case ArcAction::CheckOut:
        return Fill("已签出 %1 个文件", {n});
    case ArcAction::UndoCheckOut:
        return Fill("已取消签出 %1 个文件", {n});
    case ArcAction::View:
        return Fill("已打开 %1", {Quoted(where)});
    case ArcAction::ChangePassword:
        return Tr("已修改密码");
    case ArcAction::Create:
    case ArcAction::Open:
        break;
    }
    return Tr("已完成");
}

std::string StoppedStatus(ArcAction action, std::size_t count, std::string_view where) {
    switch (action) {
    case ArcAction::Extract:
        return Fill("已停止：部分文件已写出到 %1", {Quoted(where)});
    case ArcAction::CheckOut:
        return Fill("已停止：已写出 %1 个文件", {std::to_string(count)});
    case ArcAction::View:
        return Tr("已停止");
    default:
        break;
    }
    return Tr("已停止：加密文档保持原样");
}

std::string FailedStatus(ArcAction action) {
    return Fill("%1失败", {Action(action)});
}

std::string RemoveOldBackupQuestion(std::string_view name) {
    return Fill("密码已修改，打开着的加密文档使用新密码。\n\n备份%1仍然可以用旧密码打开。"
                "要删除这个备份吗?",
                {Quoted(std::string(name) + ".bak")});
}

std::string BackupRemovedStatus() {
    return Tr("已修改密码，旧备份已删除");
}

std::string RemoveBackupFailedMessage(std::string_view name, const ArFailure& failure) {
    return Fill("没有删除备份%1：%2。",
                {Quoted(std::string(name) + ".bak"), FailureReason(failure)});
}

std::string OverwriteQuestion(std::string_view path) {
    return Fill("%1已经存在。要替换它吗?", {Quoted(path)});
}

std::string NoProgramMessage(std::string_view path) {
    return Fill("没有能打开%1的程序。", {Quoted(path)});
}

std::string PrivateFolderMessage(PrivateFolderResult result, std::string_view temp, int error) {
    std::string folder(temp);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    folder += PrivateFolderName();
    const std::string q = Quoted(folder);
    switch (result) {
    case PrivateFolderResult::Ok:
        return {};
    case PrivateFolderResult::TooLong:
        return Fill("不能使用存放副本的文件夹%1：路径太长。", {q});
    case PrivateFolderResult::IsLink:
        return Fill("不能使用存放副本的文件夹%1：那里是一个符号链接，可能被他人设置，已拒绝。",
                    {q});
    case PrivateFolderResult::NotFolder:
        return Fill("不能使用存放副本的文件夹%1：那里已有一个不是文件夹的文件。", {q});
    case PrivateFolderResult::NotOwned:
        return Fill("不能使用存放副本的文件夹%1：它属于其他用户，已拒绝。", {q});
    case PrivateFolderResult::Failed:
        break;
    }
    return Fill("无法建立存放副本的文件夹%1%2。", {q, SystemDetail(error)});
}
