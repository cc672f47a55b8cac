// Check-in of single entries and of nodes: the copies written into the archive, later contents
// moved, refusals before any rewrite, and every failure rolled back to the file and tree before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "stream/FaultInjector.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using arctest::Marks;
using testutil::ReadAll;
using testutil::TempDir;

// Contents laid out in this order: A/B/b1 (300), A/a1 (10), r1 (10), r2 (5000).
class CheckInTest : public ::testing::Test {
protected:
    void SetUp() override { Build(); }

    // A fresh archive, no backup and an empty folder for the copies.
    void Build() {
        root.reset();
        fs::remove_all(tmp);
        fs::remove(arcPath);
        fs::remove(backupPath);
        ASSERT_EQ(0, ::mkdir(tmp.c_str(), 0700));
        arctest::ArchiveBuilder builder(arcPath);
        CArcFolder* a = builder.Folder("A");
        CArcFolder* b = builder.Folder("B", a);
        builder.File("b1", 300, 1, b);
        builder.File("a1", 10, 2, a);
        builder.File("r1", 10, 3);
        builder.File("r2", 5000, 4);
        ASSERT_EQ(AR_OK, builder.Write());
        root = arctest::Open(arcPath);
        ASSERT_TRUE(root);
    }

    CArcFolder* A() { return root->FindFolder("A"); }
    CArcItem* A1() { return A()->FindFile("a1"); }
    CArcItem* B1() { return A()->FindFolder("B")->FindFile("b1"); }
    CArcItem* R1() { return root->FindFile("r1"); }
    CArcItem* R2() { return root->FindFile("r2"); }

    Bytes Content(const CArcItem* file) {
        auto data = arctest::ReadContent(*root, *file);
        EXPECT_TRUE(data);
        return data.value_or(Bytes{});
    }

    // The file on disk and the tree in memory tell the same story.
    void ExpectTreeMatchesFile() {
        ArcRootPtr reopened = arctest::Open(arcPath);
        ASSERT_TRUE(reopened);
        EXPECT_TRUE(arctest::TreesEqual(*root, *reopened));
    }

    TempDir dir;
    std::string arcPath = dir / "a.tzr";
    std::string backupPath = arcPath + ".bak";
    std::string tmp = dir / "tmp";
    ArcRootPtr root;
};

TEST_F(CheckInTest, NothingCheckedOutChangesNoFile) {
    testutil::WriteText(backupPath, "an older version");
    const Bytes archive = ReadAll(arcPath);
    const Bytes backup = ReadAll(backupPath);

    EXPECT_EQ(AR_NOT_CHECKED_OUT, A1()->CheckIn());
    EXPECT_EQ(AR_NOT_CHECKED_OUT, root->CheckInAll(true));
    EXPECT_EQ(AR_NOT_CHECKED_OUT, A()->CheckInAll(false));
    EXPECT_EQ(archive, ReadAll(arcPath));
    EXPECT_EQ(backup, ReadAll(backupPath));
}

TEST_F(CheckInTest, AGrownCopyMovesEveryLaterContent) {
    const Bytes before = ReadAll(arcPath);
    const std::int32_t b1Offset = B1()->GetOffset();
    const std::int32_t a1Offset = A1()->GetOffset();
    const std::int32_t r1Offset = R1()->GetOffset();
    const std::int32_t r2Offset = R2()->GetOffset();
    ASSERT_EQ(AR_OK, A1()->CheckOut(tmp.c_str()));
    const std::string copy = A1()->GetCheckOutPath();
    const Bytes grown = testutil::RandomBytes(20000, 50);
    testutil::WriteAll(copy, grown);

    ASSERT_EQ(AR_OK, A1()->CheckIn());
    EXPECT_EQ(20000, A1()->GetSize());
    EXPECT_EQ(b1Offset, B1()->GetOffset());
    EXPECT_EQ(a1Offset, A1()->GetOffset());
    EXPECT_EQ(r1Offset + 19990, R1()->GetOffset());
    EXPECT_EQ(r2Offset + 19990, R2()->GetOffset());
    EXPECT_EQ(grown, Content(A1()));
    EXPECT_EQ(testutil::RandomBytes(300, 1), Content(B1()));
    EXPECT_EQ(testutil::RandomBytes(10, 3), Content(R1()));
    EXPECT_EQ(testutil::RandomBytes(5000, 4), Content(R2()));
    EXPECT_EQ(before, ReadAll(backupPath));
    ExpectTreeMatchesFile();

    // The copy stays, unmarked: undoing the check-out now leaves it alone.
    EXPECT_FALSE(A1()->IsCheckedOut());
    EXPECT_EQ(copy, A1()->GetCheckOutPath());
    EXPECT_EQ(AR_OK, A1()->UndoCheckOut());
    EXPECT_EQ(grown, ReadAll(copy));
}

TEST_F(CheckInTest, ASameSizeEditIsWritten) {
    ASSERT_EQ(AR_OK, R1()->CheckOut(tmp.c_str()));
    const Bytes edit = testutil::RandomBytes(10, 60);
    testutil::WriteAll(R1()->GetCheckOutPath(), edit);

    ASSERT_EQ(AR_OK, R1()->CheckIn());
    EXPECT_EQ(edit, Content(R1()));
    EXPECT_EQ(testutil::RandomBytes(5000, 4), Content(R2()));
    ExpectTreeMatchesFile();
}

TEST_F(CheckInTest, CheckInAllWritesTheCopiesBelowTheNode) {
    struct Case {
        bool fromRoot;
        bool recurse;
        std::map<std::string, bool> marksAfter;
    };
    const std::vector<Case> cases = {
        {true, true, {{"A/B/b1", false}, {"A/a1", false}, {"r1", false}, {"r2", false}}},
        {false, true, {{"A/B/b1", false}, {"A/a1", false}, {"r1", false}, {"r2", true}}},
        {false, false, {{"A/B/b1", true}, {"A/a1", false}, {"r1", false}, {"r2", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fromRoot ? "root" : "A") + (c.recurse ? " recurse" : ""));
        Build();
        ASSERT_EQ(AR_OK, B1()->CheckOut(tmp.c_str()));
        ASSERT_EQ(AR_OK, A1()->CheckOut(tmp.c_str()));
        ASSERT_EQ(AR_OK, R2()->CheckOut(tmp.c_str()));
        const std::map<std::string, Bytes> edits = {{"A/B/b1", testutil::RandomBytes(7, 70)},
                                                    {"A/a1", testutil::RandomBytes(9000, 71)},
                                                    {"r2", testutil::RandomBytes(5000, 72)}};
        testutil::WriteAll(tmp + "/b1", edits.at("A/B/b1"));
        testutil::WriteAll(tmp + "/a1", edits.at("A/a1"));
        testutil::WriteAll(tmp + "/r2", edits.at("r2"));
        const Bytes before = ReadAll(arcPath);

        CArcNode* node = c.fromRoot ? static_cast<CArcNode*>(root.get()) : A();
        ASSERT_EQ(AR_OK, node->CheckInAll(c.recurse));
        EXPECT_EQ(c.marksAfter, Marks(*root));
        // One rewrite for all of them.
        EXPECT_EQ(before, ReadAll(backupPath));
        const std::map<std::string, Bytes> originals = {{"A/B/b1", testutil::RandomBytes(300, 1)},
                                                        {"A/a1", testutil::RandomBytes(10, 2)},
                                                        {"r2", testutil::RandomBytes(5000, 4)}};
        const std::map<std::string, const CArcItem*> entries = {
            {"A/B/b1", B1()}, {"A/a1", A1()}, {"r2", R2()}};
        for (const auto& [path, entry] : entries) {
            const bool written = !c.marksAfter.at(path);
            EXPECT_EQ(written ? edits.at(path) : originals.at(path), Content(entry)) << path;
        }
        EXPECT_EQ(testutil::RandomBytes(10, 3), Content(R1()));
        ExpectTreeMatchesFile();
    }
}

// The guard looks at every depth, the passes only at the node's own entries without recursion.
TEST_F(CheckInTest, CheckInAllWithoutRecursionOverDeeperCopiesRewritesUnchanged) {
    ASSERT_EQ(AR_OK, B1()->CheckOut(tmp.c_str()));
    testutil::WriteAll(tmp + "/b1", testutil::RandomBytes(40, 80));
    const Bytes before = ReadAll(arcPath);
    CArcRoot treeBefore(*root);

    ASSERT_EQ(AR_OK, A()->CheckInAll(false));
    EXPECT_EQ(before, ReadAll(backupPath));
    EXPECT_TRUE(arctest::TreesEqual(treeBefore, *root));
    EXPECT_TRUE(B1()->IsCheckedOut());
    EXPECT_EQ(testutil::RandomBytes(300, 1), Content(B1()));
    ExpectTreeMatchesFile();
}

// A copy that cannot be checked in stops the call before any file is touched.
TEST_F(CheckInTest, AnUnreadableCopyIsRefusedBeforeAnyRewrite) {
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> spoil; // false: cannot be set up here
        int code;
    };
    const std::vector<Case> cases = {
        {"gone", [](const std::string& p) { return fs::remove(p); }, AR_COPY_MISSING},
        {"a folder now",
         [](const std::string& p) { return fs::remove(p) && ::mkdir(p.c_str(), 0700) == 0; },
         AR_COPY_MISSING},
        {"2 GiB", [](const std::string& p) { return ::truncate(p.c_str(), 1LL << 31) == 0; },
         AR_TOO_LARGE},
        // Neither waited on nor followed.
        {"a pipe now",
         [](const std::string& p) { return fs::remove(p) && ::mkfifo(p.c_str(), 0600) == 0; },
         AR_NOT_REGULAR},
        {"a link now",
         [this](const std::string& p) {
             testutil::WriteText(dir / "elsewhere", "outside content");
             return fs::remove(p) && ::symlink((dir / "elsewhere").c_str(), p.c_str()) == 0;
         },
         AR_NOT_REGULAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build();
        testutil::WriteText(backupPath, "an older version");
        ASSERT_EQ(AR_OK, A1()->CheckOut(tmp.c_str()));
        ASSERT_EQ(AR_OK, R1()->CheckOut(tmp.c_str()));
        if (!c.spoil(A1()->GetCheckOutPath())) {
            ADD_FAILURE() << "could not prepare the copy";
            continue;
        }
        const Bytes archive = ReadAll(arcPath);
        const Bytes backup = ReadAll(backupPath);
        CArcRoot treeBefore(*root);

        EXPECT_EQ(c.code, A1()->CheckIn());
        EXPECT_EQ(c.code, root->CheckInAll(true));
        EXPECT_EQ(c.code, A()->CheckInAll(false));
        EXPECT_EQ(archive, ReadAll(arcPath));
        EXPECT_EQ(backup, ReadAll(backupPath));
        EXPECT_TRUE(arctest::TreesEqual(treeBefore, *root));
        EXPECT_TRUE(A1()->IsCheckedOut());
        EXPECT_TRUE(R1()->IsCheckedOut());
        fs::remove_all(A1()->GetCheckOutPath());
    }
}

// Every raw call of a check-in, failed in turn: each time the archive file, the tree and the
// marks are as before, until the retry that meets no failure goes through.
TEST_F(CheckInTest, AFailureAnywhereRestoresTheFileAndTheTree) {
    struct Case {
        const char* what;
        std::function<int(CArcRoot&)> checkIn;
    };
    const std::vector<Case> cases = {
        {"CheckIn", [](CArcRoot& r) { return r.FindFolder("A")->FindFile("a1")->CheckIn(); }},
        {"CheckInAll", [](CArcRoot& r) { return r.CheckInAll(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build();
        // Two copies: a failure in the second write finds the first one's mark cleared.
        ASSERT_EQ(AR_OK, A1()->CheckOut(tmp.c_str()));
        ASSERT_EQ(AR_OK, R2()->CheckOut(tmp.c_str()));
        const Bytes a1Edit = testutil::RandomBytes(20000, 90);
        const Bytes r2Edit = testutil::RandomBytes(4000, 91);
        testutil::WriteAll(tmp + "/a1", a1Edit);
        testutil::WriteAll(tmp + "/r2", r2Edit);
        const Bytes archive = ReadAll(arcPath);
        const CArcRoot treeBefore(*root);
        const auto marksBefore = Marks(*root);

        int rc = AR_WRITE;
        long failures = 0;
        for (long n = 1; n < 1000 && rc != AR_OK; ++n) {
            fault::Arm(FaultKind::Any, n);
            rc = c.checkIn(*root);
            fault::Disarm();
            if (rc == AR_OK)
                break;
            ++failures;
            SCOPED_TRACE("failing raw call " + std::to_string(n));
            ASSERT_EQ(archive, ReadAll(arcPath));
            ASSERT_TRUE(arctest::TreesEqual(treeBefore, *root));
            ASSERT_EQ(marksBefore, Marks(*root));
            ASSERT_EQ(a1Edit, ReadAll(tmp + "/a1"));
        }
        ASSERT_EQ(AR_OK, rc);
        EXPECT_GT(failures, 5);
        EXPECT_EQ(a1Edit, Content(A1()));
        EXPECT_EQ(20000, A1()->GetSize());
        EXPECT_FALSE(A1()->IsCheckedOut());
        EXPECT_EQ(testutil::RandomBytes(300, 1), Content(B1()));
        EXPECT_EQ(testutil::RandomBytes(10, 3), Content(R1()));
        ExpectTreeMatchesFile();
    }
}

} // namespace
