// Check-out and its undo: flat copies, marks, the undo of a failed CheckOutAll, copies that
// meet (never overwriting a live copy's edits), hostile names, and state across reopening.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using arctest::DiskTree;
using arctest::Marks;
using testutil::ReadAll;
using testutil::TempDir;

// Root: r.txt and folders Docs (d.txt, Sub with s.txt) and Misc (m.txt).
class CheckOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ::mkdir(tmp.c_str(), 0700));
        arctest::ArchiveBuilder builder(arcPath);
        CArcFolder* docs = builder.Folder("Docs");
        CArcFolder* sub = builder.Folder("Sub", docs);
        CArcFolder* misc = builder.Folder("Misc");
        builder.File("r.txt", 10, 1);
        builder.File("d.txt", 100, 2, docs);
        builder.File("s.txt", 9000, 3, sub);
        builder.File("m.txt", 20, 4, misc);
        ASSERT_EQ(AR_OK, builder.Write());
        root = arctest::Open(arcPath);
        ASSERT_TRUE(root);
    }

    CArcFolder* Docs() { return root->FindFolder("Docs"); }
    CArcItem* R() { return root->FindFile("r.txt"); }
    CArcItem* D() { return Docs()->FindFile("d.txt"); }
    CArcItem* S() { return Docs()->FindFolder("Sub")->FindFile("s.txt"); }

    TempDir dir;
    std::string arcPath = dir / "a.tzr";
    std::string tmp = dir / "tmp";
    ArcRootPtr root;
};

TEST_F(CheckOutTest, CheckOutWritesTheCopyAndMarksTheEntry) {
    ASSERT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    EXPECT_TRUE(D()->IsCheckedOut());
    EXPECT_EQ(tmp + "/d.txt", D()->GetCheckOutPath());
    EXPECT_EQ(testutil::RandomBytes(100, 2), ReadAll(tmp + "/d.txt"));
    EXPECT_TRUE(Docs()->IsCheckedOut());
    EXPECT_TRUE(root->IsCheckedOut());
    EXPECT_FALSE(root->FindFolder("Misc")->IsCheckedOut());
    EXPECT_EQ(AR_CHECKED_OUT, root->Close(false));
}

TEST_F(CheckOutTest, CheckOutAllWritesFlatCopies) {
    const std::map<std::string, Bytes> contents = {{"r.txt", testutil::RandomBytes(10, 1)},
                                                   {"d.txt", testutil::RandomBytes(100, 2)},
                                                   {"s.txt", testutil::RandomBytes(9000, 3)},
                                                   {"m.txt", testutil::RandomBytes(20, 4)}};
    struct Case {
        const char* node; // "" for the root
        bool recurse;
        std::vector<std::string> copies;
    };
    const std::vector<Case> cases = {
        {"", true, {"d.txt", "m.txt", "r.txt", "s.txt"}},
        {"", false, {"r.txt"}},
        {"Docs", true, {"d.txt", "s.txt"}},
        {"Docs", false, {"d.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("node '") + c.node + "' recurse " + (c.recurse ? "on" : "off"));
        CArcNode* node =
            c.node[0] == '\0' ? static_cast<CArcNode*>(root.get()) : root->FindFolder(c.node);
        ASSERT_EQ(AR_OK, node->CheckOutAll(tmp.c_str(), c.recurse));
        // Files only, side by side in the one folder.
        std::map<std::string, std::optional<Bytes>> expected;
        for (const std::string& name : c.copies)
            expected[name] = contents.at(name);
        EXPECT_EQ(expected, DiskTree(tmp));
        std::size_t marked = 0;
        for (const auto& [path, mark] : Marks(*root))
            marked += mark ? 1 : 0;
        EXPECT_EQ(c.copies.size(), marked);

        EXPECT_EQ(AR_OK, root->UndoCheckOutAll(true));
        EXPECT_TRUE(DiskTree(tmp).empty());
        EXPECT_FALSE(root->IsCheckedOut());
    }
}

TEST_F(CheckOutTest, CheckOutAllToAMissingFolderMarksNothing) {
    const std::string missing = dir / "missing";
    EXPECT_EQ(AR_NO_FOLDER, root->CheckOutAll(missing.c_str(), true));
    EXPECT_EQ(AR_NO_FOLDER, Docs()->CheckOutAll(missing.c_str(), true));
    EXPECT_FALSE(root->IsCheckedOut());
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CheckOutTest, UndoCheckOut) {
    // Not checked out: nothing happens, a file at its copy path stays.
    testutil::WriteText(tmp + "/r.txt", "user's own");
    EXPECT_EQ(AR_OK, R()->UndoCheckOut());
    EXPECT_TRUE(fs::exists(tmp + "/r.txt"));

    // Checked out: the copy goes, the mark too; the path text stays.
    ASSERT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    EXPECT_EQ(AR_OK, D()->UndoCheckOut());
    EXPECT_FALSE(D()->IsCheckedOut());
    EXPECT_FALSE(fs::exists(tmp + "/d.txt"));
    EXPECT_EQ(tmp + "/d.txt", D()->GetCheckOutPath());
    // A copy that is gone already changes nothing.
    ASSERT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    ASSERT_TRUE(fs::remove(tmp + "/d.txt"));
    EXPECT_EQ(AR_OK, D()->UndoCheckOut());
    EXPECT_FALSE(D()->IsCheckedOut());

    // Without recursion only the node's own entries.
    ASSERT_EQ(AR_OK, root->CheckOutAll(tmp.c_str(), true));
    EXPECT_EQ(AR_OK, Docs()->UndoCheckOutAll(false));
    EXPECT_EQ((std::map<std::string, bool>{{"Docs/Sub/s.txt", true},
                                           {"Docs/d.txt", false},
                                           {"Misc/m.txt", true},
                                           {"r.txt", true}}),
              Marks(*root));
    EXPECT_FALSE(fs::exists(tmp + "/d.txt"));
    EXPECT_TRUE(fs::exists(tmp + "/s.txt"));
}

// A check-out that fails in the middle undoes what the call had checked out before it.
TEST_F(CheckOutTest, AFailedCheckOutAllUndoesItsCopies) {
    // Folders go first: a block at r.txt fails after every folder, one at m.txt after Docs.
    for (const char* blocked : {"r.txt", "m.txt"}) {
        SCOPED_TRACE(blocked);
        const std::string blocker = tmp + "/" + blocked;
        ASSERT_EQ(0, ::mkdir(blocker.c_str(), 0700));
        EXPECT_EQ(AR_WRITE, root->CheckOutAll(tmp.c_str(), true));
        EXPECT_FALSE(root->IsCheckedOut());
        EXPECT_EQ((std::map<std::string, std::optional<Bytes>>{{blocked, std::nullopt}}),
                  DiskTree(tmp));
        ASSERT_EQ(0, ::rmdir(blocker.c_str()));
    }
    // A failed single check-out leaves the entry as it was.
    ASSERT_EQ(0, ::mkdir((tmp + "/d.txt").c_str(), 0700));
    EXPECT_EQ(AR_WRITE, D()->CheckOut(tmp.c_str()));
    EXPECT_FALSE(D()->IsCheckedOut());
}

// Two entries of one name checked out together would share one copy path.
TEST_F(CheckOutTest, CopiesOfTheSameNameAreRefused) {
    arctest::ArchiveBuilder builder(dir / "twins.tzr");
    builder.File("same.txt", 10, 1, builder.Folder("A"));
    builder.File("same.txt", 20, 2, builder.Folder("B"));
    ASSERT_EQ(AR_OK, builder.Write());
    ArcRootPtr twins = arctest::Open(dir / "twins.tzr");
    ASSERT_TRUE(twins);
    CArcItem* a = twins->FindFolder("A")->FindFile("same.txt");
    CArcItem* b = twins->FindFolder("B")->FindFile("same.txt");

    EXPECT_EQ(AR_COPY_CONFLICT, twins->CheckOutAll(tmp.c_str(), true));
    EXPECT_FALSE(twins->IsCheckedOut());
    EXPECT_TRUE(DiskTree(tmp).empty());

    // The first one's edits are never overwritten by the other.
    ASSERT_EQ(AR_OK, a->CheckOut(tmp.c_str()));
    testutil::WriteText(tmp + "/same.txt", "edited");
    EXPECT_EQ(AR_COPY_CONFLICT, b->CheckOut(tmp.c_str()));
    EXPECT_FALSE(b->IsCheckedOut());
    EXPECT_TRUE(a->IsCheckedOut());
    EXPECT_EQ((Bytes{'e', 'd', 'i', 't', 'e', 'd'}), ReadAll(tmp + "/same.txt"));
}

TEST_F(CheckOutTest, ASecondCheckOutRefreshesOnlyAnUnchangedCopy) {
    const std::string copy = tmp + "/d.txt";
    ASSERT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    EXPECT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    EXPECT_TRUE(D()->IsCheckedOut());
    EXPECT_EQ(testutil::RandomBytes(100, 2), ReadAll(copy));

    // Edited (or replaced by an editor): refused, edits kept, still checked out.
    for (const Bytes& edit : {Bytes{'x'}, testutil::RandomBytes(100, 77)}) {
        const std::string saved = tmp + "/saved";
        testutil::WriteAll(saved, edit);
        ASSERT_EQ(0, std::rename(saved.c_str(), copy.c_str()));
        EXPECT_EQ(AR_COPY_CONFLICT, D()->CheckOut(tmp.c_str()));
        EXPECT_EQ(AR_COPY_CONFLICT, root->CheckOutAll(tmp.c_str(), true));
        EXPECT_EQ(edit, ReadAll(copy));
        EXPECT_TRUE(D()->IsCheckedOut());
    }

    // Gone: written anew.
    ASSERT_TRUE(fs::remove(copy));
    EXPECT_EQ(AR_OK, D()->CheckOut(tmp.c_str()));
    EXPECT_EQ(testutil::RandomBytes(100, 2), ReadAll(copy));
}

// Viewing extracts into the folder of the copies; a live copy there is never replaced.
TEST_F(CheckOutTest, ViewingNeverOverwritesALiveCopy) {
    ASSERT_EQ(AR_OK, R()->CheckOut(tmp.c_str()));
    testutil::WriteText(tmp + "/r.txt", "edited");
    const Bytes edited = {'e', 'd', 'i', 't', 'e', 'd'};

    EXPECT_EQ(AR_COPY_CONFLICT, R()->Extract(tmp.c_str()));
    // The same file under another spelling of its folder, or through a link to it.
    const std::string link = dir / "link";
    fs::create_directory_symlink(tmp, link);
    EXPECT_EQ(AR_COPY_CONFLICT, R()->Extract(link.c_str()));
    EXPECT_EQ(AR_COPY_CONFLICT, R()->Extract((tmp + "/.").c_str()));
    EXPECT_EQ(edited, ReadAll(tmp + "/r.txt"));

    // The whole archive into that folder: every other entry is written, the copy kept.
    struct Observer : CArcObserver {
        void OnEntryFailed(const char* path, int code) override { failed.emplace_back(path, code); }
        std::vector<std::pair<std::string, int>> failed;
    } observer;
    root->SetObserver(&observer);
    EXPECT_EQ(AR_OK, root->ExtractAll(tmp.c_str()));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{tmp + "/r.txt", AR_COPY_CONFLICT}}),
              observer.failed);
    EXPECT_EQ(edited, ReadAll(tmp + "/r.txt"));
    EXPECT_EQ(testutil::RandomBytes(20, 4), ReadAll(tmp + "/Misc/m.txt"));
    root->SetObserver(nullptr);

    // Elsewhere, or once the copy is no longer live, extraction goes ahead.
    const std::string view = dir / "view";
    ASSERT_EQ(0, ::mkdir(view.c_str(), 0700));
    EXPECT_EQ(AR_OK, R()->Extract(view.c_str()));
    EXPECT_EQ(AR_OK, R()->UndoCheckOut());
    EXPECT_EQ(AR_OK, R()->Extract(tmp.c_str()));
    EXPECT_EQ(testutil::RandomBytes(10, 1), ReadAll(tmp + "/r.txt"));
}

// A refresh of an unchanged copy that fails half-way leaves the whole copy as it was, still
// checked out, and no broken file beside it.
TEST_F(CheckOutTest, AFailedRefreshKeepsTheCopy) {
    ASSERT_EQ(AR_OK, S()->CheckOut(tmp.c_str()));
    ASSERT_EQ(0, ::truncate(arcPath.c_str(), S()->GetOffset() + 100));
    arctest::Restamp(*root);
    EXPECT_EQ(AR_READ, S()->CheckOut(tmp.c_str()));
    EXPECT_TRUE(S()->IsCheckedOut());
    EXPECT_EQ(
        (std::map<std::string, std::optional<Bytes>>{{"s.txt", testutil::RandomBytes(9000, 3)}}),
        DiskTree(tmp));
}

TEST_F(CheckOutTest, HostileNamesAreNeverCheckedOut) {
    arctest::ArchiveBuilder builder(dir / "hostile.tzr");
    builder.File("good", 10, 1);
    builder.File("..", 10, 2);
    builder.File("../up", 10, 3);
    builder.File("", 10, 4);
    ASSERT_EQ(AR_OK, builder.Write());
    ArcRootPtr hostile = arctest::Open(dir / "hostile.tzr");
    ASSERT_TRUE(hostile);
    const auto before = DiskTree(dir.path());

    for (std::uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(AR_UNSAFE_NAME, hostile->GetFile(i)->CheckOut(tmp.c_str()));
        EXPECT_FALSE(hostile->GetFile(i)->IsCheckedOut());
    }
    EXPECT_EQ(AR_UNSAFE_NAME, hostile->CheckOutAll(tmp.c_str(), true));
    EXPECT_FALSE(hostile->IsCheckedOut());
    EXPECT_EQ(before, DiskTree(dir.path()));
}

// Check-out state lives in memory only; the copies stay on disk.
TEST_F(CheckOutTest, ReopeningForgetsCheckOuts) {
    ASSERT_EQ(AR_OK, root->CheckOutAll(tmp.c_str(), true));
    root.reset();
    ArcRootPtr again = arctest::Open(arcPath);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->IsCheckedOut());
    EXPECT_EQ(AR_NOT_CHECKED_OUT, again->FindFile("r.txt")->CheckIn());
    EXPECT_EQ(AR_NOT_CHECKED_OUT, again->CheckInAll(true));
    EXPECT_EQ(4u, DiskTree(tmp).size());
}

} // namespace
