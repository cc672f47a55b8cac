// The archive tree in memory: lookups, index access, links, check-out queries, deep copies,
// closing and the root's cipher stream.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

using arctest::AddFileEntry;
using arctest::AddFolderEntry;

// root: folders X, Y, X; files a, A, a (the second "a" 7 bytes); X holds Z holds W holds f.
class TreeTest : public ::testing::Test {
protected:
    // The order of these calls fixes the indexes the tests use: folders X, Y, X become 0, 1, 2 and
    // files a, A, a become 0, 1, 2. The repeated names let a lookup show which of two equal
    // entries it picks.
    TreeTest() : m_root(arctest::NewRoot(m_dir / "t.tzr")) {
        m_x1 = AddFolderEntry(*m_root, "X");
        m_y = AddFolderEntry(*m_root, "Y");
        m_x2 = AddFolderEntry(*m_root, "X");
        m_a1 = AddFileEntry(*m_root, "a", 3);
        AddFileEntry(*m_root, "A", 4);
        m_a2 = AddFileEntry(*m_root, "a", 7);
        m_z = AddFolderEntry(*m_x1, "Z");
        m_w = AddFolderEntry(*m_z, "W");
        m_deep = AddFileEntry(*m_w, "f", 5);
    }

    // Declared before m_root because the constructor builds the root's path from it. Members are
    // also destroyed in reverse order, so the directory outlasts the tree.
    testutil::TempDir m_dir;
    ArcRootPtr m_root;
    // These pointers borrow nodes that the tree owns. They dangle once a Close succeeds, since
    // that deletes the whole tree.
    CArcFolder* m_x1;
    CArcFolder* m_y;
    CArcFolder* m_x2;
    CArcFolder* m_z;
    CArcFolder* m_w;
    CArcFile* m_a1;
    CArcFile* m_a2;
    CArcFile* m_deep;
};

TEST_F(TreeTest, LookupsMatchWholeNamesByteForByteAndTakeTheFirst) {
    EXPECT_EQ(m_x1, m_root->FindFolder("X"));
    EXPECT_EQ(m_a1, m_root->FindFile("a"));
    EXPECT_EQ(nullptr, m_root->FindFolder("x")) << "letter case counts";
    EXPECT_EQ(nullptr, m_root->FindFile("aa"));
    EXPECT_EQ(nullptr, m_root->FindFile(""));
    EXPECT_EQ(nullptr, m_root->FindFile("X")) << "folders are not files";
    EXPECT_EQ(nullptr, m_root->FindFolder("a"));
    EXPECT_EQ(m_z, m_x1->FindFolder("Z"));
    EXPECT_EQ(nullptr, m_x1->FindFolder("W")) << "only direct children";
    EXPECT_EQ(m_deep, m_w->FindFile("f"));
}

TEST_F(TreeTest, IndexAccessIsBoundedByTheCount) {
    EXPECT_EQ(3, m_root->GetFolderCount());
    EXPECT_EQ(3, m_root->GetFileCount());
    EXPECT_EQ(m_x2, m_root->GetFolder(2));
    EXPECT_EQ(m_a2, m_root->GetFile(2));
    // With three entries, 3 is the first index past the end. 0xFFFFFFFF is the telling one: read
    // as a signed 32-bit number it is -1, which a plain "index < count" test would let through.
    for (std::uint32_t index : {3u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(nullptr, m_root->GetFolder(index));
        EXPECT_EQ(nullptr, m_root->GetFile(index));
    }
    EXPECT_EQ(nullptr, m_y->GetFolder(0));
    EXPECT_EQ(nullptr, m_y->GetFile(0));
    EXPECT_EQ(0, m_y->GetFolderCount());
    EXPECT_EQ(m_deep, m_w->GetFile(0));
}

TEST_F(TreeTest, ParentsAndArchive) {
    EXPECT_EQ(nullptr, m_root->GetParent());
    EXPECT_EQ(m_root.get(), m_root->GetArchive());
    // GetParent gives the root for a top-level folder. GetParentFolder, used in the copy test
    // below, gives null for the same position.
    EXPECT_EQ(m_root.get(), m_x1->GetParent());
    EXPECT_EQ(m_x1, m_z->GetParent());
    EXPECT_EQ(m_z, m_w->GetParent());
    EXPECT_EQ(m_root.get(), m_w->GetArchive());
    EXPECT_EQ(m_root.get(), m_deep->GetRoot());
}

TEST_F(TreeTest, RootReportsNoSizeOrTimeAndItsPathAsName) {
    arctest::Layout(*m_root);
    // A size word above zero shows that the tree has been laid out and is not empty, so the zero
    // from GetSize is the root's own answer.
    EXPECT_GT(m_root->GetSizeWord(), 0);
    EXPECT_EQ(0, m_root->GetSize());
    EXPECT_EQ(0, m_root->GetTime());
    EXPECT_STREQ((m_dir / "t.tzr").c_str(), m_root->GetName());
    EXPECT_STREQ(m_root->GetPath(), m_root->GetName());
    // X holds only Z, Z only W, and W only the 5-byte f, so the 5 has to come up through three
    // levels.
    EXPECT_EQ(5, m_x1->GetSize()) << "a folder's size is what lies below it";
}

TEST_F(TreeTest, CheckedOutIsFoundAtAnyDepth) {
    EXPECT_FALSE(m_root->IsCheckedOut());
    EXPECT_FALSE(m_y->IsCheckedOut()) << "empty folder";
    m_deep->SetCheckedOut(true);
    EXPECT_TRUE(m_w->IsCheckedOut());
    EXPECT_TRUE(m_x1->IsCheckedOut());
    EXPECT_TRUE(m_root->IsCheckedOut());
    EXPECT_FALSE(m_x2->IsCheckedOut());
    // Moving the check-out from f to a file directly in the root shows that the answer follows the
    // current state: X turns false again while the root stays true.
    m_deep->SetCheckedOut(false);
    m_a2->SetCheckedOut(true);
    EXPECT_TRUE(m_root->IsCheckedOut());
    EXPECT_FALSE(m_x1->IsCheckedOut());
}

TEST_F(TreeTest, CopyIsATreeOfItsOwnWithIdsButNoCheckOut) {
    arctest::Layout(*m_root);
    arctest::Format1(*m_root).SetReserved({'R', 'E', 'S', 'E', 'R', 'V', 'E', 'D'});
    // Bytes after the terminator travel too.
    arctest::EditNameField(*m_x1, [](char* field) { std::memset(field + 2, 'q', 10); });
    // Values other than the defaults go in before the copy is made. The attribute word has its top
    // bit set, so it does not fit a positive signed 32-bit number.
    m_deep->SetTime(1234);
    m_deep->SetAttrib(0x80000021u);
    // This records a path as well as the checked-out state; the copy has to drop both, which the
    // walk below checks file by file.
    m_deep->MarkCheckedOut("/tmp/f", FileStamp{});

    CArcRoot copy(*m_root);
    EXPECT_TRUE(arctest::TreesEqual(*m_root, copy));
    EXPECT_EQ(0, std::memcmp(arctest::Format1(*m_root).Key(), arctest::Format1(copy).Key(), 16));
    EXPECT_STREQ(m_root->GetPath(), copy.GetPath());
    EXPECT_EQ(&m_root->Container(), &copy.Container()) << "a snapshot shares the container";

    // Holds the address of every folder and file in the source tree, as untyped pointers so that
    // both kinds fit in one set.
    std::set<const void*> sourceNodes;
    // A lambda cannot name itself, so it is handed itself as the first argument in order to
    // recurse. The generic node parameter lets the same code take the root and a folder.
    auto collect = [&](auto& self, const auto& node) -> void {
        for (const auto& f : node.Folders()) {
            sourceNodes.insert(f.get());
            self(self, *f);
        }
        for (const auto& f : node.Files())
            sourceNodes.insert(f.get());
    };
    // Has to run before the check below: against an empty set every count would be 0 and a shared
    // node would go unnoticed.
    collect(collect, *m_root);

    // Walks source and copy in step, pairing children by index, so it relies on both having the
    // same shape. The parent passed down is the copy's own folder, or null at the top level.
    auto check = [&](auto& self, const auto& source, const auto& node,
                     const CArcFolder* parent) -> void {
        for (std::size_t i = 0; i < node.Folders().size(); ++i) {
            const CArcFolder& f = *node.Folders()[i];
            EXPECT_EQ(0u, sourceNodes.count(&f));
            EXPECT_EQ(&copy, f.GetRoot());
            EXPECT_EQ(parent, f.GetParentFolder());
            // A copied entry keeps its id although its address differs, so an id can match an
            // entry in a snapshot with the one in the live tree.
            EXPECT_EQ(source.Folders()[i]->GetId(), f.GetId());
            self(self, *source.Folders()[i], f, &f);
        }
        for (std::size_t i = 0; i < node.Files().size(); ++i) {
            const CArcFile& f = *node.Files()[i];
            EXPECT_EQ(0u, sourceNodes.count(&f));
            EXPECT_EQ(&copy, f.GetRoot());
            EXPECT_EQ(source.Files()[i]->GetId(), f.GetId());
            EXPECT_FALSE(f.IsCheckedOut());
            EXPECT_STREQ("", f.GetCheckOutPath());
        }
    };
    check(check, *m_root, copy, nullptr);

    // Making the copy must leave the source's check-out in place.
    EXPECT_TRUE(m_deep->IsCheckedOut());
    EXPECT_FALSE(copy.IsCheckedOut());
}

TEST_F(TreeTest, NewEntriesGetDistinctIds) {
    // A set drops duplicates, so two equal ids would bring its size below 8. Both folders X and
    // both files a are in it, so ids cannot depend on the name alone.
    std::set<std::uint64_t> ids = {m_x1->GetId(), m_y->GetId(),  m_x2->GetId(), m_z->GetId(),
                                   m_w->GetId(),  m_a1->GetId(), m_a2->GetId(), m_deep->GetId()};
    EXPECT_EQ(8u, ids.size());
}

TEST_F(TreeTest, CloseRefusesWhileCheckedOutUnlessForced) {
    m_deep->SetCheckedOut(true);
    // A refused close deletes nothing, so m_root still owns the tree and its nodes may be used in
    // the lines that follow.
    EXPECT_EQ(AR_CHECKED_OUT, m_root->Close(false));
    EXPECT_EQ(AR_CHECKED_OUT, m_w->Close(false)) << "folders forward to their root";
    EXPECT_EQ(m_deep, m_w->FindFile("f")) << "still usable";
    // The forced close deletes the tree that m_w itself belongs to. The release after it keeps
    // m_root from deleting the same tree a second time.
    EXPECT_EQ(AR_OK, m_w->Close(true));
    (void)m_root.release(); // deleted by the forced close
}

TEST_F(TreeTest, CloseWithoutCheckOutDeletesTheTree) {
    EXPECT_EQ(AR_OK, m_z->Close(false));
    (void)m_root.release();
}

TEST_F(TreeTest, RestoreLayoutPutsBackEveryOffsetAndSize) {
    arctest::Layout(*m_root);
    const CArcRoot before(*m_root);
    // Growing this file and adding g makes the second layout give results that differ from the
    // snapshot. Afterwards g is taken out and the size set back to 3 by hand, so the tree has its
    // old entries again but still carries the newer layout.
    m_a1->SetSize(1000);
    AddFileEntry(*m_w, "g", 9);
    arctest::Layout(*m_root);
    (void)m_w->TakeFile(m_w->Files().size() - 1);
    m_a1->SetSize(3);
    // Without this, the last check would pass even if RestoreLayout did nothing.
    ASSERT_FALSE(arctest::TreesEqual(before, *m_root));
    m_root->RestoreLayout(before);
    EXPECT_TRUE(arctest::TreesEqual(before, *m_root));
}

// Progress is told at the start, after every step and at the end; an observer that says stop
// gets AR_CANCELLED back from that call and every later one, and hears no more, until the
// next operation begins.
TEST_F(TreeTest, ProgressIsToldByStepsAndAStopHolds) {
    using Call = std::pair<std::int64_t, std::int64_t>;
    struct Recorder : CArcObserver {
        bool OnProgress(std::int64_t done, std::int64_t total) override {
            calls.emplace_back(done, total);
            // Says stop on call number stopAt, counting from 1. The call is recorded first, so the
            // count is at least 1 here and a stopAt of 0 never stops.
            return static_cast<int>(calls.size()) != stopAt;
        }
        std::vector<Call> calls;
        int stopAt = 0;
    } recorder;
    EXPECT_EQ(AR_OK, m_root->Container().AdvanceProgress(5))
        << "without an observer: nothing to tell";
    m_root->SetObserver(&recorder);
    const std::int64_t step = ARC_PROGRESS_STEP;
    // The extra 5 bytes put the end off a step boundary, so the final report is separate from the
    // one at 3 * step and a full run makes five calls.
    const std::int64_t total = 3 * step + 5;
    // Moves total in content chunks; the index of the first cancelled call, or -1.
    auto run = [&] {
        recorder.calls.clear();
        // The report at the start counts as index 0 and the chunks count from 1. The loop goes on
        // after a cancel, so that the recorder would catch any report made after the stop.
        int first = m_root->Container().BeginProgress(total) == AR_OK ? -1 : 0;
        int index = 1;
        for (std::int64_t done = 0; done < total; ++index) {
            // The last chunk is cut to what remains, so the amounts add up to exactly total.
            const std::int64_t n = std::min<std::int64_t>(CONTENT_CHUNK, total - done);
            done += n;
            if (m_root->Container().AdvanceProgress(n) != AR_OK && first < 0)
                first = index;
        }
        return first;
    };
    EXPECT_EQ(-1, run());
    EXPECT_EQ((std::vector<Call>{
                  {0, total}, {step, total}, {2 * step, total}, {3 * step, total}, {total, total}}),
              recorder.calls);

    recorder.stopAt = 3;
    // The reports come at 0, step and 2 * step, so the third falls on the chunk that completes 2 *
    // step. The division gives that chunk's index because 2 * step is a whole number of chunks.
    EXPECT_EQ(2 * step / CONTENT_CHUNK, run()) << "the chunk that reached the third report";
    EXPECT_EQ(3u, recorder.calls.size()) << "nothing is told after the stop";
    recorder.stopAt = 1;
    EXPECT_EQ(0, run()) << "a stop at the start";
    EXPECT_EQ(1u, recorder.calls.size());
    // Only the recorder is reset here; the stop held by the container has to be cleared by the
    // BeginProgress call inside run.
    recorder.stopAt = 0;
    EXPECT_EQ(-1, run()) << "the next operation starts afresh";
    // The recorder is a local and dies before m_root does, so the container must not keep its
    // address.
    m_root->SetObserver(nullptr);
}

TEST(NameField, IsBoundedTerminatedAndZeroFilled) {
    char field[ARC_NAME_LEN];
    // Filling the field first makes stale bytes visible: a plain string copy would write one
    // terminator and leave x in the rest.
    std::memset(field, 'x', sizeof field);
    SetNameField(field, "abc");
    EXPECT_STREQ("abc", field);
    for (std::size_t i = 3; i < ARC_NAME_LEN; ++i)
        ASSERT_EQ('\0', field[i]) << i;

    // Too long for the field: the first ARC_NAME_LEN - 1 letters are kept and the last place goes
    // to the terminator.
    const std::string longName(300, 'n');
    SetNameField(field, longName.c_str());
    EXPECT_EQ(std::string(ARC_NAME_LEN - 1, 'n'), std::string(field));
}

// A name field as read is kept up to its last byte that is not zero, whatever lies past its
// terminator, and gives the same bytes back; a field without a terminator says so.
TEST(EntryName, KeepsAFieldAsReadUpToItsLastByte) {
    auto past = [](std::string name, std::size_t at, char byte) {
        // Pads with zeros up to index at, so the added byte lands exactly there: past("abc", 4,
        // 'x') gives abc, a zero at 3 and x at 4.
        name.resize(at, '\0');
        return name + byte;
    };
    struct Case {
        const char* what;
        std::string bytes; // the field's first bytes; zeros follow
        std::string text;
        bool terminated;
    } const cases[] = {
        {"empty", "", "", true},
        {"a name", "abc", "abc", true},
        {"a name of a whole word", "abcdefgh", "abcdefgh", true},
        {"a byte right past the terminator", past("abc", 4, 'x'), "abc", true},
        {"a byte in the next word", past("abcdefg", 8, 'x'), "abcdefg", true},
        {"a byte in the last whole word", past("ab", 255, 'x'), "ab", true},
        {"a byte in the last place", past("ab", ARC_NAME_LEN - 1, 'x'), "ab", true},
        {"a terminator only in the last place", std::string(ARC_NAME_LEN - 1, 'n'),
         std::string(ARC_NAME_LEN - 1, 'n'), true},
        {"no terminator", std::string(ARC_NAME_LEN, 'n'), std::string(ARC_NAME_LEN, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char field[ARC_NAME_LEN] = {};
        std::memcpy(field, c.bytes.data(), c.bytes.size());
        CEntryName name;
        // Gives the object an earlier text, so a SetField that left old contents behind would
        // show, above all in the empty case.
        name.SetText("before");
        EXPECT_EQ(c.terminated, name.SetField(field));
        EXPECT_EQ(c.terminated, name.IsTerminated());
        EXPECT_EQ(c.text, std::string(name.Text()));
        char back[ARC_NAME_LEN];
        // The filler is not zero, so any byte that GetField fails to write, including the zero
        // tail, breaks the comparison.
        std::memset(back, 'z', sizeof back);
        name.GetField(back);
        EXPECT_EQ(0, std::memcmp(field, back, ARC_NAME_LEN));
    }
}

TEST(RootPath, IsBoundedAndTerminated) {
    const std::string longPath(DISK_PATH_MAX + 10, 'p');
    CArcContainer bounded(longPath.c_str(), nullptr);
    EXPECT_EQ(DISK_PATH_MAX - 1, std::strlen(bounded.GetPath()));
    CArcContainer shorter("short", nullptr);
    EXPECT_STREQ("short", shorter.GetPath());
}

TEST(NewRoot, StartsAtVersionOneWithNothingElse) {
    std::unique_ptr<CArcFormat> format;
    ASSERT_EQ(AR_OK, CreateFormat(ArcNewFormat{1, CIPHER_SCRAMBLE}, "", format));
    // Held by a plain pointer because the successful Close at the end deletes the root; an owning
    // pointer would need a release after it.
    CArcRoot* root = new CArcRoot(std::make_unique<CArcContainer>("", std::move(format)));
    EXPECT_EQ(1, root->GetVersion());
    EXPECT_EQ(0, root->GetCipherType());
    EXPECT_TRUE(root->IsEmpty());
    EXPECT_STREQ("", root->GetPath());
    // A size of -1 keeps "no file yet" apart from an empty file, whose size is 0.
    EXPECT_EQ(-1, root->GetStamp().size) << "no file read or written yet";
    const std::uint8_t zero[16] = {};
    EXPECT_EQ(0, std::memcmp(zero, arctest::Format1(*root).Header().reserved, 8));
    EXPECT_EQ(AR_OK, root->Close(false));
}

TEST(EntryName, SafeNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. Either kind of
    // slash makes a name unsafe wherever it stands, and so does a null pointer.
    for (const Case c :
         {Case{"a", true}, Case{"...", true}, Case{".hidden", true}, Case{"a b", true},
          Case{"", false}, Case{".", false}, Case{"..", false}, Case{"a/b", false},
          Case{"/", false}, Case{"a\\b", false}, Case{"..\\x", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name));
    }
}

TEST(OpenStream, GivesNoneForUnknownTypesAndMissingFiles) {
    testutil::TempDir dir;
    // Taken before any open and compared at the end, so a refused open that left its file
    // descriptor behind would be noticed.
    const int before = testutil::OpenDescriptorCount();
    for (int type : {3, -1}) {
        ArcRootPtr root = arctest::NewRoot(dir / "x.tzr", type);
        EXPECT_EQ(nullptr, arctest::OpenStream(*root, OPEN_WRITE));
        // Write mode creates the file, so an unknown type has to be turned down before the file is
        // opened.
        EXPECT_FALSE(FileExists((dir / "x.tzr").c_str()));
    }
    ArcRootPtr root = arctest::NewRoot(dir / "missing.tzr", CIPHER_AES128);
    EXPECT_EQ(nullptr, arctest::OpenStream(*root, OPEN_READ));
    EXPECT_EQ(nullptr, arctest::OpenStream(*root, 2)) << "no such mode";
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
}

TEST(OpenStream, WriteModeCreatesAnEmptyFileAtPositionZero) {
    testutil::TempDir dir;
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128, CIPHER_AES256}) {
        SCOPED_TRACE(type);
        const std::string path = dir / ("n" + std::to_string(type));
        ArcRootPtr root = arctest::NewRoot(path, type);
        std::unique_ptr<CCipherStream> stream = arctest::OpenStream(*root, OPEN_WRITE);
        ASSERT_NE(nullptr, stream);
        EXPECT_EQ(0, stream->GetPosition());
        EXPECT_TRUE(FileExists(path.c_str()));
        // Opening for writing puts nothing in the file by itself, whichever cipher is used.
        EXPECT_EQ(0, FileSize(path.c_str()));
        // Closes the writer before the path is opened again; the empty file it leaves can still be
        // opened for reading.
        stream.reset();
        EXPECT_NE(nullptr, arctest::OpenStream(*root, OPEN_READ));
    }
}

TEST(OpenStream, OnAnotherPathUsesTheArchiveKey) {
    testutil::TempDir dir;
    arctest::ArchiveBuilder builder(dir / "a.tzr", CIPHER_AES128);
    CArcFile* file = builder.File("f", 100, 7u);
    ASSERT_EQ(AR_OK, builder.Write());
    // After the rename nothing is left at the archive's own path, so the open can succeed only
    // through the path passed in.
    ASSERT_EQ(0, std::rename((dir / "a.tzr").c_str(), (dir / "b.tzr").c_str()));
    std::unique_ptr<CCipherStream> stream =
        arctest::OpenStream(builder.root(), OPEN_READ, (dir / "b.tzr").c_str());
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(AR_OK, stream->Seek(file->GetOffset(), 0));
    arctest::Bytes data(100);
    ASSERT_EQ(AR_OK, stream->Read(data.data(), 100));
    // The bytes come out right only if they were decrypted with the key held by the builder's
    // root, since the call passes nothing but a path and a mode.
    EXPECT_EQ(builder.contents[file], data);
}

} // namespace
