// The archive file to the byte: layout, metadata written and read back, and contents carried
// from a previous version. Expected files are built call by call with an independent encoder
// (OpenSSL AES-128-ECB for whole blocks, the position scramble for the rest).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

using arctest::Bytes;

// The bytes a cipher stream of the given type and key leaves in a file, built call by call.
class Image {
public:
    Image(int cipherType, const std::uint8_t key[16], std::size_t length)
        : bytes(length, 0), m_aes(cipherType != CIPHER_SCRAMBLE) {
        std::memcpy(m_key, key, 16);
    }

    void Raw(std::size_t offset, const void* data, std::size_t n) {
        ASSERT_LE(offset + n, bytes.size());
        std::memcpy(bytes.data() + offset, data, n);
    }

    // One Write call of n bytes at offset.
    void Call(std::size_t offset, const std::uint8_t* plain, std::size_t n) {
        ASSERT_LE(offset + n, bytes.size());
        const std::size_t blocks = m_aes ? n / 16 : 0;
        if (blocks > 0) {
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int len = 0;
            EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, m_key, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, bytes.data() + offset, &len, plain,
                              static_cast<int>(blocks * 16));
            EVP_CIPHER_CTX_free(ctx);
        }
        for (std::size_t i = blocks * 16; i < n; ++i)
            bytes[offset + i] = plain[i] ^ m_key[KeyIndex(static_cast<std::uint32_t>(offset + i))];
    }

    void Int(std::size_t offset, std::int32_t value) {
        Bytes le(4);
        arctest::PutLE32(le, 0, value);
        Call(offset, le.data(), 4);
    }

    void Name(std::size_t offset, const char* name) {
        std::uint8_t field[ARC_NAME_LEN] = {};
        std::memcpy(field, name, std::strlen(name));
        Call(offset, field, ARC_NAME_LEN);
    }

    void Header(const CArcRoot& root) {
        Bytes header(32, 0);
        arctest::PutLE32(header, 0, root.GetVersion());
        unsigned int len = 0;
        EVP_Digest(arctest::kPassword, std::strlen(arctest::kPassword), header.data() + 4, &len,
                   EVP_md5(), nullptr);
        arctest::PutLE32(header, 20, root.GetCipherType());
        std::memcpy(header.data() + 24, arctest::Format1(root).Header().reserved, 8);
        Raw(0, header.data(), 32);
    }

    void RootBlock(std::int32_t size, std::int32_t folders, std::int32_t files) {
        Int(32, 0);
        Int(36, size);
        Int(40, folders);
        Int(44, files);
    }

    void Folder(std::size_t offset, const char* name, std::int32_t time, std::uint32_t attrib,
                std::int32_t size, std::int32_t folders, std::int32_t files) {
        Name(offset, name);
        Int(offset + 260, time);
        Int(offset + 264, static_cast<std::int32_t>(attrib));
        Int(offset + 268, 0);
        Int(offset + 272, size);
        Int(offset + 276, folders);
        Int(offset + 280, files);
    }

    void File(std::size_t offset, const char* name, std::int32_t time, std::uint32_t attrib,
              std::int32_t contentOffset, std::int32_t size) {
        Name(offset, name);
        Int(offset + 260, time);
        Int(offset + 264, static_cast<std::int32_t>(attrib));
        Int(offset + 268, contentOffset);
        Int(offset + 272, size);
    }

    // A content in calls of CONTENT_CHUNK bytes and one of the remainder.
    void Content(std::size_t offset, const Bytes& data) {
        std::size_t done = 0;
        for (; data.size() - done >= CONTENT_CHUNK; done += CONTENT_CHUNK)
            Call(offset + done, data.data() + done, CONTENT_CHUNK);
        Call(offset + done, data.data() + done, data.size() - done);
    }

    Bytes bytes;

private:
    bool m_aes;
    std::uint8_t m_key[16];
};

class FormatTest : public ::testing::TestWithParam<int> {
protected:
    int Cipher() const { return GetParam(); }
    std::string Path() const { return m_dir / "a.tzr"; }
    Bytes File() const { return testutil::ReadAll(Path()); }

    testutil::TempDir m_dir;
    arctest::ArchiveBuilder m_arc{Path(), GetParam()};
};

TEST_P(FormatTest, EmptyArchiveIs48Bytes) {
    CArcRoot& root = m_arc.root();
    EXPECT_EQ(64, CArcFormatV1::MetadataSize(root));
    EXPECT_EQ(64, arctest::Layout(root));
    ASSERT_EQ(AR_OK, m_arc.Write());
    Image want(Cipher(), arctest::Format1(root).Key(), 48);
    want.Header(root);
    want.RootBlock(64, 0, 0);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, OneTopLevelFile) {
    CArcRoot& root = m_arc.root();
    CArcFile* f = m_arc.File("f.txt", 10, 1u);
    f->SetTime(0x11223344);
    f->SetAttrib(0x80000021u);
    arctest::Format1(root).SetReserved({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(340, CArcFormatV1::MetadataSize(root));
    EXPECT_EQ(340, f->GetOffset());
    EXPECT_EQ(350, root.GetSizeWord());

    Image want(Cipher(), arctest::Format1(root).Key(), 350);
    want.Header(root);
    want.RootBlock(350, 0, 1);
    want.File(48, "f.txt", 0x11223344, 0x80000021u, 340, 10); // ends at 323; 324..339 stay 0
    want.Content(340, m_arc.contents[f]);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, FolderHoldingOneFile) {
    CArcRoot& root = m_arc.root();
    CArcFolder* d = m_arc.Folder("dir");
    d->SetTime(-5);
    d->SetAttrib(0x10);
    CArcFile* f = m_arc.File("f", 10, 2u, d);
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(624, CArcFormatV1::MetadataSize(root));
    EXPECT_EQ(10, d->GetSizeWord());

    Image want(Cipher(), arctest::Format1(root).Key(), 634);
    want.Header(root);
    want.RootBlock(634, 1, 0);
    want.Folder(48, "dir", -5, 0x10, 10, 0, 1);
    want.File(332, "f", 0, 0, 624, 10);
    want.Content(624, m_arc.contents[f]);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, ContentsLieDepthFirst) {
    CArcRoot& root = m_arc.root();
    CArcFolder* a = m_arc.Folder("A");
    CArcFolder* b = m_arc.Folder("B", a);
    CArcFile* fb = m_arc.File("b", 5, 3u, b);
    CArcFile* fa = m_arc.File("a", 7, 4u, a);
    CArcFile* fr = m_arc.File("r", 3, 5u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(1460, CArcFormatV1::MetadataSize(root));
    EXPECT_EQ(1120, CArcFormatV1::RecordSize(*a));
    EXPECT_EQ(560, CArcFormatV1::RecordSize(*b));
    EXPECT_EQ(276, std::int64_t{ARC_FILE_RECORD});
    EXPECT_EQ(5, b->GetSizeWord());
    EXPECT_EQ(12, a->GetSizeWord());
    EXPECT_EQ(1475, root.GetSizeWord());

    Image want(Cipher(), arctest::Format1(root).Key(), 1475);
    want.Header(root);
    want.RootBlock(1475, 1, 1);
    want.Folder(48, "A", 0, 0, 12, 1, 1);
    want.Folder(332, "B", 0, 0, 5, 0, 1);
    want.File(616, "b", 0, 0, 1460, 5);
    want.File(892, "a", 0, 0, 1465, 7);
    want.File(1168, "r", 0, 0, 1472, 3);
    want.Content(1460, m_arc.contents[fb]);
    want.Content(1465, m_arc.contents[fa]);
    want.Content(1472, m_arc.contents[fr]);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, ContentsMoveInChunkCalls) {
    // 0 bytes shares its offset with the next content; 8192 is one full call and an empty
    // one; 8193 a full call and one of a single byte; 20 one block and a 4-byte tail.
    CArcRoot& root = m_arc.root();
    CArcFile* empty = m_arc.File("e", 0, 6u);
    CArcFile* full = m_arc.File("full", CONTENT_CHUNK, 7u);
    CArcFile* more = m_arc.File("more", CONTENT_CHUNK + 1, 8u);
    CArcFile* small = m_arc.File("small", 20, 9u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(empty->GetOffset(), full->GetOffset());

    Image want(Cipher(), arctest::Format1(root).Key(),
               static_cast<std::size_t>(root.GetSizeWord()));
    want.Header(root);
    want.RootBlock(root.GetSizeWord(), 0, 4);
    std::size_t record = 48;
    for (CArcFile* f : {empty, full, more, small}) {
        want.File(record, f->GetName(), 0, 0, f->GetOffset(), f->GetSize());
        want.Content(static_cast<std::size_t>(f->GetOffset()), m_arc.contents[f]);
        record += 276;
    }
    EXPECT_EQ(want.bytes, File());
}

TEST(Layout, LengthIsComputedWithoutOverflow) {
    testutil::TempDir dir;
    ArcRootPtr root = arctest::NewRoot(dir / "big.tzr");
    CArcFolder* d = arctest::AddFolderEntry(*root, "d");
    arctest::AddFileEntry(*d, "x", 0x7FFFFFFF);
    arctest::AddFileEntry(*root, "y", 0x7FFFFFFF);
    const std::int64_t want = 64 + 284 + 2 * 276 + 2 * std::int64_t{0x7FFFFFFF};
    EXPECT_EQ(want, arctest::Layout(*root));
    EXPECT_GT(arctest::Layout(*root), ARC_MAX_LENGTH);
}

TEST_P(FormatTest, WrittenTreeReadsBackEqual) {
    CArcRoot& root = m_arc.root();
    arctest::Format1(root).SetReserved({'r', 's', 'v', '-', 'b', 'y', 't', 'e'});
    CArcFolder* a = m_arc.Folder("A");
    // Bytes after the terminator, as read.
    arctest::EditNameField(*a, [](char* field) { std::memcpy(field, "A\0left over", 11); });
    a->SetTime(1700000000);
    a->SetAttrib(0x12);
    m_arc.Folder("empty", a);
    CArcFolder* deep = m_arc.Folder("deep", m_arc.Folder("mid", a));
    CArcFile* f = m_arc.File("f", 8193, 10u, deep);
    f->SetAttrib(0xFFFFFFFFu);
    f->SetTime(INT32_MIN);
    m_arc.File("zero", 0, 11u, a);
    m_arc.File(std::string(259, 'n').c_str(), 300, 12u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    const Bytes written = File();

    ArcRootPtr opened = arctest::Open(Path());
    ASSERT_NE(nullptr, opened);
    EXPECT_TRUE(arctest::TreesEqual(root, *opened));
    for (const auto& [entry, content] : m_arc.contents)
        EXPECT_EQ(content, arctest::ReadContent(*opened, *entry).value_or(Bytes{1}));

    // The tree as read writes the same file again, names' 260 bytes included.
    arctest::Contents again;
    auto collect = [&](auto& self, const auto& node) -> void {
        for (const auto& sub : node.Folders())
            self(self, *sub);
        for (const auto& file : node.Files())
            again[file.get()] = arctest::ReadContent(*opened, *file).value_or(Bytes{});
    };
    collect(collect, *opened);
    ASSERT_EQ(AR_OK, arctest::WriteArchive(*opened, again, (m_dir / "b.tzr").c_str()));
    EXPECT_EQ(written, testutil::ReadAll(m_dir / "b.tzr"));
}

// ---- Carrying contents into a new version ----

class CopyContentsTest : public FormatTest {
protected:
    // Turns the file into the backup, writes the live tree's metadata anew and carries the
    // contents from the backup as the snapshot describes them. The writer stays open in
    // m_writer for the contents the change itself writes.
    int Rewrite(const CLayoutSnapshot& snapshot) {
        CArcRoot& live = m_arc.root();
        (void)arctest::Layout(live);
        EXPECT_EQ(0, std::rename(Path().c_str(), Backup().c_str()));
        CArcFormat& format = live.Container().Format();
        std::unique_ptr<CArcContentReader> previous;
        CRawFile file;
        if (format.OpenReader(live.Container(), Backup().c_str(), previous) != AR_OK ||
            file.Open(Path().c_str(), OPEN_WRITE) != AR_OK ||
            format.OpenWriter(live.Container(), live, file, m_writer) != AR_OK)
            return AR_NO_STREAM;
        CArcReader source(std::move(previous));
        int rc = m_writer->Begin();
        if (rc == AR_OK)
            rc = CarryUnchanged(live, snapshot, *m_writer, source);
        // The carried contents are in the file before their source closes.
        return rc != AR_OK ? rc : m_writer->EndCarry();
    }

    int WriteNew(CArcFile* file) {
        arctest::BytesSource source(m_arc.contents[file]);
        return m_writer->WriteContent(*file, source);
    }

    void CloseWriter() {
        if (m_writer) {
            EXPECT_EQ(AR_OK, m_writer->Close());
            m_writer.reset();
        }
    }

    // Reopens the new file: the tree is the live one and every content is its own.
    void ExpectArchive() {
        CloseWriter();
        ArcRootPtr opened = arctest::Open(Path());
        ASSERT_NE(nullptr, opened);
        EXPECT_TRUE(arctest::TreesEqual(m_arc.root(), *opened));
        for (const auto& [file, content] : m_arc.contents)
            EXPECT_EQ(content, arctest::ReadContent(m_arc.root(), *file).value_or(Bytes{1}))
                << file->GetName();
    }

    std::string Backup() const { return Path() + ".bak"; }

    std::unique_ptr<CArcVersionWriter> m_writer;
};

TEST_P(CopyContentsTest, CarriesContentsToNewOffsets) {
    CArcFolder* d = m_arc.Folder("D");
    CArcFile* d1 = m_arc.File("d1", 100, 20u, d);
    m_arc.File("d2", 9000, 21u, d);
    m_arc.File("t1", CONTENT_CHUNK, 22u);
    m_arc.File("t2", 0, 23u);
    m_arc.File("t3", 20, 24u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    const Bytes before = File();

    CLayoutSnapshot snapshot(m_arc.root());
    // Drop d1 (every later content moves back by its record and its 100 bytes) and add a
    // folder with a file of t1's name and size, whose content the change writes itself.
    (void)d->TakeFile(0);
    m_arc.contents.erase(d1);
    CArcFile* fresh = m_arc.File("t1", CONTENT_CHUNK, 25u, m_arc.Folder("N"));

    struct Sum : CArcObserver {
        bool OnProgress(std::int64_t done, std::int64_t) override {
            last = done;
            return true;
        }
        std::int64_t last = -1;
    } sum;
    m_arc.root().SetObserver(&sum);
    ASSERT_EQ(AR_OK, m_arc.root().Container().BeginProgress(0));
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    m_arc.root().SetObserver(nullptr);
    EXPECT_EQ(9000 + CONTENT_CHUNK + 20, sum.last) << "every carried byte is reported";
    EXPECT_EQ(before, testutil::ReadAll(Backup())) << "the previous version is only read";
    ASSERT_EQ(AR_OK, WriteNew(fresh));
    ExpectArchive();
}

TEST_P(CopyContentsTest, SameNamedEntriesKeepTheirOwnContents) {
    m_arc.File("x", 33, 30u);
    m_arc.File("dup", 64, 31u);
    m_arc.File("dup", 64, 32u);
    CArcFolder* f1 = m_arc.Folder("F");
    CArcFolder* f2 = m_arc.Folder("F");
    m_arc.File("f", 50, 33u, f1);
    m_arc.File("f", 50, 34u, f2);
    ASSERT_EQ(AR_OK, m_arc.Write());

    CLayoutSnapshot snapshot(m_arc.root());
    m_arc.contents.erase(m_arc.root().Files().front().get());
    (void)m_arc.root().TakeFile(0);
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    ExpectArchive();
}

TEST_P(CopyContentsTest, PairsByIdentityWhateverTheOrder) {
    for (int i = 0; i < 6; ++i)
        m_arc.File(("f" + std::to_string(i)).c_str(), 40 + i, 40u + i);
    CArcFolder* a = m_arc.Folder("a");
    CArcFolder* b = m_arc.Folder("b");
    m_arc.File("in-a", 17, 50u, a);
    m_arc.File("in-b", 18, 51u, b);
    ASSERT_EQ(AR_OK, m_arc.Write());

    CLayoutSnapshot snapshot(m_arc.root());
    CArcRoot& live = m_arc.root();
    for (std::size_t i = 1; i < live.Files().size(); ++i) // reversed
        live.InsertFile(0, live.TakeFile(i));
    live.InsertFolder(0, live.TakeFolder(1)); // swapped
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    ExpectArchive();
}

// A tree as it was read holds its entries in the order they were made: reordered, shortened
// and grown, each entry still finds its own content, and a new one (here of every other's
// size) finds none.
TEST_P(CopyContentsTest, PairsByIdentityInATreeInTheOrderItWasMade) {
    for (int i = 0; i < 9; ++i)
        m_arc.File(("f" + std::to_string(i)).c_str(), 33, 80u + i);
    ASSERT_EQ(AR_OK, m_arc.Write());

    CLayoutSnapshot snapshot(m_arc.root());
    CArcRoot& live = m_arc.root();
    m_arc.contents.erase(live.Files()[4].get());
    (void)live.TakeFile(4);
    for (std::size_t i = 1; i < live.Files().size(); ++i) // reversed
        live.InsertFile(0, live.TakeFile(i));
    CArcFile* fresh = m_arc.File("new", 33, 90u);
    live.InsertFile(3, live.TakeFile(live.Files().size() - 1));
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    CloseWriter();
    const Bytes after = File();
    ASSERT_EQ(static_cast<std::size_t>(live.GetSizeWord()), after.size());
    EXPECT_EQ(Bytes(33, 0),
              Bytes(after.begin() + fresh->GetOffset(), after.begin() + fresh->GetOffset() + 33))
        << "a new entry is paired with no content";
    m_arc.contents.erase(fresh);
    ExpectArchive();
}

TEST_P(CopyContentsTest, ChangedSizeGetsNothing) {
    CArcFile* grown = m_arc.File("c", 10, 60u);
    m_arc.File("k", 30, 61u);
    ASSERT_EQ(AR_OK, m_arc.Write());

    CLayoutSnapshot snapshot(m_arc.root());
    grown->SetSize(12);
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    CloseWriter();
    const Bytes after = File();
    ASSERT_EQ(static_cast<std::size_t>(m_arc.root().GetSizeWord()), after.size());
    EXPECT_EQ(Bytes(12, 0),
              Bytes(after.begin() + grown->GetOffset(), after.begin() + grown->GetOffset() + 12))
        << "left unwritten for the change to fill";
    m_arc.contents.erase(grown);
    ExpectArchive();
}

TEST_P(CopyContentsTest, MissingPreviousVersionFailsBeforeWriting) {
    m_arc.File("f", 100, 70u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    CLayoutSnapshot snapshot(m_arc.root());
    m_arc.File("g", 5, 71u);
    CArcRoot& live = m_arc.root();
    (void)arctest::Layout(live);
    ASSERT_EQ(0, std::remove(Path().c_str())); // the version the tree describes is gone

    const std::string next = m_dir / "next.tzr";
    std::unique_ptr<CArcVersionWriter> writer;
    CRawFile file;
    ASSERT_EQ(AR_OK, file.Open(next.c_str(), OPEN_WRITE));
    ASSERT_EQ(AR_OK, live.Container().Format().OpenWriter(live.Container(), live, file, writer));
    ASSERT_EQ(AR_OK, writer->Begin());
    ASSERT_EQ(AR_OK, writer->File().Flush());
    const std::int64_t metadataEnd = FileSize(next.c_str());
    EXPECT_EQ(48 + 2 * 276, metadataEnd);
    CArcReader source(&live);
    EXPECT_EQ(AR_NO_STREAM, CarryUnchanged(live, snapshot, *writer, source));
    EXPECT_EQ(metadataEnd, FileSize(next.c_str())) << "nothing written";
}

// A tree of over 256 KiB of records has them written on a thread of their own while the contents
// are carried after them through a second handle of the file: the new file is, to the byte,
// what the calls made one after another give.
TEST_P(CopyContentsTest, RecordsWrittenBesideTheCarryGiveTheBytesOfOneCallAfterAnother) {
    CArcRoot& root = m_arc.root();
    std::vector<CArcFolder*> folders;
    std::uint32_t seed = 100;
    for (int d = 0; d < 3; ++d) {
        folders.push_back(m_arc.Folder(("d" + std::to_string(d)).c_str()));
        for (int i = 0; i < 350; ++i, ++seed)
            m_arc.File(("f" + std::to_string(i)).c_str(), seed * 7 % 300, seed, folders.back());
    }
    ASSERT_EQ(AR_OK, m_arc.Write());
    CLayoutSnapshot snapshot(root);
    // The first file goes: every later content moves back by its record and its 100 bytes, not
    // a multiple of 16, so every carried tail is re-keyed. A new content comes last.
    ASSERT_EQ(100, folders[0]->Files().front()->GetSize());
    m_arc.contents.erase(folders[0]->Files().front().get());
    (void)folders[0]->TakeFile(0);
    CArcFile* fresh = m_arc.File("new", 5000, 99u);
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    ASSERT_EQ(AR_OK, WriteNew(fresh));
    CloseWriter();
    ASSERT_GE(CArcFormatV1::MetadataSize(root), 256 << 10);

    Image want(Cipher(), arctest::Format1(root).Key(),
               static_cast<std::size_t>(root.GetSizeWord()));
    want.Header(root);
    want.RootBlock(root.GetSizeWord(), 3, 1);
    std::size_t record = 48;
    auto file = [&](CArcFile& f) {
        want.File(record, f.GetName(), 0, 0, f.GetOffset(), f.GetSize());
        want.Content(static_cast<std::size_t>(f.GetOffset()), m_arc.contents[&f]);
        record += 276;
    };
    for (CArcFolder* d : folders) {
        want.Folder(record, d->GetName(), 0, 0, d->GetSizeWord(), 0,
                    static_cast<std::int32_t>(d->Files().size()));
        record += 284;
        for (const auto& f : d->Files())
            file(*f);
    }
    file(*fresh);
    EXPECT_TRUE(want.bytes == File()) << "the file differs from the calls one after another";
    ExpectArchive();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CopyContentsTest,
                         ::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128));

INSTANTIATE_TEST_SUITE_P(Ciphers, FormatTest, ::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128));
} // namespace
