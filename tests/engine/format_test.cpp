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
        arctest::PutLE32(header, 0, root.m_nVersion);
        unsigned int len = 0;
        EVP_Digest(arctest::kPassword, std::strlen(arctest::kPassword), header.data() + 4, &len,
                   EVP_md5(), nullptr);
        arctest::PutLE32(header, 20, root.m_nCipherType);
        std::memcpy(header.data() + 24, root.m_reserved, 8);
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
    EXPECT_EQ(64, root.GetMetadataSize());
    EXPECT_EQ(64, root.Layout());
    ASSERT_EQ(AR_OK, m_arc.Write());
    Image want(Cipher(), root.m_key, 48);
    want.Header(root);
    want.RootBlock(64, 0, 0);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, OneTopLevelFile) {
    CArcRoot& root = m_arc.root();
    CArcFile* f = m_arc.File("f.txt", 10, 1u);
    f->SetTime(0x11223344);
    f->SetAttrib(0x80000021u);
    std::memcpy(root.m_reserved, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(340, root.GetMetadataSize());
    EXPECT_EQ(340, f->m_nOffset);
    EXPECT_EQ(350, root.m_nSize);

    Image want(Cipher(), root.m_key, 350);
    want.Header(root);
    want.RootBlock(350, 0, 1);
    want.File(48, "f.txt", 0x11223344, 0x80000021u, 340, 10); // ends at 323; 324..339 stay 0
    want.Content(340, m_arc.contents[f]);
    EXPECT_EQ(want.bytes, File());
}

TEST_P(FormatTest, FolderHoldingOneFile) {
    CArcRoot& root = m_arc.root();
    CArcFolder* d = m_arc.Folder("dir");
    d->m_nTime = -5;
    d->m_nAttrib = 0x10;
    CArcFile* f = m_arc.File("f", 10, 2u, d);
    ASSERT_EQ(AR_OK, m_arc.Write());
    EXPECT_EQ(624, root.GetMetadataSize());
    EXPECT_EQ(10, d->m_nSize);

    Image want(Cipher(), root.m_key, 634);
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
    EXPECT_EQ(1460, root.GetMetadataSize());
    EXPECT_EQ(1120, a->GetRecordSize());
    EXPECT_EQ(560, b->GetRecordSize());
    EXPECT_EQ(276, fb->GetRecordSize());
    EXPECT_EQ(5, b->m_nSize);
    EXPECT_EQ(12, a->m_nSize);
    EXPECT_EQ(1475, root.m_nSize);

    Image want(Cipher(), root.m_key, 1475);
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
    EXPECT_EQ(empty->m_nOffset, full->m_nOffset);

    Image want(Cipher(), root.m_key, static_cast<std::size_t>(root.m_nSize));
    want.Header(root);
    want.RootBlock(root.m_nSize, 0, 4);
    std::size_t record = 48;
    for (CArcFile* f : {empty, full, more, small}) {
        want.File(record, f->m_szName, 0, 0, f->m_nOffset, f->m_nSize);
        want.Content(static_cast<std::size_t>(f->m_nOffset), m_arc.contents[f]);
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
    EXPECT_EQ(want, root->Layout());
    EXPECT_GT(root->Layout(), ARC_MAX_LENGTH);
}

TEST_P(FormatTest, WrittenTreeReadsBackEqual) {
    CArcRoot& root = m_arc.root();
    std::memcpy(root.m_reserved, "rsv-byte", 8);
    CArcFolder* a = m_arc.Folder("A");
    std::memcpy(a->m_szName, "A\0left over", 11); // bytes after the terminator, as read
    a->m_nTime = 1700000000;
    a->m_nAttrib = 0x12;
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
        for (const auto& sub : node.m_folders)
            self(self, *sub);
        for (const auto& file : node.m_files)
            again[file.get()] = arctest::ReadContent(*opened, *file).value_or(Bytes{});
    };
    collect(collect, *opened);
    opened->SetPath((m_dir / "b.tzr").c_str());
    ASSERT_EQ(AR_OK, arctest::WriteArchive(*opened, again));
    EXPECT_EQ(written, testutil::ReadAll(m_dir / "b.tzr"));
}

// ---- Carrying contents into a new version ----

class CopyContentsTest : public FormatTest {
protected:
    // Turns the file into the backup, writes the live tree's metadata anew and carries the
    // contents from the backup through the snapshot. The write stream stays open in m_stream
    // for the contents the change itself writes.
    int Rewrite(CArcRoot& snapshot) {
        CArcRoot& live = m_arc.root();
        live.Layout();
        EXPECT_EQ(0, std::rename(Path().c_str(), Backup().c_str()));
        snapshot.SetPath(Backup().c_str());
        m_stream = live.OpenStream(OPEN_WRITE);
        if (!m_stream)
            return AR_NO_STREAM;
        const int rc = live.WriteMetadata(*m_stream);
        return rc != AR_OK ? rc : live.CopyContents(*m_stream, snapshot);
    }

    int WriteNew(CArcFile* file) {
        return arctest::WriteContentCalls(*m_stream, file->m_nOffset, m_arc.contents[file]);
    }

    // Reopens the new file: the tree is the live one and every content is its own.
    void ExpectArchive() {
        m_stream.reset();
        ArcRootPtr opened = arctest::Open(Path());
        ASSERT_NE(nullptr, opened);
        EXPECT_TRUE(arctest::TreesEqual(m_arc.root(), *opened));
        for (const auto& [file, content] : m_arc.contents)
            EXPECT_EQ(content, arctest::ReadContent(m_arc.root(), *file).value_or(Bytes{1}))
                << file->m_szName;
    }

    std::string Backup() const { return Path() + ".bak"; }

    std::unique_ptr<CCipherStream> m_stream;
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

    CArcRoot snapshot(m_arc.root());
    // Drop d1 (every later content moves back by its record and its 100 bytes) and add a
    // folder with a file of t1's name and size, whose content the change writes itself.
    d->m_files.erase(d->m_files.begin());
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
    ASSERT_EQ(AR_OK, m_arc.root().BeginProgress(0));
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

    CArcRoot snapshot(m_arc.root());
    m_arc.contents.erase(m_arc.root().m_files.front().get());
    m_arc.root().m_files.erase(m_arc.root().m_files.begin());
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

    CArcRoot snapshot(m_arc.root());
    std::reverse(m_arc.root().m_files.begin(), m_arc.root().m_files.end());
    std::swap(m_arc.root().m_folders[0], m_arc.root().m_folders[1]);
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    ExpectArchive();
}

TEST_P(CopyContentsTest, ChangedSizeGetsNothing) {
    CArcFile* grown = m_arc.File("c", 10, 60u);
    m_arc.File("k", 30, 61u);
    ASSERT_EQ(AR_OK, m_arc.Write());

    CArcRoot snapshot(m_arc.root());
    grown->SetSize(12);
    ASSERT_EQ(AR_OK, Rewrite(snapshot));
    m_stream.reset();
    const Bytes after = File();
    ASSERT_EQ(static_cast<std::size_t>(m_arc.root().m_nSize), after.size());
    EXPECT_EQ(Bytes(12, 0),
              Bytes(after.begin() + grown->m_nOffset, after.begin() + grown->m_nOffset + 12))
        << "left unwritten for the change to fill";
    m_arc.contents.erase(grown);
    ExpectArchive();
}

TEST_P(CopyContentsTest, MissingPreviousVersionFailsBeforeWriting) {
    m_arc.File("f", 100, 70u);
    ASSERT_EQ(AR_OK, m_arc.Write());
    CArcRoot snapshot(m_arc.root());
    snapshot.SetPath((m_dir / "gone.tzr").c_str());
    m_arc.File("g", 5, 71u);
    CArcRoot& live = m_arc.root();
    live.Layout();

    const std::string next = m_dir / "next.tzr";
    std::unique_ptr<CCipherStream> stream = live.OpenStreamOn(next.c_str(), OPEN_WRITE);
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(AR_OK, live.WriteMetadata(*stream));
    ASSERT_EQ(AR_OK, stream->GetRawFile().Flush());
    const std::int64_t metadataEnd = FileSize(next.c_str());
    EXPECT_EQ(48 + 2 * 276, metadataEnd);
    EXPECT_EQ(AR_NO_STREAM, live.CopyContents(*stream, snapshot));
    EXPECT_EQ(metadataEnd, FileSize(next.c_str())) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CopyContentsTest,
                         ::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128));

INSTANTIATE_TEST_SUITE_P(Ciphers, FormatTest, ::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128));
} // namespace
