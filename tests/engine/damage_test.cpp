// Archives whose records are valid one by one but not together: contents shared by several
// entries, two entries of one name, and fields a rewrite must compute afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

class CFailures final : public CArcObserver {
public:
    void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
        failed.emplace_back(diskPath, failure.nCode);
    }
    std::vector<std::pair<std::string, int>> failed;
};

// Writes root's tree at its path with the contents laid out as Layout does, then moved by
// move (which may point several entries at one content); the file holds the contents in
// contents at their entries' final offsets.
void WriteMoved(CArcRoot& root, const std::function<void()>& move, const arctest::Contents& data) {
    (void)arctest::Layout(root);
    move();
    std::unique_ptr<CCipherStream> stream = arctest::OpenStream(root, OPEN_WRITE);
    ASSERT_TRUE(stream);
    ASSERT_EQ(AR_OK, arctest::Format1(root).WriteMetadata(root, *stream));
    for (const auto& [file, bytes] : data)
        ASSERT_EQ(AR_OK, arctest::WriteContentCalls(*stream, file->GetOffset(), bytes));
    ASSERT_EQ(AR_OK, stream->Close());
}

// Two entries whose contents share bytes: found at opening; extraction, check-out and every
// rewrite refuse the archive as damaged, naming the entries, before anything is written; a
// reader told to read damaged archives (as the test command does) still can.
TEST(DamageTest, OverlappingContentsAreRefusedBeforeAnythingIsWritten) {
    const TempDir dir;
    const std::string arc = dir / "a.tzr";
    {
        ArcRootPtr root = arctest::NewRoot(arc);
        CArcFile* x = arctest::AddFileEntry(*root, "x", 4000);
        CArcFolder* f = arctest::AddFolderEntry(*root, "F");
        CArcFile* y = arctest::AddFileEntry(*f, "y", 3000);
        WriteMoved(*root,
                   [&] {
                       // y (laid out before x, as F's content) now starts inside x.
                       y->SetOffset(x->GetOffset() + 500);
                       f->SetLayoutWords(f->GetOffsetWord(), 0);
                       root->SetLayoutWords(root->GetOffsetWord(), root->GetSizeWord() - 3000);
                   },
                   {{x, RandomBytes(4000, 1)}});
    }
    ArcRootPtr root = arctest::Open(arc);
    ASSERT_TRUE(root);
    EXPECT_EQ("the contents of \"x\" and \"F/y\" overlap", root->GetContentDamage());
    const std::string out = dir / "out";
    fs::create_directories(out);
    WriteAll(dir / "new", RandomBytes(10, 2));
    const Bytes before = ReadAll(arc);
    struct Case {
        const char* what;
        std::function<int()> run;
    } cases[] = {
        {"Extract", [&] { return root->FindFile("x")->Extract(out.c_str()); }},
        {"ExtractAll", [&] { return root->ExtractAll(out.c_str()); }},
        {"CheckOut", [&] { return root->FindFile("x")->CheckOut(out.c_str()); }},
        {"AddFile", [&] { return root->AddFile((dir / "new").c_str()); }},
        {"DeleteFile", [&] { return root->DeleteFile("x"); }},
    };
    CFailures seen;
    root->SetObserver(&seen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rc = c.run();
        if (rc == AR_OK) {
            // ExtractAll reports each entry and returns AR_OK.
            ASSERT_FALSE(seen.failed.empty());
            for (const auto& [path, code] : seen.failed)
                EXPECT_EQ(AR_DAMAGED, code) << path;
            seen.failed.clear();
        } else {
            EXPECT_EQ(AR_DAMAGED, rc);
            EXPECT_EQ(AR_DAMAGED, root->GetLastFailure().nCode);
            EXPECT_EQ(root->GetContentDamage(), root->GetLastFailure().strDetail);
        }
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(before, ReadAll(arc));
        EXPECT_FALSE(fs::exists(arc + ".bak"));
    }
    CArcReader reader(root.get(), true);
    int rc = AR_OK;
    EXPECT_NE(nullptr, reader.Get(rc));
    EXPECT_EQ(AR_OK, rc);
}

// Contents that share bytes while they still come in the order of the layout (the second
// starts inside the first, or both start at once and one ends first) are found as well, named
// in that order.
TEST(DamageTest, OverlapsInTheOrderOfTheLayoutAreFound) {
    struct Case {
        std::int64_t shift; // of b's start from a's
        std::int64_t size;  // of b
        const char* damage;
    } const cases[] = {
        {500, 3000, "the contents of \"a\" and \"b\" overlap"},
        {0, 4000, "the contents of \"a\" and \"b\" overlap"},
        {3999, 1, "the contents of \"a\" and \"b\" overlap"},
        {4000, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        const TempDir dir;
        const std::string arc = dir / "a.tzr";
        {
            ArcRootPtr root = arctest::NewRoot(arc);
            CArcFile* a = arctest::AddFileEntry(*root, "a", 4000);
            CArcFile* b = arctest::AddFileEntry(*root, "b", c.size);
            WriteMoved(
                *root, [&] { b->SetOffset(a->GetOffset() + c.shift); },
                {{a, RandomBytes(4000, 1)}, {b, RandomBytes(static_cast<std::size_t>(c.size), 2)}});
        }
        ArcRootPtr root = arctest::Open(arc);
        ASSERT_TRUE(root);
        EXPECT_EQ(c.damage, root->GetContentDamage());
    }
}

// Two entries of one name in one folder: extraction writes the first (the one reading by name
// finds) and reports the second instead of writing over it.
TEST(DamageTest, ExtractionReportsASecondEntryOfOneName) {
    const TempDir dir;
    const std::string arc = dir / "a.tzr";
    {
        ArcRootPtr root = arctest::NewRoot(arc);
        CArcFile* first = arctest::AddFileEntry(*root, "d", 100);
        CArcFile* second = arctest::AddFileEntry(*root, "d", 200);
        ASSERT_EQ(AR_OK, arctest::WriteArchive(
                             *root, {{first, RandomBytes(100, 1)}, {second, RandomBytes(200, 2)}}));
    }
    ArcRootPtr root = arctest::Open(arc);
    ASSERT_TRUE(root);
    CFailures seen;
    root->SetObserver(&seen);
    const std::string out = dir / "out";
    fs::create_directories(out);
    EXPECT_EQ(AR_OK, root->ExtractAll(out.c_str()));
    EXPECT_EQ(RandomBytes(100, 1), ReadAll(out + "/d"));
    ASSERT_EQ(1u, seen.failed.size());
    EXPECT_EQ(out + "/d", seen.failed[0].first);
    EXPECT_EQ(AR_NAME_TAKEN, seen.failed[0].second);
}

// A folder record read with an offset other than 0 is written with 0: a rewrite writes the
// fields it computes, never what it read.
TEST(DamageTest, ARewriteWritesAFolderOffsetOfZero) {
    const TempDir dir;
    const std::string arc = dir / "a.tzr";
    fs::create_directories(dir / "F");
    WriteAll(dir / "F/x", RandomBytes(50, 1));
    WriteAll(dir / "new", RandomBytes(60, 2));
    {
        ArcRootPtr root = arctest::NewRoot(arc);
        ASSERT_EQ(AR_OK, root->AddFolder((dir / "F").c_str()));
    }
    ArcRootPtr root = arctest::Open(arc);
    ASSERT_TRUE(root);
    CArcFolder* folder = root->FindFolder("F");
    folder->SetLayoutWords(77, folder->GetSizeWord()); // as read from a damaged record
    ASSERT_EQ(AR_OK, root->AddFile((dir / "new").c_str()));
    ArcRootPtr reread = arctest::Open(arc);
    ASSERT_TRUE(reread);
    EXPECT_EQ(0, reread->FindFolder("F")->GetOffset());
}

} // namespace
