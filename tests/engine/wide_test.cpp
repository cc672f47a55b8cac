// Sizes and offsets past 2 and 4 GiB without writing gigabytes: a format-2 archive whose first
// contents are a hole of a sparse file (the tree and a later content lie past 4 GiB, only the
// header, the later content and the index are written), read back, refused by a conversion to
// format 1, carried by a rewrite and put back by a cancelled one; and format 1 refusing, by the
// entry's name and before writing a byte, what its 32-bit words cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ArcTestUtil.h"
#include "engine/ArcContainer.h"
#include "engine/ArcFormat2.h"
#include "support/TestUtil.h"

namespace {

using arctest::Bytes;
using testutil::ReadAll;
using testutil::TempDir;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A message of n bytes as docs/format.md gives its stored length: n and a 16-byte tag for each
// chunk of 65536 bytes (one chunk at least).
std::int64_t Sealed(std::int64_t n) {
    const std::int64_t chunks = n == 0 ? 1 : (n + 65535) / 65536;
    return n + 16 * chunks;
}

ArcRootPtr NewV2(const std::string& path) {
    ArcNewFormat kind;
    kind.version = 2;
    kind.kdf = Argon2Params{64, 1, 1};
    ArFailure failure;
    ArcRootPtr root(CreateArchive(path.c_str(), arctest::kPassword, kind, &failure));
    EXPECT_TRUE(root) << failure.nCode;
    return root;
}

// Cancels whatever operation reports progress.
struct CCancel : CArcObserver {
    bool OnProgress(std::int64_t, std::int64_t) override { return false; }
};

class WideTest : public ::testing::Test {
protected:
    // Lays root out and writes it to m_arc as a new version: every entry in skip keeps no
    // content (the file has a hole there; its extra is made up), every other one gets
    // contents[entry].
    int WriteWithHoles(CArcRoot& root, const arctest::Contents& contents) {
        (void)arctest::Layout(root);
        CRawFile file;
        if (file.Open(m_arc.c_str(), OPEN_WRITE) != AR_OK)
            return AR_WRITE;
        std::unique_ptr<CArcVersionWriter> writer;
        int rc = root.Container().Format().OpenWriter(root.Container(), root, file, writer);
        if (rc == AR_OK)
            rc = writer->Begin();
        std::vector<CArcFile*> files;
        auto collect = [&files](auto& self, const CArcBranch& node) -> void {
            for (const auto& folder : node.Folders())
                self(self, *folder);
            for (const auto& f : node.Files())
                files.push_back(f.get());
        };
        collect(collect, root);
        for (CArcFile* f : files) {
            if (rc != AR_OK)
                break;
            const auto it = contents.find(f);
            if (it == contents.end()) {
                f->SetExtra(std::make_unique<CF2EntryExtra>());
                continue;
            }
            arctest::BytesSource source(it->second);
            rc = writer->WriteContent(*f, source);
        }
        if (rc == AR_OK)
            rc = writer->Finish();
        const int closed = writer ? writer->Close() : AR_OK;
        return rc != AR_OK ? rc : closed;
    }

    TempDir m_dir;
    std::string m_arc = m_dir / "a.tzr";
};

TEST_F(WideTest, Format2HoldsAndCarriesContentsPastFourGiB) {
    const std::int64_t holeSize = 5 * kGiB + 7;
    const Bytes tail = testutil::RandomBytes(100000, 7);
    {
        ArcRootPtr root = NewV2(m_arc);
        ASSERT_TRUE(root);
        CArcFolder* d = arctest::AddFolderEntry(*root, "d");
        arctest::AddFileEntry(*d, "hole", holeSize);
        arctest::AddFileEntry(*d, "hole2", 3 * kGiB);
        CArcFile* t = arctest::AddFileEntry(*root, "tail", static_cast<std::int64_t>(tail.size()));
        ASSERT_EQ(AR_OK, WriteWithHoles(*root, {{t, tail}}));
    }
    const std::int64_t tailAt = 448 + Sealed(holeSize) + Sealed(3 * kGiB);
    ASSERT_GT(tailAt, std::int64_t{1} << 33);

    ArcRootPtr root(OpenArchive(m_arc.c_str(), arctest::kPassword));
    ASSERT_TRUE(root);
    CArcFolder* d = root->FindFolder("d");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(holeSize + 3 * kGiB, d->GetSize()) << "a folder's size sums past 2^32";
    EXPECT_EQ(holeSize, d->FindFile("hole")->GetSize());
    EXPECT_EQ(448, d->FindFile("hole")->GetOffset());
    EXPECT_EQ(tailAt, root->FindFile("tail")->GetOffset());
    EXPECT_EQ(AR_OK, root->FindFile("tail")->Extract(m_dir.path().c_str()));
    EXPECT_EQ(tail, ReadAll(m_dir / "tail"));
    std::filesystem::remove(m_dir / "tail");

    // Converting to format 1 refuses the entry its words cannot hold, by name, before a byte
    // is written or read.
    const std::uintmax_t length = std::filesystem::file_size(m_arc);
    EXPECT_EQ(AR_TOO_LARGE, root->Container().ConvertFormat(ArcNewFormat(1), arctest::kPassword));
    EXPECT_EQ("d/hole", root->GetLastFailure().strDetail);
    EXPECT_EQ(length, std::filesystem::file_size(m_arc));
    EXPECT_FALSE(std::filesystem::exists(m_arc + ".bak"));
    EXPECT_EQ(2, root->GetVersion());

    // A cancelled rewrite puts every offset and size back as the file holds them.
    CCancel cancel;
    root->SetObserver(&cancel);
    EXPECT_EQ(AR_CANCELLED, root->DeleteFolder("d"));
    root->SetObserver(nullptr);
    ASSERT_NE(nullptr, root->FindFolder("d"));
    EXPECT_EQ(holeSize + 3 * kGiB, root->FindFolder("d")->GetSize());
    EXPECT_EQ(tailAt, root->FindFile("tail")->GetOffset());
    EXPECT_EQ(holeSize + 3 * kGiB + static_cast<std::int64_t>(tail.size()), root->GetSizeWord());

    // Dropping the holes carries the tail from past 4 GiB to the front, checked and untouched.
    ASSERT_EQ(AR_OK, root->DeleteFolder("d"));
    EXPECT_EQ(448, root->FindFile("tail")->GetOffset());
    EXPECT_LT(std::filesystem::file_size(m_arc), 200000u);
    ArcRootPtr again(OpenArchive(m_arc.c_str(), arctest::kPassword));
    ASSERT_TRUE(again);
    EXPECT_EQ(AR_OK, again->FindFile("tail")->Extract(m_dir.path().c_str()));
    EXPECT_EQ(tail, ReadAll(m_dir / "tail"));
}

// Format 1's words are signed 32-bit: its writer refuses a tree it cannot hold before the first
// byte, naming the entry too large for it, or the archive when only the sum passes the limit;
// a rewrite names the entry as well, and no file is made.
TEST_F(WideTest, Format1RefusesWhatItsWordsCannotHold) {
    struct Case {
        const char* what;
        std::int64_t first, second;
        const char* named; // the entry named, or "" for the archive
    } cases[] = {
        {"an entry past 2 GiB", 2 * kGiB, 10, "docs/big"},
        {"an entry far past 4 GiB", 9 * kGiB, 10, "docs/big"},
        {"two entries that pass 2 GiB together", kGiB + 1, kGiB, ""},
        {"an entry of 2^31 - 1 bytes beside the records", ARC_MAX_LENGTH, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_arc);
        ArcRootPtr root = arctest::NewRoot(m_arc);
        ASSERT_TRUE(root);
        CArcFolder* docs = arctest::AddFolderEntry(*root, "docs");
        arctest::AddFileEntry(*docs, "big", c.first);
        arctest::AddFileEntry(*root, "small", c.second);

        // The writer, driven directly as a conversion would.
        (void)root->Container().TakeFailure();
        EXPECT_EQ(AR_TOO_LARGE, WriteWithHoles(*root, {}));
        EXPECT_EQ(c.named, root->GetLastFailure().strDetail);
        EXPECT_EQ(0u, std::filesystem::file_size(m_arc)) << "nothing is written";
        std::filesystem::remove(m_arc);

        // A rewrite, refused after its layout.
        const std::string disk = m_dir / "more";
        testutil::WriteAll(disk, Bytes{1, 2, 3});
        EXPECT_EQ(AR_TOO_LARGE, root->AddFile(disk.c_str()));
        EXPECT_EQ(c.named, root->GetLastFailure().strDetail);
        EXPECT_FALSE(std::filesystem::exists(m_arc));
        EXPECT_EQ(1, root->GetFileCount()) << "the add is undone";
    }
}

} // namespace
