#pragma once
// Helpers for engine tests: build a tree in memory and write it as an archive file, read an
// entry's content back through the archive's cipher stream, and compare two trees field by
// field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArcFormat1.h"
#include "engine/Archive.h"
#include "support/TestUtil.h"

namespace arctest {

inline constexpr const char* kPassword = "secret12";

using Bytes = std::vector<std::uint8_t>;
// Content of each file entry of a tree, by entry.
using Contents = std::map<const CArcFile*, Bytes>;

inline std::int32_t GetLE32(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::int32_t>(
        std::uint32_t{bytes.at(offset)} | (std::uint32_t{bytes.at(offset + 1)} << 8) |
        (std::uint32_t{bytes.at(offset + 2)} << 16) | (std::uint32_t{bytes.at(offset + 3)} << 24));
}

inline void PutLE32(Bytes& bytes, std::size_t offset, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A new, empty archive in memory (CreateArchive), closed with force when the pointer goes.
inline ArcRootPtr NewRoot(const std::string& path, int cipherType = CIPHER_AES128,
                          const char* password = kPassword) {
    return ArcRootPtr(CreateArchive(path.c_str(), password, cipherType));
}

// The same in the format kind gives.
inline ArcRootPtr NewRoot(const std::string& path, const ArcNewFormat& kind,
                          const char* password = kPassword) {
    return ArcRootPtr(CreateArchive(path.c_str(), password, kind));
}

// The kinds of archive that tests of whole operations run on: format 1 under each of its
// ciphers, and format 2 at the cheapest password step the tests' engine allows. Format 2
// draws a fresh salt for every content and index it writes, so that two runs of one change
// give the same tree and contents but never the same bytes.
struct ArchiveKind {
    const char* name;
    ArcNewFormat format;
    bool sameBytesEachRun;
};
inline void PrintTo(const ArchiveKind& kind, std::ostream* out) {
    *out << kind.name;
}
inline ArcNewFormat Format2Kind() {
    ArcNewFormat kind(2);
    kind.kdf = Argon2Params{64, 1, 1};
    return kind;
}
inline const ArchiveKind kArchiveKinds[] = {
    {"Scramble", ArcNewFormat(1, CIPHER_SCRAMBLE), true},
    {"Aes", ArcNewFormat(1, CIPHER_AES128), true},
    {"Format2", Format2Kind(), false},
};

inline ArcRootPtr Open(const std::string& path, const char* password = kPassword) {
    return ArcRootPtr(OpenArchive(path.c_str(), password));
}

// Entries appended the way the adding operations append them: the test's builder of trees,
// hostile ones included (any size, offset or name bytes through the entries' setters).
inline CArcFolder* AddFolderEntry(CArcBranch& parent, const char* name) {
    CArcFolder& folder =
        parent.AppendFolder(std::make_unique<CArcFolder>(parent.GetArchive(), parent.AsFolder()));
    folder.SetName(name);
    return &folder;
}

inline CArcFile* AddFileEntry(CArcBranch& node, const char* name, std::int64_t size) {
    CArcFile& file = node.AppendFile(std::make_unique<CArcFile>(node.GetArchive()));
    file.SetName(name);
    file.SetSize(size);
    return &file;
}

// Format 1 of a root made by CreateArchive or OpenArchive.
inline CArcFormatV1& Format1(const CArcRoot& root) {
    return *Format1Of(root);
}

// Lays the tree out as a rewrite does; the laid-out length.
inline std::int64_t Layout(CArcRoot& root) {
    std::int64_t length = 0;
    root.Container().Format().Layout(root, length);
    return length;
}

// A cipher stream of the root's archive on its file (or on path).
inline std::unique_ptr<CCipherStream> OpenStream(const CArcRoot& root, int mode,
                                                 const char* path = nullptr) {
    return Format1(root).OpenStream(path != nullptr ? path : root.GetPath(), mode);
}

// A content held in memory, for a version writer.
class BytesSource : public CArcContentSource {
public:
    explicit BytesSource(const Bytes& data) : m_data(data) {}
    int Read(std::uint8_t* buffer, std::size_t n) override {
        if (m_next + n > m_data.size())
            return AR_READ;
        if (n > 0)
            std::memcpy(buffer, m_data.data() + m_next, n);
        m_next += n;
        return AR_OK;
    }

private:
    const Bytes& m_data;
    std::size_t m_next = 0;
};

// Moves data to the stream at offset in the content's calls: CONTENT_CHUNK bytes at a time,
// then one call of the remainder.
inline int WriteContentCalls(CCipherStream& stream, std::int32_t offset, const Bytes& data) {
    int rc = stream.Seek(offset, 0);
    if (rc != AR_OK)
        return rc;
    const auto size = static_cast<std::uint32_t>(data.size());
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < size / CONTENT_CHUNK; ++i, done += CONTENT_CHUNK)
        if ((rc = stream.Write(data.data() + done, CONTENT_CHUNK)) != AR_OK)
            return rc;
    return stream.Write(data.data() + done, size % CONTENT_CHUNK);
}

// Lays the tree out and writes it as a complete archive file at the root's path (or at path):
// metadata, then each file's content from contents (zero bytes for an entry that has none).
inline int WriteArchive(CArcRoot& root, const Contents& contents, const char* path = nullptr) {
    (void)Layout(root);
    std::unique_ptr<CCipherStream> stream = OpenStream(root, OPEN_WRITE, path);
    if (!stream)
        return AR_NO_STREAM;
    int rc = Format1(root).WriteMetadata(root, *stream);
    if (rc != AR_OK)
        return rc;
    std::vector<const CArcFile*> files;
    auto collect = [&files](auto& self, const CArcBranch& node) -> void {
        for (const auto& folder : node.Folders())
            self(self, *folder);
        for (const auto& file : node.Files())
            files.push_back(file.get());
    };
    collect(collect, root);
    for (const CArcFile* file : files) {
        const auto it = contents.find(file);
        const Bytes zeros(it != contents.end() ? 0 : static_cast<std::size_t>(file->GetSize()));
        const Bytes& data = it != contents.end() ? it->second : zeros;
        if ((rc = WriteContentCalls(*stream, file->GetOffset(), data)) != AR_OK)
            return rc;
    }
    return AR_OK;
}

// An entry's content read back through the root's read stream in the content's calls; none
// when the stream cannot be opened or a read fails.
inline std::optional<Bytes> ReadContent(CArcRoot& root, const CArcItem& file) {
    if (Format1Of(root) == nullptr) {
        // Another format: through its own reader, which checks what it reads, as a reading
        // of its own (a stop asked in an operation before does not stop it).
        const auto* entry = dynamic_cast<const CArcFile*>(&file);
        (void)root.Container().BeginProgress(file.GetSize());
        CArcReader reader(&root);
        int rc = AR_OK;
        CArcContentReader* from = entry != nullptr ? reader.Get(rc) : nullptr;
        if (from == nullptr)
            return std::nullopt;
        Bytes data;
        rc = from->ReadContent(*entry, [&data](const std::uint8_t* p, std::size_t n) {
            data.insert(data.end(), p, p + n);
            return AR_OK;
        });
        return rc == AR_OK ? std::optional<Bytes>(std::move(data)) : std::nullopt;
    }
    std::unique_ptr<CCipherStream> stream = OpenStream(root, OPEN_READ);
    if (!stream || stream->Seek(file.GetOffset(), 0) != AR_OK)
        return std::nullopt;
    const auto size = static_cast<std::uint32_t>(file.GetSize());
    Bytes data(size);
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < size / CONTENT_CHUNK; ++i, done += CONTENT_CHUNK)
        if (stream->Read(data.data() + done, CONTENT_CHUNK) != AR_OK)
            return std::nullopt;
    if (stream->Read(data.data() + done, size % CONTENT_CHUNK) != AR_OK)
        return std::nullopt;
    return data;
}

// Builds a tree with contents and writes it as an archive file.
class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const std::string& path, int cipherType = CIPHER_AES128,
                            const char* password = kPassword)
        : m_root(NewRoot(path, cipherType, password)) {}

    CArcRoot& root() { return *m_root; }
    ArcRootPtr Release() { return std::move(m_root); }

    CArcFolder* Folder(const char* name, CArcFolder* parent = nullptr) {
        return parent != nullptr ? AddFolderEntry(*parent, name) : AddFolderEntry(*m_root, name);
    }

    CArcFile* File(const char* name, Bytes content, CArcFolder* parent = nullptr) {
        const auto size = static_cast<std::int32_t>(content.size());
        CArcFile* file = parent != nullptr ? AddFileEntry(*parent, name, size)
                                           : AddFileEntry(*m_root, name, size);
        contents[file] = std::move(content);
        return file;
    }

    // A file of size random bytes drawn from seed.
    CArcFile* File(const char* name, std::size_t size, std::uint32_t seed,
                   CArcFolder* parent = nullptr) {
        return File(name, testutil::RandomBytes(size, seed), parent);
    }

    int Write() { return WriteArchive(*m_root, contents); }

    Contents contents;

private:
    ArcRootPtr m_root;
};

// An archive at path holding a file and a folder, both called name (a name of 256 to 259 bytes
// fits the format's name field but no folder entry of the system); the root opened from it, or
// none.
inline ArcRootPtr WriteLongNamedArchive(const std::string& path, const std::string& name) {
    {
        ArchiveBuilder builder(path);
        builder.File(name.c_str(), testutil::RandomBytes(10, 1));
        builder.Folder(name.c_str());
        if (builder.Write() != AR_OK)
            return nullptr;
    }
    return Open(path);
}

// Nests ARC_MAX_DEPTH folders "d" in root and writes the tree at its path, as the version the
// root describes; the deepest folder, or none when writing failed.
inline CArcFolder* WriteDeepestTree(CArcRoot& root) {
    CArcFolder* deepest = AddFolderEntry(root, "d");
    for (int level = 2; level <= ARC_MAX_DEPTH; ++level)
        deepest = AddFolderEntry(*deepest, "d");
    FileStamp stamp;
    if (WriteArchive(root, {}) != AR_OK || !GetFileStamp(root.GetPath(), stamp))
        return nullptr;
    root.Container().SetStamp(stamp);
    return deepest;
}

// Changes an entry's name field as stored, all ARC_NAME_LEN bytes, as a file might hold it.
template <class Entry, class Edit> void EditNameField(Entry& entry, Edit edit) {
    char field[ARC_NAME_LEN];
    entry.NameField().GetField(field);
    edit(field);
    entry.SetNameField(field);
}

namespace detail {

inline std::string NameText(const CEntryName& name) {
    return name.Text();
}

inline void CompareChildren(const CArcBranch& a, const CArcBranch& b, const std::string& where,
                            std::vector<std::string>& diffs);

template <class Entry>
void CompareEntries(const Entry& x, const Entry& y, const std::string& at,
                    std::vector<std::string>& diffs, std::int32_t xOffset, std::int32_t yOffset,
                    std::int32_t xSize, std::int32_t ySize) {
    char xField[ARC_NAME_LEN];
    char yField[ARC_NAME_LEN];
    x.NameField().GetField(xField);
    y.NameField().GetField(yField);
    if (std::memcmp(xField, yField, ARC_NAME_LEN) != 0)
        diffs.push_back(at + ": name fields differ");
    if (x.GetTime() != y.GetTime())
        diffs.push_back(at + ": time " + std::to_string(x.GetTime()) + " vs " +
                        std::to_string(y.GetTime()));
    if (x.GetAttrib() != y.GetAttrib())
        diffs.push_back(at + ": attributes differ");
    if (xOffset != yOffset)
        diffs.push_back(at + ": offset " + std::to_string(xOffset) + " vs " +
                        std::to_string(yOffset));
    if (xSize != ySize)
        diffs.push_back(at + ": size " + std::to_string(xSize) + " vs " + std::to_string(ySize));
}

inline void CompareChildren(const CArcBranch& a, const CArcBranch& b, const std::string& where,
                            std::vector<std::string>& diffs) {
    if (a.Folders().size() != b.Folders().size() || a.Files().size() != b.Files().size()) {
        diffs.push_back(where + ": child counts differ");
        return;
    }
    for (std::size_t i = 0; i < a.Folders().size(); ++i) {
        const CArcFolder& x = *a.Folders()[i];
        const CArcFolder& y = *b.Folders()[i];
        const std::string at = where + "/" + NameText(x.NameField());
        CompareEntries(x, y, at, diffs, x.GetOffsetWord(), y.GetOffsetWord(), x.GetSizeWord(),
                       y.GetSizeWord());
        CompareChildren(x, y, at, diffs);
    }
    for (std::size_t i = 0; i < a.Files().size(); ++i) {
        const CArcFile& x = *a.Files()[i];
        const CArcFile& y = *b.Files()[i];
        CompareEntries(x, y, where + "/" + NameText(x.NameField()), diffs, x.GetOffset(),
                       y.GetOffset(), x.GetSize(), y.GetSize());
    }
}

} // namespace detail

// Equal header fields, root words and trees: every record field, all 260 name bytes included,
// in the same order. EXPECT_TRUE(arctest::TreesEqual(a, b)).
inline ::testing::AssertionResult TreesEqual(const CArcRoot& a, const CArcRoot& b) {
    std::vector<std::string> diffs;
    if (a.Container().Format().Version() != b.Container().Format().Version()) {
        diffs.push_back("versions differ");
    } else if (Format1Of(a) != nullptr && Format1Of(b) != nullptr) {
        const ArcHeader& ha = Format1(a).Header();
        const ArcHeader& hb = Format1(b).Header();
        if (ha.nVersion != hb.nVersion)
            diffs.push_back("versions differ");
        if (std::memcmp(ha.digest, hb.digest, 16) != 0)
            diffs.push_back("digests differ");
        if (ha.nCipherType != hb.nCipherType)
            diffs.push_back("cipher types differ");
        if (std::memcmp(ha.reserved, hb.reserved, 8) != 0)
            diffs.push_back("reserved bytes differ");
    }
    if (a.GetOffsetWord() != b.GetOffsetWord() || a.GetSizeWord() != b.GetSizeWord())
        diffs.push_back("root words differ");
    detail::CompareChildren(a, b, "", diffs);
    if (diffs.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const std::string& d : diffs)
        failure << d << "\n";
    return failure;
}

// Everything below folder on disk: each relative path with its content, folders mapped to none.
inline std::map<std::string, std::optional<Bytes>> DiskTree(const std::string& folder) {
    std::map<std::string, std::optional<Bytes>> tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = std::filesystem::relative(item.path(), folder).string();
        if (item.is_directory())
            tree[rel] = std::nullopt;
        else
            tree[rel] = testutil::ReadAll(item.path().string());
    }
    return tree;
}

inline void CollectMarks(const CArcBranch& node, const std::string& at,
                         std::map<std::string, bool>& out) {
    for (const auto& folder : node.Folders())
        CollectMarks(*folder, at + folder->GetName() + "/", out);
    for (const auto& file : node.Files())
        out[at + file->GetName()] = file->IsCheckedOut();
}

// Every file entry of a tree by its archive path, with its check-out mark.
inline std::map<std::string, bool> Marks(const CArcRoot& root) {
    std::map<std::string, bool> marks;
    CollectMarks(root, "", marks);
    return marks;
}

// Makes the root take the file at its path, as it is now, for the version its tree describes:
// for trees that claim more than their file holds.
inline void Restamp(CArcRoot& root) {
    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp(root.GetPath(), stamp));
    root.Container().SetStamp(stamp);
}

// Opens the archive at path and checks that it equals the tree in memory field by field.
inline ArcRootPtr ReopenEqual(const std::string& path, const CArcRoot& live) {
    ArcRootPtr reopened = Open(path);
    EXPECT_TRUE(reopened) << "archive does not open";
    if (reopened) {
        EXPECT_TRUE(TreesEqual(live, *reopened));
    }
    return reopened;
}

} // namespace arctest
