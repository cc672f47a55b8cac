// How names and paths are shown in messages and listings.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/Messages.h"
#include "engine/ArcTestUtil.h"

namespace {

using testutil::RandomBytes;

// The catalogue has its own sentence for every code the engine gives.
TEST(CliReasonText, EveryCodeHasASentence) {
    for (int code = AR_NOT_CHECKED_OUT; code >= AR_NO_BACKUP; --code) {
        const std::string text = ResultSentence(code);
        SCOPED_TRACE(code);
        // -6 is no code of the engine's.
        EXPECT_EQ(code == -6, text.find("unknown failure") != std::string::npos) << text;
    }
}

// Sentences name the path concerned and the system's reason, once.
TEST(CliReasonText, NamesThePathAndTheSystemsReason) {
    const ArFailure full{AR_WRITE, ENOSPC, "/x/a.tzr.AbCdEf", ArStep::WriteTemp};
    const std::string text = ReasonText(full);
    EXPECT_NE(std::string::npos, text.find("'/x/a.tzr.AbCdEf'")) << text;
    EXPECT_NE(std::string::npos, text.find(std::strerror(ENOSPC))) << text;
    const std::string named =
        ReasonText({AR_OPEN_MISSING, EACCES, "a.tzr", ArStep::OpenArchive}, "a.tzr");
    EXPECT_EQ(std::string::npos, named.find("a.tzr")) << named;
    EXPECT_NE(std::string::npos, named.find(std::strerror(EACCES))) << named;
    // An entry too large for the format is named by its path in the archive, not the archive.
    const std::string entry =
        ReasonText({AR_TOO_LARGE, 0, "/x/a.tzr", ArStep::None, "docs/big.iso"}, "/x/a.tzr");
    EXPECT_NE(std::string::npos, entry.find("'docs/big.iso'")) << entry;
    EXPECT_NE(std::string::npos, entry.find("2 GiB")) << entry;
}

// The reasons the engine gives for three failures that the tool once guessed wrongly.
class CliEngineReasons : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = std::filesystem::canonical(m_dir.path()).string();
        m_arc = m_base + "/a.tzr";
    }
    testutil::TempDir m_dir;
    std::string m_base;
    std::string m_arc;
};

// An entry name longer than a folder entry of the system may be: the system's reason, no
// guess at a full disk.
TEST_F(CliEngineReasons, ANameTooLongIsNoFullDisk) {
    const std::string longName(258, 'n');
    ArcRootPtr root = arctest::WriteLongNamedArchive(m_arc, longName);
    ASSERT_TRUE(root);
    struct Collect : CArcObserver {
        std::vector<std::string> reasons;
        void OnEntryFailed(const char*, const ArFailure& failure) override {
            reasons.push_back(ReasonText(failure));
        }
    } collect;
    root->SetObserver(&collect);
    ASSERT_EQ(AR_OK, root->ExtractAll(m_base.c_str()));
    root->SetObserver(nullptr);
    ASSERT_EQ(2u, collect.reasons.size());
    for (const std::string& reason : collect.reasons) {
        SCOPED_TRACE(reason);
        EXPECT_NE(std::string::npos, reason.find(std::strerror(ENAMETOOLONG)));
        EXPECT_EQ(std::string::npos, reason.find("full"));
    }
}

// The depth limit is the depth limit, not a path too long.
TEST_F(CliEngineReasons, TheDepthLimitIsNoLongPath) {
    ArcRootPtr root = arctest::NewRoot(m_arc);
    ASSERT_TRUE(root);
    CArcFolder* deepest = arctest::WriteDeepestTree(*root);
    ASSERT_NE(nullptr, deepest);
    const std::string one = m_base + "/one";
    std::filesystem::create_directory(one);
    ASSERT_EQ(AR_TOO_DEEP, deepest->AddFolder(one.c_str()));
    const std::string reason = ReasonText(root->GetLastFailure());
    EXPECT_NE(std::string::npos, reason.find("1024 levels")) << reason;
    EXPECT_NE(std::string::npos, reason.find(Quoted(one))) << reason;
    EXPECT_EQ(std::string::npos, reason.find("too long")) << reason;
}

// An archive that another program removed is gone, not a file that could not be renamed.
TEST_F(CliEngineReasons, AnArchiveRemovedMeanwhileIsGone) {
    ArcRootPtr root = arctest::NewRoot(m_arc);
    ASSERT_TRUE(root);
    const std::string source = m_base + "/f";
    testutil::WriteAll(source, RandomBytes(10, 1));
    ASSERT_EQ(AR_OK, root->AddFile(source.c_str()));
    std::filesystem::remove(m_arc);
    testutil::WriteAll(m_base + "/g", RandomBytes(10, 2));
    ASSERT_EQ(AR_CHANGED, root->AddFile((m_base + "/g").c_str()));
    const std::string reason = ReasonText(root->GetLastFailure());
    EXPECT_NE(std::string::npos, reason.find("gone")) << reason;
    EXPECT_EQ(std::string::npos, reason.find("renam")) << reason;
}

TEST(CliShownText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "notes/todo.txt", "notes/todo.txt"},
        {"letters beyond ASCII", "caf\xc3\xa9 \xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x81",
         "caf\xc3\xa9 \xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x81"},
        {"C0 controls", std::string("a\nb\x1b[2J\tc\0d", 11), "a\\x0ab\\x1b[2J\\x09c\\x00d"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"first C1 control, U+0080", "a\xc2\x80", "a\\u0080"},
        {"CSI, U+009B",
         "\xc2\x9b"
         "31m",
         "\\u009b31m"},
        {"last C1 control, U+009F", "\xc2\x9fz", "\\u009fz"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        {"left-to-right embedding, U+202A", "\xe2\x80\xaa", "\\u202a"},
        {"right-to-left override, U+202E", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
        {"U+2029 and U+202F are left alone", "\xe2\x80\xa9\xe2\x80\xaf",
         "\xe2\x80\xa9\xe2\x80\xaf"},
        {"left-to-right isolate, U+2066", "\xe2\x81\xa6x", "\\u2066x"},
        {"pop directional isolate, U+2069", "\xe2\x81\xa9", "\\u2069"},
        {"U+2065 and U+206A are left alone", "\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x81\xa5\xe2\x81\xaa"},
        {"a lone C1 byte",
         "a\x9b"
         "1m",
         "a\\x9b1m"},
        {"Latin-1 text", "caf\xe9", "caf\\xe9"},
        {"a sequence cut short at the end", "x\xe2\x80", "x\\xe2\\x80"},
        {"an overlong form of '/'", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong form of U+202E", "\xf0\x82\x80\xae", "\\xf0\\x82\\x80\\xae"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, ShownText(c.text)) << c.what;
}

TEST(CliShownText, QuotedWrapsTheShownText) {
    EXPECT_EQ("'a\\u202eb'", Quoted("a\xe2\x80\xae"
                                    "b"));
}

} // namespace

namespace {

// Sentences that once said the wrong thing or said it twice: each case with a text it must
// hold and one it must not.
TEST(CliReasonText, SentencesSayWhatHappened) {
    struct Case {
        ArFailure failure;
        const char* holds;
        const char* lacks;
    };
    const std::string longName = "/x/" + std::string(300, 'n');
    const Case cases[] = {
        {{AR_PATH_TOO_LONG, ENAMETOOLONG, longName, ArStep::WriteTarget},
         "would be longer than the system allows",
         "File name too long would"},
        {{AR_NOT_REGULAR, ENOTDIR, "/x/out/d", ArStep::MakeFolder},
         "a file stands at '/x/out/d' where a folder goes",
         "link or a special file"},
        {{AR_NOT_REGULAR, ELOOP, "/x/out/d", ArStep::MakeFolder},
         "is a link or a special file",
         "a file stands"},
        {{AR_NOT_WRITABLE, EROFS, "/x/a.tzr", ArStep::CheckStamp},
         "read-only file system",
         "see its permissions"},
        {{AR_NOT_WRITABLE, EACCES, "/x/a.tzr", ArStep::CheckStamp},
         "see its permissions",
         "read-only"},
        {{AR_NOT_WRITABLE, EPERM, "/x/a.tzr", ArStep::CheckStamp},
         "sticky bit",
         "see its permissions"},
        {{AR_WRITE, EISDIR, "", ArStep::WriteTarget},
         "a folder stands where the file would go",
         "stands at where"},
        {{AR_WRITE, EISDIR, "/x/out/f", ArStep::WriteTarget},
         "a folder stands at '/x/out/f', where the file would go",
         "stands at where"},
        {{AR_SYNC, EIO, "/x", ArStep::SyncFolder},
         "the archive's folder '/x'",
         "the new version '/x'"},
        {{AR_SYNC, EIO, "/x/a.tzr.AbCdEf", ArStep::SyncTemp},
         "the new version '/x/a.tzr.AbCdEf'",
         "folder"},
        {{AR_APPEARED, EEXIST, "/x/a.tzr", ArStep::Rename},
         "a file appeared at '/x/a.tzr'",
         "unknown"},
        {{AR_SWAPPED, 0, "/x/a.tzr.AbCdEf", ArStep::Rename}, "was not moved into place", "unknown"},
        // The backup a change made, to be removed, is gone or was replaced meanwhile: the path
        // recorded is the archive's, which is no backup.
        // A cost given for a new key slot is told with the bounds; a header's is the file's.
        {{AR_KDF_LIMITS, 0, "", ArStep::None}, "1 to 16 passes", "its key-derivation"},
        {{AR_KDF_LIMITS, 0, "/x/a.tzr", ArStep::ReadHeader}, "its key-derivation", "passes"},
        {{AR_NO_BACKUP, 0, "/x/a.tzr", ArStep::Remove},
         "another file stands at its name now",
         "the backup '/x/a.tzr'"},
    };
    for (const Case& c : cases) {
        const std::string text = ReasonText(c.failure);
        SCOPED_TRACE(text);
        EXPECT_NE(std::string::npos, text.find(c.holds));
        EXPECT_EQ(std::string::npos, text.find(c.lacks));
    }
}

// The end of a failed change's message says what the archive holds, once.
TEST(CliReasonText, AFailedChangeSaysWhatTheArchiveHolds) {
    ArcRootPtr root(CreateArchive("state.tzr", "secret-1", CIPHER_AES128));
    ASSERT_TRUE(root);
    root->SetLastOutcome(ArcVersionLeft::Unchanged);
    EXPECT_EQ("; nothing was added", StateAfterFailure(*root, "nothing was added"));
    root->SetLastOutcome(ArcVersionLeft::Changed);
    EXPECT_NE(std::string::npos,
              StateAfterFailure(*root, "nothing was added").find("the change is in"));
    root->SetLastOutcome(ArcVersionLeft::Unknown);
    EXPECT_NE(std::string::npos,
              StateAfterFailure(*root, "nothing was added").find("run `tessor test`"));
    // A stop on request says "nothing was changed" itself.
    testutil::TempDir dir;
    testutil::WriteAll(dir / "f", RandomBytes(100, 1));
    ArcRootPtr stopped(CreateArchive((dir / "s.tzr").c_str(), "secret-1", CIPHER_AES128));
    ASSERT_TRUE(stopped);
    struct CStop final : CArcObserver {
        bool OnProgress(std::int64_t, std::int64_t) override { return false; }
    } stop;
    stopped->SetObserver(&stop);
    ASSERT_EQ(AR_CANCELLED, stopped->AddFile((dir / "f").c_str()));
    EXPECT_EQ("", StateAfterFailure(*stopped, "nothing was added"));
    const std::string text =
        ReasonText(stopped->GetLastFailure()) + StateAfterFailure(*stopped, "nothing was added");
    EXPECT_EQ("stopped on request; nothing was changed", text);
}

} // namespace
