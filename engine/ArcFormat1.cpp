// Format 1 (docs/format.md): the header and the content key, the layout of records and
// contents, writing and reading the metadata, reading and writing contents in the calls a
// reader repeats, carrying unchanged contents from the previous version of the file into a new
// one, and the check of a read tree's layout.
//
// Everything past the 32-byte header goes through the cipher stream with the calls a reader
// repeats: one call of ARC_NAME_LEN bytes per name, one 4-byte call per integer, each content
// in calls of CONTENT_CHUNK bytes and one call of the remainder.
#include "engine/ArcFormat1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "crypto/Aes.h"
#include "crypto/Md5.h"
#include "crypto/Wipe.h"
#include "engine/ArcContainer.h"
#include "engine/ArcRange.h"
#include "engine/KeyConfig.h"
#include "engine/PasswordEncoding.h"

namespace {

constexpr std::int64_t kFolderRecord = ARC_FOLDER_RECORD;
constexpr std::int64_t kFileRecord = ARC_FILE_RECORD;
// Bytes of an added disk file read per call at most (a whole number of content chunks).
constexpr std::uint32_t kSourcePiece = 1u << 20;
static_assert(kSourcePiece % CONTENT_CHUNK == 0);

std::int32_t LoadLE32(const std::uint8_t* in) {
    return static_cast<std::int32_t>(std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) |
                                     (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[3]} << 24));
}

void StoreLE32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The tree keeps offsets and sizes in 64 bits; the records hold signed 32-bit words. A word
// that does not fit is refused before anything is written (CV1Writer::Begin), so that none is
// ever cut short.
bool FitsWord(std::int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

int WriteWord(CCipherStream& stream, std::int64_t value) {
    if (!FitsWord(value))
        return AR_TOO_LARGE;
    return stream.WriteInt(static_cast<std::int32_t>(value));
}

// True when every offset and size word of node and below fits a record and no file is larger
// than limit: what a tree must hold to be written (one walk where all is well).
bool WordsFit(const CArcBranch& node, std::int64_t limit) {
    if (!FitsWord(node.GetOffsetWord()) || !FitsWord(node.GetSizeWord()))
        return false;
    for (const auto& folder : node.Folders())
        if (!WordsFit(*folder, limit))
            return false;
    for (const auto& file : node.Files())
        if (!FitsWord(file->GetOffset()) || !FitsWord(file->GetSize()) || file->GetSize() > limit)
            return false;
    return true;
}

// The header of probe, refused when no archive of this format could begin so: a file shorter
// than an archive that holds nothing, a later version, a cipher type this engine lacks.
int ParseProbe(const ArcProbe& probe, ArcHeader& header) {
    std::uint8_t bytes[ARC_HEADER_SIZE];
    std::memcpy(bytes, probe.bytes, sizeof bytes);
    ParseHeader(bytes, header);
    if (probe.fileLength < ARC_EMPTY_LENGTH || header.nVersion > 1 ||
        header.nCipherType < CIPHER_SCRAMBLE || header.nCipherType > CIPHER_AES256)
        return AR_NOT_ARCHIVE;
    return AR_OK;
}

// Checks the probed header against the password; the key on success.
int CheckPassword(const ArcProbe& probe, const char* password, ArcHeader& header,
                  std::uint8_t key[16]) {
    const int rc = ParseProbe(probe, header);
    if (rc != AR_OK)
        return rc;
    std::uint8_t digest[16];
    PasswordDigest(password, digest);
    const bool match = ConstantTimeEqual(header.digest, digest, sizeof digest);
    SecureWipe(digest, sizeof digest);
    if (!match)
        return AR_WRONG_PASSWORD;
    DeriveContentKey(password, key);
    return AR_OK;
}

// A cipher stream of the type under key, on no file yet; none for a type this engine lacks.
std::unique_ptr<CCipherStream> KeyedStream(int cipherType, const std::uint8_t key[16]) {
    std::unique_ptr<CCipherStream> stream = CreateCipherStream(cipherType);
    if (stream)
        stream->SetKey(key, 16);
    return stream;
}

std::unique_ptr<CCipherStream> OpenCipherStream(int cipherType, const std::uint8_t key[16],
                                                const char* path, int mode) {
    std::unique_ptr<CCipherStream> stream = KeyedStream(cipherType, key);
    if (!stream || stream->Open(path, mode) != AR_OK)
        return nullptr;
    return stream;
}

// Gives the children of node their places from nextOffset on; returns the content they hold.
std::int64_t LayoutChildren(CArcBranch& node, std::int64_t& nextOffset) {
    const std::int64_t start = nextOffset;
    for (const auto& folder : node.Folders()) {
        // A folder has no content of its own: its offset field is 0, whatever was read.
        const std::int64_t below = LayoutChildren(*folder, nextOffset);
        folder->SetLayoutWords(0, below);
    }
    for (const auto& file : node.Files()) {
        file->SetOffset(nextOffset);
        nextOffset += file->GetSize();
    }
    return nextOffset - start;
}

// A record in the calls it is written and read with: the name field, then words of 4 bytes.
// One record moves through the stream at once (CCipherStream::WriteCalls, ReadCalls).
template <std::size_t Words> class CRecord {
public:
    static constexpr std::size_t kSize = ARC_NAME_LEN + 4 * Words;

    char (&Name())[ARC_NAME_LEN] { return *reinterpret_cast<char(*)[ARC_NAME_LEN]>(m_bytes); }
    void Put(std::size_t k, std::uint32_t value) {
        std::uint8_t* p = m_bytes + ARC_NAME_LEN + 4 * k;
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        p[3] = static_cast<std::uint8_t>(value >> 24);
    }
    std::uint32_t Get(std::size_t k) const {
        const std::uint8_t* p = m_bytes + ARC_NAME_LEN + 4 * k;
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
    std::int32_t GetInt(std::size_t k) const { return static_cast<std::int32_t>(Get(k)); }

    int Write(CCipherStream& stream) const {
        return stream.WriteCalls(m_bytes, kCalls.data(), kCalls.size());
    }
    int Read(CCipherStream& stream) {
        return stream.ReadCalls(m_bytes, kCalls.data(), kCalls.size());
    }

private:
    static constexpr auto kCalls = [] {
        std::array<std::uint32_t, 1 + Words> calls{};
        calls[0] = ARC_NAME_LEN;
        for (std::size_t k = 1; k <= Words; ++k)
            calls[k] = 4;
        return calls;
    }();
    alignas(8) std::uint8_t m_bytes[kSize];
};
// A file's record: time, attributes, offset, size. A folder's adds its folder and file counts.
using CFileRecord = CRecord<4>;
using CFolderRecord = CRecord<6>;

int WriteFileRecord(const CArcFile& file, CCipherStream& stream) {
    // Begin refused a tree whose words do not fit; this keeps any other way from cutting one.
    if (!FitsWord(file.GetOffset()) || !FitsWord(file.GetSize()))
        return AR_TOO_LARGE;
    CFileRecord record;
    file.NameField().GetField(record.Name());
    record.Put(0, static_cast<std::uint32_t>(file.GetTime()));
    record.Put(1, file.GetAttrib());
    record.Put(2, static_cast<std::uint32_t>(file.GetOffset()));
    record.Put(3, static_cast<std::uint32_t>(file.GetSize()));
    return record.Write(stream);
}

// The records of node's children: each folder with everything below it, then the files.
int WriteChildren(const CArcBranch& node, CCipherStream& stream) {
    for (const auto& folder : node.Folders()) {
        const CArcFolder& f = *folder;
        if (!FitsWord(f.GetOffsetWord()) || !FitsWord(f.GetSizeWord()))
            return AR_TOO_LARGE;
        CFolderRecord record;
        f.NameField().GetField(record.Name());
        record.Put(0, static_cast<std::uint32_t>(f.GetTime()));
        record.Put(1, f.GetAttrib());
        record.Put(2, static_cast<std::uint32_t>(f.GetOffsetWord()));
        record.Put(3, static_cast<std::uint32_t>(f.GetSizeWord()));
        record.Put(4, static_cast<std::uint32_t>(f.GetFolderCount()));
        record.Put(5, static_cast<std::uint32_t>(f.GetFileCount()));
        int rc;
        if ((rc = record.Write(stream)) != AR_OK || (rc = WriteChildren(f, stream)) != AR_OK)
            return rc;
    }
    for (const auto& file : node.Files())
        if (const int rc = WriteFileRecord(*file, stream); rc != AR_OK)
            return rc;
    return AR_OK;
}

// Reads the records of a tree in the order they are stored (each folder's record, the records
// below it, then the files' records) and checks the contents they place as they come: each must
// lie inside the file (empty ones read nothing), and those that share bytes are found
// (CContentScan).
class CTreeReader {
public:
    CTreeReader(CCipherStream& stream, std::int64_t fileLength)
        : m_stream(stream), m_nFileLength(fileLength) {}

    // Reads folders, then files, records into node, whose children are at level depth.
    int Children(CArcBranch& node, std::int32_t folders, std::int32_t files, int depth) {
        node.ReserveChildren(Fitting(folders, kFolderRecord), Fitting(files, kFileRecord));
        CArcRoot* root = node.GetArchive();
        for (std::int32_t i = 0; i < folders; ++i) {
            // depth counts this folder's level, 1 for a top-level folder; nesting is bounded so
            // that neither reading nor any later walk of the tree recurses without limit.
            if (depth > ARC_MAX_DEPTH)
                return AR_DAMAGED;
            auto folder = std::make_unique<CArcFolder>(root, node.AsFolder());
            CFolderRecord record;
            int rc;
            if ((rc = record.Read(m_stream)) != AR_OK)
                return rc;
            // A name field without a terminator is damage.
            if (!folder->SetNameField(record.Name()))
                return AR_DAMAGED;
            folder->SetTime(record.GetInt(0));
            folder->SetAttrib(record.Get(1));
            folder->SetLayoutWords(record.GetInt(2), record.GetInt(3));
            if ((rc = Children(*folder, record.GetInt(4), record.GetInt(5), depth + 1)) != AR_OK)
                return rc;
            node.AppendFolder(std::move(folder));
        }
        for (std::int32_t i = 0; i < files; ++i)
            if (const int rc = File(node); rc != AR_OK)
                return rc;
        return AR_OK;
    }

    // A content that runs past the end of the file would fail only when it is read.
    bool ContentsInside() const { return m_nContentEnd <= m_nFileLength; }
    const CContentScan& Scan() const { return m_scan; }

private:
    int File(CArcBranch& node) {
        CFileRecord record;
        if (const int rc = record.Read(m_stream); rc != AR_OK)
            return rc;
        auto file = std::make_unique<CArcFile>(node.GetArchive());
        if (!file->SetNameField(record.Name()))
            return AR_DAMAGED;
        const std::int32_t offset = record.GetInt(2);
        const std::int32_t size = record.GetInt(3);
        if (offset < 0 || size < 0)
            return AR_DAMAGED;
        file->SetTime(record.GetInt(0));
        file->SetAttrib(record.Get(1));
        file->SetOffset(offset);
        file->SetSize(size);
        if (size > 0) {
            m_nContentEnd = std::max(m_nContentEnd, std::int64_t{offset} + size);
            m_scan.Next(offset, size, file.get());
        }
        node.AppendFile(std::move(file));
        return AR_OK;
    }

    // Room to set aside for count records of record bytes: no more than the rest of the file
    // holds, nor than a bound (a damaged count is read as far as the records go, not
    // allocated for).
    std::size_t Fitting(std::int32_t count, std::int64_t record) const {
        constexpr std::int64_t kMostAhead = 4096;
        const std::int64_t left = m_nFileLength - m_stream.GetPosition();
        const std::int64_t fit = std::min<std::int64_t>(count, left / record);
        return static_cast<std::size_t>(std::clamp<std::int64_t>(fit, 0, kMostAhead));
    }

    CCipherStream& m_stream;
    const std::int64_t m_nFileLength;
    std::int64_t m_nContentEnd = 0;
    CContentScan m_scan;
};

// Reads the contents of one version through one cipher stream on its file.
class CV1Reader final : public CArcContentReader {
public:
    CV1Reader(CArcContainer& container, std::unique_ptr<CCipherStream> stream)
        : m_container(container), m_stream(std::move(stream)) {}

    CRawFile& File() override { return m_stream->GetRawFile(); }
    CCipherStream& Stream() { return *m_stream; }

    int ReadContent(const CArcFile& entry, const ArcContentSink& sink) override {
        const char* path = m_container.GetPath();
        if (!FitsWord(entry.GetOffset()) || !FitsWord(entry.GetSize()) ||
            m_stream->Seek(static_cast<std::int32_t>(entry.GetOffset()), 0) != AR_OK)
            return m_container.Fail(AR_SEEK, ArStep::ReadContent, path);
        return ForEachChunk(static_cast<std::uint32_t>(entry.GetSize()),
                            [&](std::uint8_t* buffer, std::uint32_t n) {
                                if (const int rc = m_stream->Read(buffer, n); rc != AR_OK)
                                    return m_container.Fail(rc, ArStep::ReadContent, path);
                                if (const int rc = sink(buffer, n); rc != AR_OK)
                                    return rc;
                                return m_container.AdvanceProgress(n);
                            });
    }

    int ReadRange(const CArcFile& entry, std::int64_t offset, void* buffer, std::uint32_t length,
                  std::uint32_t& got) override {
        return ReadContentRange(entry, *m_stream, offset, buffer, length, got);
    }

private:
    CArcContainer& m_container;
    std::unique_ptr<CCipherStream> m_stream;
};

// Writes one version through one cipher stream on the new file.
class CV1Writer final : public CArcVersionWriter {
public:
    CV1Writer(const CArcFormatV1& format, CArcContainer& container, CArcRoot& root,
              std::unique_ptr<CCipherStream> stream)
        : m_format(format), m_container(container), m_root(root), m_stream(std::move(stream)) {}

    ~CV1Writer() override { (void)SettleRecords(); }

    CRawFile& File() override { return m_stream->GetRawFile(); }
    int Begin() override {
        // What this format cannot hold is refused before any byte is written, whichever way
        // the tree came to hold it (an add checks sizes sooner, by disk path): an entry too
        // large by its name, else a laid-out tree whose places pass the words.
        if (!WordsFit(m_root, ARC_MAX_LENGTH))
            return FailTooLarge(m_container, FirstEntryAbove(m_root, ARC_MAX_LENGTH));
        // Many records are written on a thread of their own while the contents are carried
        // after them through a second handle, whose file offset is its own. Without that
        // handle or a thread, and for a small tree, the records are written here and now.
        if (CArcFormatV1::MetadataSize(m_root) >= kRecordsBeside &&
            (m_carrier = m_format.OpenStreamAgain(File())) != nullptr) {
            try {
                m_records = std::thread([this] { WriteRecords(); });
                return AR_OK;
            } catch (...) {
                m_carrier.reset();
            }
        }
        return m_format.WriteMetadata(m_root, *m_stream);
    }

    int CarryContent(const CArcFile& entry, std::int64_t previousOffset,
                     CArcContentReader& reader) override {
        if (entry.GetSize() < 0 || previousOffset < 0)
            return AR_READ;
        // Both versions are of this format: their offsets fit its words (Begin checked the
        // new one).
        if (!FitsWord(previousOffset) || !FitsWord(entry.GetOffset() + entry.GetSize()))
            return AR_TOO_LARGE;
        // A failed write of the records dooms the file: nothing more is carried into it.
        if (m_bRecordsFailed.load(std::memory_order_relaxed))
            return SettleRecords();
        // The reader is one of this format's: it reads the previous version of this archive.
        CCipherStream& from = static_cast<CV1Reader&>(reader).Stream();
        CCipherStream& to = m_carrier ? *m_carrier : *m_stream;
        // In pieces of whole content chunks, so that progress is told (and a cancel heard)
        // within a long content. A content's first k chunks are the bytes a content of k chunks
        // gives, and its last piece ends in the same remainder, so the pieces copy exactly the
        // whole. Contents that follow one another in both versions are carried together, in
        // runs (CCipherStream::CarryContentFrom); the last run moves at EndCarry.
        constexpr auto kPiece = static_cast<std::uint32_t>(ARC_PROGRESS_STEP);
        static_assert(kPiece % CONTENT_CHUNK == 0);
        auto left = static_cast<std::uint32_t>(entry.GetSize());
        auto src = static_cast<std::int32_t>(previousOffset);
        auto dst = static_cast<std::int32_t>(entry.GetOffset());
        for (;;) {
            const std::uint32_t piece = std::min(left, kPiece);
            int rc = to.CarryContentFrom(from, src, dst, piece);
            if (rc == AR_OK)
                rc = m_container.AdvanceProgress(piece);
            if (rc != AR_OK)
                return rc;
            left -= piece;
            if (left == 0)
                return AR_OK;
            src += static_cast<std::int32_t>(piece);
            dst += static_cast<std::int32_t>(piece);
        }
    }

    int WriteContent(CArcFile& entry, CArcContentSource& source) override {
        if (!FitsWord(entry.GetOffset()) || !FitsWord(entry.GetSize()))
            return AR_TOO_LARGE;
        int rc = SettleCarrier();
        if (rc != AR_OK)
            return rc;
        rc = m_stream->Seek(static_cast<std::int32_t>(entry.GetOffset()), 0);
        if (rc != AR_OK)
            return rc;
        // The stream gets calls of CONTENT_CHUNK bytes and one of the remainder, also when that
        // is 0: a reader repeats exactly these calls. The source is read in pieces of up to
        // kSourcePiece bytes, each straight into a buffer sized to the content (one chunk on
        // the stack for a small one).
        const auto size = static_cast<std::uint32_t>(entry.GetSize());
        const std::uint32_t chunks = size / CONTENT_CHUNK;
        alignas(RAW_ALIGN) std::uint8_t small[CONTENT_CHUNK];
        AlignedBuffer large;
        std::uint8_t* buffer = small;
        std::uint32_t perPiece = 1;
        if (chunks > 1) {
            const std::uint32_t want =
                std::min<std::uint32_t>(chunks, kSourcePiece / CONTENT_CHUNK);
            large = AllocateAligned(std::size_t{want} * CONTENT_CHUNK);
            if (large) {
                buffer = large.get();
                perPiece = want;
            }
        }
        for (std::uint32_t i = 0; i < chunks;) {
            const std::uint32_t n = std::min(perPiece, chunks - i);
            if ((rc = source.Read(buffer, std::size_t{n} * CONTENT_CHUNK)) != AR_OK)
                return rc;
            for (std::uint32_t k = 0; k < n; ++k, ++i)
                if ((rc = m_stream->Write(buffer + std::size_t{k} * CONTENT_CHUNK,
                                          CONTENT_CHUNK)) != AR_OK ||
                    (rc = m_container.AdvanceProgress(CONTENT_CHUNK)) != AR_OK)
                    return rc;
        }
        const std::uint32_t rest = size % CONTENT_CHUNK;
        if ((rc = source.Read(buffer, rest)) != AR_OK)
            return rc;
        if ((rc = m_stream->Write(buffer, rest)) != AR_OK)
            return rc;
        return m_container.AdvanceProgress(rest);
    }

    int EndCarry() override {
        if (!m_carrier)
            return m_stream->FinishCarry();
        return SettleCarrier();
    }
    int Finish() override { return SettleCarrier(); }
    int Close() override {
        const int rc = SettleCarrier();
        const int closed = m_stream->Close();
        return rc != AR_OK ? rc : closed;
    }

private:
    // Records of at least this many bytes (some 950 files) are written beside the carry.
    static constexpr std::int64_t kRecordsBeside = 256 << 10;

    // The records' thread: the header and every record through the first handle, then out of
    // its buffer, so that the file holds them when the thread ends.
    void WriteRecords() {
        int rc = m_format.WriteMetadata(m_root, *m_stream);
        if (rc == AR_OK)
            rc = m_stream->GetRawFile().Flush();
        if (rc != AR_OK) {
            m_nRecordsError = LastSystemError();
            m_nRecordsRc = rc;
            m_bRecordsFailed.store(true, std::memory_order_relaxed);
        }
    }

    // Waits for the records' thread, if one runs; what it gave, its error number noted on
    // this thread when it failed. A failure stays: every later call reports it.
    int SettleRecords() {
        if (m_records.joinable()) {
            m_records.join();
            if (m_nRecordsRc != AR_OK)
                NoteSystemError(m_nRecordsError);
        }
        return m_nRecordsRc;
    }

    // Ends carrying through the second handle: its last run moved, the handle closed, the
    // records written. The carry's own failure comes first, with its error number.
    int SettleCarrier() {
        if (!m_carrier)
            return SettleRecords();
        int rc = m_carrier->FinishCarry();
        const int closed = m_carrier->Close();
        if (rc == AR_OK)
            rc = closed;
        const int error = LastSystemError();
        m_carrier.reset();
        const int records = SettleRecords();
        if (rc != AR_OK) {
            NoteSystemError(error);
            return rc;
        }
        return records;
    }

    const CArcFormatV1& m_format;
    CArcContainer& m_container;
    CArcRoot& m_root;
    std::unique_ptr<CCipherStream> m_stream;
    // While the records' thread writes m_stream, contents are carried through m_carrier.
    std::unique_ptr<CCipherStream> m_carrier;
    std::thread m_records;
    int m_nRecordsRc = AR_OK;
    int m_nRecordsError = 0;
    std::atomic<bool> m_bRecordsFailed{false};
};

// The walk of CheckLayout: contents in the order they are laid out, each where the one before
// ends.
class CLayoutWalk {
public:
    CLayoutWalk(ArcLayoutReport& report, const ArcLayoutSink& sink, std::int64_t start)
        : m_report(report), m_sink(sink), m_nNext(start) {}

    std::int64_t Next() const { return m_nNext; }

    // The content below a node (folder: the node itself, none for the root), checking it in
    // the order in which it is laid out.
    std::int64_t Children(CArcBranch& node, const CArcFolder* folder) {
        std::int64_t total = 0;
        std::unordered_set<std::string_view> names;
        auto checkName = [&](const char* name, const CArcFolder* at, const CArcFile* file) {
            using Kind = ArcLayoutProblem::Kind;
            if (!IsSafeEntryName(name))
                Problem({Kind::UnsafeName, at, file, 0, 0});
            else if (std::strlen(name) > DISK_NAME_MAX)
                Problem({Kind::LongName, at, file, 0, 0});
            else if (!names.insert(name).second)
                Problem({Kind::DuplicateName, at, file, 0, 0});
        };
        for (const auto& sub : node.Folders()) {
            checkName(sub->GetName(), sub.get(), nullptr);
            total += Folder(*sub);
        }
        for (const auto& file : node.Files()) {
            checkName(file->GetName(), folder, file.get());
            total += File(*file, folder);
        }
        return total;
    }

    void Problem(const ArcLayoutProblem& problem) {
        ++m_report.problemCount;
        m_sink(problem);
    }

private:
    std::int64_t Folder(CArcFolder& folder) {
        ++m_report.folderCount;
        if (folder.GetOffset() != 0)
            Problem(
                {ArcLayoutProblem::Kind::FolderOffset, &folder, nullptr, folder.GetOffset(), 0});
        const std::int64_t below = Children(folder, &folder);
        if (folder.GetSize() != below)
            Problem(
                {ArcLayoutProblem::Kind::FolderSize, &folder, nullptr, folder.GetSize(), below});
        return below;
    }

    std::int64_t File(CArcFile& file, const CArcFolder* folder) {
        const std::int64_t size = file.GetSize();
        if (size < 0) {
            Problem({ArcLayoutProblem::Kind::NegativeSize, folder, &file, size, 0});
            return 0;
        }
        if (file.GetOffset() != m_nNext)
            Problem(
                {ArcLayoutProblem::Kind::ContentOffset, folder, &file, file.GetOffset(), m_nNext});
        m_nNext += size;
        m_report.files.push_back({&file, folder});
        return size;
    }

    ArcLayoutReport& m_report;
    const ArcLayoutSink& m_sink;
    std::int64_t m_nNext;
};

} // namespace

// ---- Header and key ----

void PasswordDigest(const char* password, std::uint8_t digest[16]) {
    DigestText(password, digest);
}

void DeriveContentKey(const char* password, std::uint8_t key[16]) {
    // The password's first 16 bytes, zero-padded, enciphered once under the derivation key.
    std::uint8_t block[16] = {};
    std::memcpy(block, password, strnlen(password, sizeof block));
    {
        CAes aes(0, KeyDerivationKey());
        aes.Encrypt(block, block);
    }
    std::memcpy(key, block, sizeof block);
    SecureWipe(block, sizeof block);
}

void ParseHeader(const std::uint8_t (&bytes)[ARC_HEADER_SIZE], ArcHeader& out) {
    out.nVersion = LoadLE32(bytes + ARC_HEADER_VERSION);
    std::memcpy(out.digest, bytes + ARC_HEADER_DIGEST, sizeof out.digest);
    out.nCipherType = LoadLE32(bytes + ARC_HEADER_CIPHER);
    std::memcpy(out.reserved, bytes + ARC_HEADER_RESERVED, sizeof out.reserved);
}

void FormatHeader(const ArcHeader& header, std::uint8_t (&bytes)[ARC_HEADER_SIZE]) {
    StoreLE32(bytes + ARC_HEADER_VERSION, header.nVersion);
    std::memcpy(bytes + ARC_HEADER_DIGEST, header.digest, sizeof header.digest);
    StoreLE32(bytes + ARC_HEADER_CIPHER, header.nCipherType);
    std::memcpy(bytes + ARC_HEADER_RESERVED, header.reserved, sizeof header.reserved);
}

int ReadHeader(CRawFile& file, const char* password, ArcHeader& header, std::uint8_t key[16]) {
    ArcProbe probe;
    const int rc = ProbeArchive(file, probe);
    if (rc != AR_OK)
        return rc;
    return CheckPassword(probe, password, header, key);
}

int RecognizeFormat1(const ArcProbe& probe) {
    ArcHeader header;
    return ParseProbe(probe, header);
}

int OpenFormat1(const ArcProbe& probe, const char* password, std::unique_ptr<CArcFormat>& out) {
    ArcHeader header;
    std::uint8_t key[16] = {};
    int rc = CheckPassword(probe, password, header, key);
    bool usedCp936 = false;
    // A non-ASCII password that failed the digest check is tried once more in CP936, the code
    // page whose bytes archives made on Chinese Windows carry.
    if (rc == AR_WRONG_PASSWORD && HasNonAsciiByte(password)) {
        char converted[1024];
        if (std::strlen(password) < sizeof converted &&
            PasswordToCp936(password, converted, sizeof converted) == AR_OK) {
            rc = CheckPassword(probe, converted, header, key);
            usedCp936 = rc == AR_OK;
        }
        SecureWipe(converted, sizeof converted);
    }
    if (rc == AR_OK) {
        auto format = std::make_unique<CArcFormatV1>(header, key);
        format->SetPasswordConverted(usedCp936);
        out = std::move(format);
    }
    SecureWipe(key, sizeof key);
    return rc;
}

CArcFormatV1* Format1Of(const CArcRoot& root) {
    return dynamic_cast<CArcFormatV1*>(&root.Container().Format());
}

// ---- The format of one archive ----

CArcFormatV1::CArcFormatV1(const char* password, std::int32_t cipherType) {
    m_header.nVersion = 1;
    PasswordDigest(password, m_header.digest);
    m_header.nCipherType = cipherType;
    DeriveContentKey(password, m_key);
}

CArcFormatV1::CArcFormatV1(const ArcHeader& header, const std::uint8_t (&key)[16])
    : m_header(header) {
    std::memcpy(m_key, key, sizeof m_key);
}

CArcFormatV1::~CArcFormatV1() {
    SecureWipe(m_key, sizeof m_key);
}

int CArcFormatV1::Rekeyed(const ArcKeyChange& change, std::unique_ptr<CArcFormat>& out,
                          bool& carry) const {
    carry = false;
    if (change.addSlot || !change.keyFile.empty() || !change.removeSlots.empty())
        return AR_KEY_SLOT;
    if (const int rc = CheckNewPassword(1, change.password); rc != AR_OK)
        return rc;
    ArcHeader header = m_header;
    PasswordDigest(change.password, header.digest);
    std::uint8_t key[16];
    DeriveContentKey(change.password, key);
    out = std::make_unique<CArcFormatV1>(header, key);
    SecureWipe(key, sizeof key);
    return AR_OK;
}

int CArcFormatV1::Reopen(const ArcProbe& probe, CRawFile& file,
                         std::unique_ptr<CArcFormat>& out) const {
    (void)file; // the whole header is in the probe
    // The password is not asked again: the file must carry the digest it was opened under.
    ArcHeader header;
    const int rc = ParseProbe(probe, header);
    if (rc != AR_OK)
        return rc;
    if (std::memcmp(header.digest, m_header.digest, sizeof header.digest) != 0)
        return AR_WRONG_PASSWORD;
    auto format = std::make_unique<CArcFormatV1>(header, m_key);
    format->SetPasswordConverted(m_bCp936);
    out = std::move(format);
    return AR_OK;
}

std::unique_ptr<CCipherStream> CArcFormatV1::OpenStream(const char* path, int mode) const {
    return OpenCipherStream(m_header.nCipherType, m_key, path, mode);
}

int CArcFormatV1::OpenReader(CArcContainer& container, const char* path,
                             std::unique_ptr<CArcContentReader>& out) const {
    std::unique_ptr<CCipherStream> stream = OpenStream(path, OPEN_READ);
    if (!stream)
        return AR_NO_STREAM;
    out = std::make_unique<CV1Reader>(container, std::move(stream));
    return AR_OK;
}

std::unique_ptr<CCipherStream> CArcFormatV1::OpenStream(CRawFile& file) const {
    std::unique_ptr<CCipherStream> stream = KeyedStream(m_header.nCipherType, m_key);
    if (!stream || !file.IsOpen())
        return nullptr;
    const int fd = file.Release();
    if (fd < 0)
        return nullptr;
    stream->GetRawFile().Attach(fd, true);
    return stream;
}

std::unique_ptr<CCipherStream> CArcFormatV1::OpenStreamAgain(const CRawFile& file) const {
    std::unique_ptr<CCipherStream> stream = KeyedStream(m_header.nCipherType, m_key);
    if (!stream || stream->GetRawFile().OpenAgain(file) != AR_OK)
        return nullptr;
    return stream;
}

int CArcFormatV1::OpenWriter(CArcContainer& container, CArcRoot& root, CRawFile& file,
                             std::unique_ptr<CArcVersionWriter>& out) const {
    std::unique_ptr<CCipherStream> stream = OpenStream(file);
    if (!stream)
        return AR_NO_STREAM;
    out = std::make_unique<CV1Writer>(*this, container, root, std::move(stream));
    return AR_OK;
}

int CArcFormatV1::CheckEntry(const CArcFile& entry, CArcContainer& container) const {
    if (entry.GetOffset() < 0)
        return container.Fail(AR_SEEK, ArStep::ReadContent, container.GetPath(), 0);
    if (entry.GetSize() < 0)
        return container.Fail(AR_READ, ArStep::ReadContent, container.GetPath(), 0);
    return AR_OK;
}

// ---- Sizes and layout ----

std::int64_t CArcFormatV1::RecordSize(const CArcFolder& folder) {
    std::int64_t size =
        kFolderRecord + kFileRecord * static_cast<std::int64_t>(folder.Files().size());
    for (const auto& sub : folder.Folders())
        size += RecordSize(*sub);
    return size;
}

std::int64_t CArcFormatV1::MetadataSize(const CArcRoot& root) {
    std::int64_t size =
        ARC_METADATA_BASE + kFileRecord * static_cast<std::int64_t>(root.Files().size());
    for (const auto& folder : root.Folders())
        size += RecordSize(*folder);
    return size;
}

void CArcFormatV1::Layout(CArcRoot& root, std::int64_t& length) const {
    // Computed in 64 bits; the 32-bit fields hold the results only when they fit, which the
    // caller checks against MaxLength. Contents follow one another from the end of the
    // metadata, so the end of the last one is the laid-out length.
    std::int64_t next = MetadataSize(root);
    (void)LayoutChildren(root, next);
    root.SetLayoutWords(0, next);
    length = next;
}

// ---- Metadata ----

int CArcFormatV1::WriteMetadata(const CArcRoot& root, CCipherStream& stream) const {
    std::uint8_t header[ARC_HEADER_SIZE];
    FormatHeader(m_header, header);
    int rc = stream.GetRawFile().Write(header, sizeof header);
    if (rc != AR_OK)
        return rc;
    if ((rc = stream.Seek(static_cast<std::int32_t>(ARC_HEADER_SIZE), 0)) != AR_OK)
        return rc;
    if ((rc = WriteWord(stream, root.GetOffsetWord())) != AR_OK ||
        (rc = WriteWord(stream, root.GetSizeWord())) != AR_OK ||
        (rc = stream.WriteInt(root.GetFolderCount())) != AR_OK ||
        (rc = stream.WriteInt(root.GetFileCount())) != AR_OK)
        return rc;
    return WriteChildren(root, stream);
}

int CArcFormatV1::ReadMetadata(CCipherStream& stream, CArcRoot& root) {
    int rc = stream.Seek(static_cast<std::int32_t>(ARC_HEADER_SIZE), 0);
    if (rc != AR_OK)
        return rc;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::int32_t folders = 0;
    std::int32_t files = 0;
    if ((rc = stream.ReadInt(offset)) != AR_OK || (rc = stream.ReadInt(size)) != AR_OK ||
        (rc = stream.ReadInt(folders)) != AR_OK || (rc = stream.ReadInt(files)) != AR_OK)
        return rc;
    root.SetLayoutWords(offset, size);
    std::int64_t length = 0;
    if ((rc = stream.GetRawFile().GetLength(length)) != AR_OK)
        return rc;
    CTreeReader reader(stream, length);
    if ((rc = reader.Children(root, folders, files, 1)) != AR_OK)
        return rc;
    // Refused now rather than when the content past the end is read.
    if (!reader.ContentsInside())
        return AR_DAMAGED;
    root.Container().CheckContentOverlap(reader.Scan());
    return AR_OK;
}

int CArcFormatV1::ReadTree(CRawFile& file, CArcRoot& root) {
    std::unique_ptr<CCipherStream> stream = CreateCipherStream(m_header.nCipherType);
    if (!stream)
        return AR_DAMAGED;
    stream->SetKey(m_key, sizeof m_key);
    const int fd = file.Release();
    if (fd < 0)
        return AR_READ;
    stream->GetRawFile().Attach(fd, true);
    return ReadMetadata(*stream, root);
}

// ---- The layout check ----

ArcLayoutReport CArcFormatV1::CheckLayout(CArcRoot& root, std::int64_t fileLength,
                                          const ArcLayoutSink& sink) const {
    ArcLayoutReport report;
    const std::int64_t metadata = MetadataSize(root);
    CLayoutWalk walk(report, sink, metadata);
    report.contentBytes = walk.Children(root, nullptr);
    const std::int64_t end = walk.Next();
    if (root.GetOffsetWord() != 0)
        walk.Problem(
            {ArcLayoutProblem::Kind::RootOffset, nullptr, nullptr, root.GetOffsetWord(), 0});
    if (root.GetSizeWord() != end)
        walk.Problem(
            {ArcLayoutProblem::Kind::RootLength, nullptr, nullptr, root.GetSizeWord(), end});
    // The file ends with its last content. Without any, it ends with the last record: the
    // bytes that the metadata size counts beyond the header and root block are never written.
    const bool lengthOk =
        fileLength == end || (report.contentBytes == 0 &&
                              fileLength == metadata - (ARC_METADATA_BASE - ARC_EMPTY_LENGTH));
    if (!lengthOk)
        walk.Problem({ArcLayoutProblem::Kind::FileLength, nullptr, nullptr, fileLength, end});
    return report;
}
