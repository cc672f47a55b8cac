// The failure sentences: one per reason, naming the path, and a sensible text for codes that
// the window does not know.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ArcResult.h"
#include "ui/ArcMessages.h"

namespace {

// Builds one failure record. The defaults stand for no errno, no path and no step, so a case
// spells out only what its sentence depends on. The detail field has no parameter; the one case
// that needs it sets it afterwards.
ArFailure Failure(int code, int error = 0, std::string path = {}, ArStep step = ArStep::None) {
    ArFailure f;
    f.step = step;
    f.nCode = code;
    f.nError = error;
    f.strPath = std::move(path);
    return f;
}

// Compares bytes, which is enough for UTF-8: a whole character's bytes cannot match from the
// middle of another character.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A wrong password must give one fixed sentence that leaves out the path, even though the failure
// carries it. The other three codes go through the general form.
TEST(FailureMessages, OpenKeepsTheFixedTextForAWrongPasswordOnly) {
    EXPECT_EQ("打开加密文档失败,密码错误或者文档已经损坏!",
              FailureMessage(ArcAction::Open, Quoted("/a/x.tzr"),
                             Failure(AR_WRONG_PASSWORD, 0, "/a/x.tzr")));
    const std::string missing = FailureMessage(ArcAction::Open, Quoted("/a/x.tzr"),
                                               Failure(AR_OPEN_MISSING, ENOENT, "/a/x.tzr"));
    const std::string notArchive =
        FailureMessage(ArcAction::Open, Quoted("/a/x.tzr"), Failure(AR_NOT_ARCHIVE, 0, "/a/x.tzr"));
    const std::string damaged =
        FailureMessage(ArcAction::Open, Quoted("/a/x.tzr"), Failure(AR_DAMAGED, 0, "/a/x.tzr"));
    // The path shows up twice for two reasons: first as the quoted object of the action, then as
    // the path stored in the failure.
    EXPECT_EQ("打开加密文档“/a/x.tzr”失败：“/a/x.tzr”不存在或无法读取。", missing);
    EXPECT_TRUE(Contains(notArchive, "不是加密文档"));
    EXPECT_TRUE(Contains(damaged, "已经损坏"));
    EXPECT_NE(missing, notArchive);
    EXPECT_NE(notArchive, damaged);
}

// One row of the table below: the label for the trace, the failure to describe, and the fragments
// its sentence has to hold.
struct ReasonCase {
    const char* what;
    ArFailure failure;
    std::vector<std::string> parts; // each must appear
};

// Every row is described as a failed add of "/d/f", a path that no row's failure carries. A path
// found among the parts therefore comes from the failure and not from the object of the action.
TEST(FailureMessages, EachReasonInItsOwnWordsNamingThePath) {
    // The code alone does not settle the wording. AR_WRITE reads as a full disk with ENOSPC, as a
    // read-only disk with EROFS, and with EBADF falls back to the system's own text. That text is
    // fetched with strerror at run time because it varies by platform.
    const ReasonCase cases[] = {
        {"vanished disk path",
         Failure(AR_NOT_FOUND, ENOENT, "/d/gone.txt"),
         {"“/d/gone.txt”不存在"}},
        {"entry not found", Failure(AR_NOT_FOUND), {"找不到"}},
        {"2 GiB limit", Failure(AR_TOO_LARGE, 0, "/d/big"), {"2 GiB"}},
        {"an entry past format 1's words, by its path in the archive",
         [] {
             // The path is the archive's, while the detail names the entry inside it. The sentence
             // has to name the entry, since that is what is too large.
             ArFailure f = Failure(AR_TOO_LARGE, 0, "/a/x.tzr");
             f.strDetail = "docs/big.iso";
             return f;
         }(),
         {"“docs/big.iso”", "2 GiB"}},
        {"unsafe name", Failure(AR_UNSAFE_NAME, 0, "/t/.."), {"不安全", "拒绝"}},
        {"copy checked out elsewhere",
         Failure(AR_COPY_CONFLICT, 0, "/t/a.txt"),
         {"“/t/a.txt”", "签出的副本"}},
        {"copy gone", Failure(AR_COPY_MISSING, ENOENT, "/t/a.txt"), {"“/t/a.txt”", "已不存在"}},
        {"changed by another program",
         Failure(AR_CHANGED, 0, "/a/x.tzr"),
         {"其他程序修改", "重新打开"}},
        {"disk full", Failure(AR_WRITE, ENOSPC, "/a/x.tzr"), {"磁盘空间已满", "“/a/x.tzr”"}},
        {"disk full at flush", Failure(AR_SYNC, ENOSPC, "/a/x.tzr"), {"磁盘空间已满"}},
        {"disk full writing the new version",
         Failure(AR_WRITE, ENOSPC, "/a/x.tzr.new", ArStep::WriteTemp),
         {"写加密文档的新版本时磁盘空间已满，无法写入“/a/x.tzr.new”"}},
        {"rename into place",
         Failure(AR_RENAME, EXDEV, "/a/x.tzr", ArStep::Rename),
         {"替换加密文档时无法重命名“/a/x.tzr”"}},
        {"not writable", Failure(AR_NOT_WRITABLE, EACCES, "/ro/x.tzr"), {"权限", "“/ro/x.tzr”"}},
        {"read-only disk", Failure(AR_WRITE, EROFS, "/ro/x.tzr"), {"只读", "“/ro/x.tzr”"}},
        {"not writable without errno",
         Failure(AR_NOT_WRITABLE, 0, "/ro/x.tzr"),
         {"没有写入“/ro/x.tzr”的权限"}},
        {"write with another errno",
         Failure(AR_WRITE, EBADF, "/a/x.tzr"),
         {"无法写入“/a/x.tzr”", std::strerror(EBADF)}},
        {"rename", Failure(AR_RENAME, EXDEV, "/a/x.tzr.bak"), {"重命名", "“/a/x.tzr.bak”"}},
        {"path too long", Failure(AR_PATH_TOO_LONG, 0, "/t/long"), {"太长"}},
        {"name taken", Failure(AR_NAME_TAKEN, 0, "/d/a.txt"), {"已有与“a.txt”同名的项"}},
        {"no target folder", Failure(AR_NO_FOLDER, 0, "/nowhere"), {"“/nowhere”", "不存在"}},
        {"not a regular file",
         Failure(AR_NOT_REGULAR, 0, "/dev/null"),
         {"“/dev/null”", "不是普通文件"}},
        {"the archive itself", Failure(AR_IS_ARCHIVE, 0, "/a"), {"“/a”", "加密文档本身"}},
        {"cancelled", Failure(AR_CANCELLED), {"取消", "保持原样"}},
        {"holds the archive", Failure(AR_HOLDS_ARCHIVE, 0, "/a"), {"“/a”", "不能加入"}},
        {"too deep", Failure(AR_TOO_DEEP, 0, "/deep"), {"“/deep”", "层次太深"}},
        {"unknown code",
         Failure(-99, EBADF, "/q"),
         {ArResultText(-99), "-99", "“/q”", std::strerror(EBADF)}},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = FailureMessage(ArcAction::Add, Quoted("/d/f"), c.failure);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the text begins with this prefix; anything else gives npos.
        EXPECT_EQ(0u, text.rfind("增加“/d/f”失败：", 0)) << text;
        // The full stop takes three bytes in UTF-8, so the length is taken in bytes to cut off
        // exactly the last character.
        EXPECT_EQ("。", text.substr(text.size() - std::strlen("。"))) << text;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Contains(text, part)) << text << " lacks " << part;
    }
}

// The failure stays the same throughout, so only the verb and the object can change the start of
// the sentence.
TEST(FailureMessages, EveryActionSaysWhatFailed) {
    const ArFailure f = Failure(AR_CHANGED);
    EXPECT_EQ(0u, FailureMessage(ArcAction::Delete, QuotedNames({"a", "b"}), f)
                      .rfind("删除“a”、“b”失败：", 0));
    EXPECT_EQ(0u, FailureMessage(ArcAction::CheckIn, Quoted("n"), f).rfind("签入“n”失败", 0));
    // With an empty object the verb runs straight into the word for failure, with no empty quotes
    // between them.
    EXPECT_EQ(0u, FailureMessage(ArcAction::CheckOut, "", f).rfind("签出失败", 0));
    EXPECT_EQ(0u, FailureMessage(ArcAction::UndoCheckOut, Quoted("n"), f).rfind("取消签出“n”", 0));
    EXPECT_EQ(0u, FailureMessage(ArcAction::Extract, Quoted("/o"), f).rfind("解包到“/o”失败", 0));
    EXPECT_EQ(0u, FailureMessage(ArcAction::View, Quoted("v"), f).rfind("查看“v”失败", 0));
}

// The number after the third name is the total, not the remainder: five names give three quoted
// and "5", not "2". Exactly three names get no count at all.
TEST(FailureMessages, NamesListsShowThreeAndCountTheRest) {
    EXPECT_EQ("“a”", QuotedNames({"a"}));
    EXPECT_EQ("“a”、“b”、“c”", QuotedNames({"a", "b", "c"}));
    EXPECT_EQ("“a”、“b”、“c”等 5 项", QuotedNames({"a", "b", "c", "d", "e"}));
}

TEST(FailureMessages, SkippedEntriesAreCountedAndTheFirstNamed) {
    // The count is passed apart from the list, so it may be larger: 5 skipped with 3 listed, which
    // the closing "等" has to admit.
    const std::string text = SkippedMessage(
        "/out", 5, {{"/out/..", AR_UNSAFE_NAME}, {"/out/a", AR_WRITE}, {"/out/b", AR_WRITE}});
    EXPECT_EQ(0u, text.rfind("解包到“/out”时有 5 项未能写出：", 0)) << text;
    EXPECT_TRUE(Contains(text, "“/out/..”（条目名称不安全")) << text;
    EXPECT_TRUE(Contains(text, "“/out/b”")) << text;
    EXPECT_TRUE(Contains(text, "等。")) << text;
    // Here the count equals the number listed, so nothing is left over and "等" must not appear.
    const std::string one = SkippedMessage("/out", 1, {{"/out/x", AR_WRITE}});
    EXPECT_FALSE(Contains(one, "等")) << one;
}

TEST(FailureMessages, PrivateFolderRefusalsSayWhy) {
    // The messages name the private folder itself, so the expected path is the parent joined to
    // the name that the code under test supplies.
    const std::string folder = "“/tmp/" + PrivateFolderName() + "”";
    EXPECT_TRUE(Contains(PrivateFolderMessage(PrivateFolderResult::IsLink, "/tmp", 0), folder));
    EXPECT_TRUE(Contains(PrivateFolderMessage(PrivateFolderResult::IsLink, "/tmp/", 0), "链接"));
    EXPECT_TRUE(
        Contains(PrivateFolderMessage(PrivateFolderResult::NotOwned, "/tmp", 0), "其他用户"));
    EXPECT_TRUE(Contains(PrivateFolderMessage(PrivateFolderResult::TooLong, "/tmp", 0), "太长"));
    // This is the one refusal given a real errno, and its system text has to reach the user; the
    // others pass 0.
    EXPECT_TRUE(Contains(PrivateFolderMessage(PrivateFolderResult::Failed, "/tmp", EACCES),
                         std::strerror(EACCES)));
}

} // namespace
