// Format 2 (docs/format.md, "Format 2"): opening and unlocking the header, reading the index
// into the tree, the layout of contents, reading contents through sealed messages, writing a
// new version (contents, then the index, then the header), and carrying unchanged contents
// as their ciphertext once every chunk of them has checked.
#include "engine/ArcFormat2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/Wipe.h"
#include "engine/ArcContainer.h"

namespace {

// Contents move in batches of chunks; progress is told, and bytes handed on, in pieces of at
// most this many, so that a stop comes soon within a batch too.
constexpr std::size_t kPiece = 256u << 10;

const CF2EntryExtra* ExtraOf(const CArcFile& file) {
    return dynamic_cast<const CF2EntryExtra*>(file.GetExtra());
}

// The index's plaintext length below node.
std::uint64_t RecordsLength(const CArcBranch& node) {
    std::uint64_t n = 0;
    for (const auto& folder : node.Folders())
        n += F2RecordLength(true, std::strlen(folder->GetName())) + RecordsLength(*folder);
    for (const auto& file : node.Files())
        n += F2RecordLength(false, std::strlen(file->GetName()));
    return n;
}

// Where the contents below node end: past the furthest of them (from start on).
std::int64_t ContentsEndBelow(const CArcBranch& node, std::int64_t end) {
    for (const auto& folder : node.Folders())
        end = ContentsEndBelow(*folder, end);
    for (const auto& file : node.Files()) {
        const std::int64_t size = std::max<std::int64_t>(file->GetSize(), 0);
        end = std::max<std::int64_t>(
            end, file->GetOffset() +
                     static_cast<std::int64_t>(SealedLength(static_cast<std::uint64_t>(size))));
    }
    return end;
}

std::int64_t ContentsEnd(const CArcRoot& root) {
    return ContentsEndBelow(root, F2_CONTENTS_AT);
}

std::int64_t LayoutChildren(CArcBranch& node, std::int64_t& next) {
    std::int64_t below = 0;
    for (const auto& folder : node.Folders()) {
        const std::int64_t sub = LayoutChildren(*folder, next);
        folder->SetLayoutWords(0, sub);
        below += sub;
    }
    for (const auto& file : node.Files()) {
        file->SetOffset(next);
        const std::int64_t size = std::max<std::int64_t>(file->GetSize(), 0);
        next += static_cast<std::int64_t>(SealedLength(static_cast<std::uint64_t>(size)));
        below += size;
    }
    return below;
}

int PutChildren(const CArcBranch& node, CF2IndexWriter& index) {
    for (const auto& folder : node.Folders()) {
        F2Record r;
        r.bFolder = true;
        r.name = folder->GetName();
        r.nTime = folder->GetTime();
        r.nAttrib = folder->GetAttrib();
        r.nFolders = static_cast<std::uint32_t>(folder->Folders().size());
        r.nFiles = static_cast<std::uint32_t>(folder->Files().size());
        if (const int rc = index.Put(r); rc != AR_OK)
            return rc;
        if (const int rc = PutChildren(*folder, index); rc != AR_OK)
            return rc;
    }
    for (const auto& file : node.Files()) {
        const CF2EntryExtra* extra = ExtraOf(*file);
        if (extra == nullptr)
            return AR_WRITE; // a content that was never written in this format
        F2Record r;
        r.name = file->GetName();
        r.nTime = file->GetTime();
        r.nAttrib = file->GetAttrib();
        r.nOffset = static_cast<std::uint64_t>(file->GetOffset());
        r.nSize = static_cast<std::uint64_t>(file->GetSize());
        std::memcpy(r.salt, extra->salt, SEAL_SALT);
        std::memcpy(r.tag, extra->tag, SEAL_TAG);
        if (const int rc = index.Put(r); rc != AR_OK)
            return rc;
    }
    return AR_OK;
}

// Reads the header bytes of the file: AR_OK, AR_NOT_ARCHIVE when it is shorter, AR_READ.
int ReadHeaderBytes(CRawFile& file, std::uint8_t (&bytes)[F2_HEADER_SIZE]) {
    if (file.Seek(0, 0) != AR_OK)
        return AR_READ;
    if (file.Read(bytes, sizeof bytes) != AR_OK)
        return LastSystemError() == 0 ? AR_NOT_ARCHIVE : AR_READ;
    return AR_OK;
}

// Reads the contents of one version of the file.
class CV2Reader final : public CArcContentReader {
public:
    CV2Reader(CArcContainer& container, const F2MasterKey& master) : m_container(container) {
        std::memcpy(m_master.bytes, master.bytes, SEAL_MASTER);
    }

    CRawFile& File() override { return m_file; }
    const F2MasterKey& Master() const { return m_master; }

    // A reader of entry's message: AR_OK, or the failure recorded.
    int OpenMessage(const CArcFile& entry, CSealReader& reader) {
        return OpenMessage(entry, entry.GetOffset(), reader);
    }

    // The same for the content where it lies at offset (in the version this reader reads).
    int OpenMessage(const CArcFile& entry, std::int64_t offset, CSealReader& reader) {
        const CF2EntryExtra* extra = ExtraOf(entry);
        if (extra == nullptr || entry.GetSize() < 0 || offset < 0)
            return Damaged(entry);
        const int rc = reader.Open(m_file, offset, static_cast<std::uint64_t>(entry.GetSize()),
                                   m_master.bytes, extra->salt, SealKind::Content, extra->tag);
        return rc == AR_OK ? AR_OK : Failed(entry, rc);
    }

    int ReadContent(const CArcFile& entry, const ArcContentSink& sink) override {
        // One reader for every content read in order: its buffers and threads are made once.
        CSealReader& reader = m_sequential;
        if (const int rc = OpenMessage(entry, reader); rc != AR_OK)
            return rc;
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t n = 0;
            if (const int rc = reader.NextBatch(data, n); rc != AR_OK)
                return Failed(entry, rc);
            if (n == 0)
                return AR_OK;
            for (std::size_t at = 0; at < n; at += kPiece) {
                const std::size_t piece = std::min(kPiece, n - at);
                if (const int rc = sink(data + at, piece); rc != AR_OK)
                    return rc;
                if (const int rc = m_container.AdvanceProgress(static_cast<std::int64_t>(piece));
                    rc != AR_OK)
                    return rc;
            }
        }
    }

    int ReadRange(const CArcFile& entry, std::int64_t offset, void* buffer, std::uint32_t length,
                  std::uint32_t& got) override {
        got = 0;
        const CF2EntryExtra* extra = ExtraOf(entry);
        const std::int64_t size = entry.GetSize();
        if (extra == nullptr || size < 0 || entry.GetOffset() < 0)
            return AR_DAMAGED;
        if (offset < 0)
            return AR_SEEK;
        if (offset >= size || length == 0)
            return AR_OK;
        // The message's key is set up once for a run of reads of one content: a range read
        // again of the same place, size, salt and tag is the same message.
        int rc = AR_OK;
        if (!m_bRangeOpen || m_nRangeOffset != entry.GetOffset() ||
            m_nRangeSize != static_cast<std::uint64_t>(size) ||
            std::memcmp(m_rangeSalt, extra->salt, SEAL_SALT) != 0 ||
            std::memcmp(m_rangeTag, extra->tag, SEAL_TAG) != 0) {
            m_bRangeOpen = false;
            rc = m_range.Open(m_file, entry.GetOffset(), static_cast<std::uint64_t>(size),
                              m_master.bytes, extra->salt, SealKind::Content, extra->tag);
            if (rc != AR_OK)
                return rc;
            m_bRangeOpen = true;
            m_nRangeOffset = entry.GetOffset();
            m_nRangeSize = static_cast<std::uint64_t>(size);
            std::memcpy(m_rangeSalt, extra->salt, SEAL_SALT);
            std::memcpy(m_rangeTag, extra->tag, SEAL_TAG);
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::uint64_t left =
            std::min<std::uint64_t>(length, static_cast<std::uint64_t>(size - offset));
        bool staged = false; // m_chunk holds plaintext
        // Only the chunks that hold the range are read and checked. A chunk the range holds
        // whole is deciphered straight into the caller's buffer; the first and last, when the
        // range takes only part of them, through m_chunk.
        while (left > 0) {
            const auto index = static_cast<std::uint64_t>(offset) / SEAL_CHUNK;
            const auto skip =
                static_cast<std::size_t>(static_cast<std::uint64_t>(offset) - index * SEAL_CHUNK);
            const std::uint64_t chunkLength = std::min<std::uint64_t>(
                SEAL_CHUNK, static_cast<std::uint64_t>(size) - index * SEAL_CHUNK);
            std::uint32_t n = 0;
            if (skip == 0 && left >= chunkLength) {
                if ((rc = m_range.ReadChunk(index, out + got, n)) != AR_OK)
                    break;
                got += n;
                left -= n;
                offset += n;
                continue;
            }
            if (!m_chunk && !(m_chunk = AllocateAligned(SEAL_CHUNK))) {
                rc = AR_READ;
                break;
            }
            staged = true;
            if ((rc = m_range.ReadChunk(index, m_chunk.get(), n)) != AR_OK)
                break;
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, n - skip));
            std::memcpy(out + got, m_chunk.get() + skip, take);
            got += take;
            left -= take;
            offset += take;
        }
        if (staged)
            SecureWipe(m_chunk.get(), SEAL_CHUNK);
        return rc;
    }

    ~CV2Reader() override {
        if (m_chunk)
            SecureWipe(m_chunk.get(), SEAL_CHUNK);
    }

    int Failed(const CArcFile& entry, int rc) {
        if (rc == AR_DAMAGED)
            return Damaged(entry);
        return m_container.Fail(rc, ArStep::ReadContent, m_container.GetPath());
    }

    int Damaged(const CArcFile& entry) {
        (void)entry;
        return m_container.Fail(AR_DAMAGED, ArStep::ReadContent, m_container.GetPath(), 0);
    }

    CRawFile m_file;

private:
    CArcContainer& m_container;
    F2MasterKey m_master;
    AlignedBuffer m_chunk;
    // The message ReadRange read last, kept open with its key for the next range of it.
    CSealReader m_range;
    bool m_bRangeOpen = false;
    std::int64_t m_nRangeOffset = 0;
    std::uint64_t m_nRangeSize = 0;
    std::uint8_t m_rangeSalt[SEAL_SALT] = {};
    std::uint8_t m_rangeTag[SEAL_TAG] = {};
    CSealReader m_sequential;
};

// Writes one new version: contents from the end of the header on, then the index, then the
// header at the start.
class CV2Writer final : public CArcVersionWriter {
public:
    CV2Writer(const CArcFormatV2& format, CArcContainer& container, CArcRoot& root)
        : m_format(format), m_container(container), m_root(root) {}

    CRawFile& File() override { return m_file; }

    int Begin() override {
        // The header's place, written last: its fields are known once the index is.
        std::uint8_t zero[F2_HEADER_SIZE] = {};
        m_file.SetEarlyWriteback(true);
        return m_file.Write(zero, sizeof zero);
    }

    int CarryContent(const CArcFile& entry, std::int64_t previousOffset,
                     CArcContentReader& reader) override {
        // The reader is one of this format's, on the previous version of this archive; the
        // entry is unchanged since, so its salt and tag are those of the content there.
        auto& from = static_cast<CV2Reader&>(reader);
        CSealReader& check = m_carry;
        if (const int rc = from.OpenMessage(entry, previousOffset, check); rc != AR_OK)
            return rc;
        if (const int rc = m_file.Seek(entry.GetOffset(), 0); rc != AR_OK)
            return rc;
        // Every chunk's tag is checked, on the very bytes that are then written, before its
        // ciphertext goes into the new version, so that a damaged content is never carried
        // into it; nothing is deciphered.
        const int rc = check.CarryTo(
            m_file,
            [](std::uint64_t n, void* container) {
                return static_cast<CArcContainer*>(container)->AdvanceProgress(
                    static_cast<std::int64_t>(n));
            },
            &m_container);
        if (rc == AR_DAMAGED || rc == AR_READ)
            return from.Failed(entry, rc);
        return rc;
    }

    int WriteContent(CArcFile& entry, CArcContentSource& source) override {
        auto extra = std::make_unique<CF2EntryExtra>();
        if (F2NewSalt(extra->salt) != AR_OK)
            return AR_WRITE;
        if (const int rc = m_file.Seek(entry.GetOffset(), 0); rc != AR_OK)
            return rc;
        CSealWriter& writer = m_seal;
        if (const int rc =
                writer.Begin(m_file, m_format.Master().bytes, extra->salt, SealKind::Content);
            rc != AR_OK)
            return rc;
        auto left = static_cast<std::uint64_t>(entry.GetSize());
        while (left > 0) {
            std::uint8_t* space = nullptr;
            std::size_t room = 0;
            if (const int rc = writer.Space(space, room); rc != AR_OK)
                return rc;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, std::min(room, kPiece)));
            if (const int rc = source.Read(space, n); rc != AR_OK)
                return rc;
            writer.Commit(n);
            left -= n;
            if (const int rc = m_container.AdvanceProgress(static_cast<std::int64_t>(n));
                rc != AR_OK)
                return rc;
        }
        if (const int rc = writer.Finish(extra->tag); rc != AR_OK)
            return rc;
        const CArcEntryExtra* had = entry.GetExtra();
        m_format.NoteReplacedExtra(entry.GetId(), had != nullptr ? had->Clone() : nullptr);
        entry.SetExtra(std::move(extra));
        return AR_OK;
    }

    int Finish() override {
        // A slot that is being wrapped anew goes into this header.
        if (const int rc = m_format.SettleSlots(); rc != AR_OK)
            return rc;
        F2Header header = m_format.Header();
        // The index follows the last content of the layout (contents may have been written in
        // another order: a check-in writes its new content after the carried ones).
        const std::int64_t here = ContentsEnd(m_root);
        if (const int rc = m_file.Seek(here, 0); rc != AR_OK)
            return rc;
        header.nIndexOffset = static_cast<std::uint64_t>(here);
        if (F2NewSalt(header.indexSalt) != AR_OK)
            return AR_WRITE;
        CSealWriter& writer = m_seal;
        if (const int rc =
                writer.Begin(m_file, m_format.Master().bytes, header.indexSalt, SealKind::Index);
            rc != AR_OK)
            return rc;
        CF2IndexWriter index(writer);
        int rc = index.Begin(static_cast<std::uint32_t>(m_root.Folders().size()),
                             static_cast<std::uint32_t>(m_root.Files().size()));
        if (rc == AR_OK)
            rc = PutChildren(m_root, index);
        header.nIndexLength = writer.Size();
        if (rc == AR_OK)
            rc = writer.Finish(header.indexTag);
        if (rc != AR_OK)
            return rc;
        std::uint8_t bytes[F2_HEADER_SIZE];
        if (F2EncodeHeader(header, m_format.Master(), bytes) != AR_OK)
            return AR_WRITE;
        if ((rc = m_file.Seek(0, 0)) != AR_OK)
            return rc;
        return m_file.Write(bytes, sizeof bytes);
    }

    int Close() override { return m_file.Close(); }

    CRawFile m_file;

private:
    const CArcFormatV2& m_format;
    CArcContainer& m_container;
    CArcRoot& m_root;
    // Made once for every content of the version: their buffers and threads with them.
    CSealWriter m_seal;
    CSealReader m_carry;
};

// Gives every folder below node the size of the contents below it (the index keeps none).
std::int64_t SizeFolders(CArcBranch& node) {
    std::int64_t below = 0;
    for (const auto& folder : node.Folders()) {
        const std::int64_t sub = SizeFolders(*folder);
        folder->SetLayoutWords(0, sub);
        below += sub;
    }
    for (const auto& file : node.Files())
        below += std::max<std::int64_t>(file->GetSize(), 0);
    return below;
}

// Builds the tree from the index's records.
int ReadIndex(CF2IndexReader& index, CArcRoot& root) {
    std::uint32_t folders = 0, files = 0;
    if (const int rc = index.Begin(folders, files); rc != AR_OK)
        return rc;
    // The branch at each depth that the next records of that depth go into.
    std::vector<CArcBranch*> at{&root};
    for (;;) {
        F2Record r;
        std::uint32_t depth = 0;
        bool done = false;
        if (const int rc = index.Next(r, depth, done); rc != AR_OK)
            return rc;
        if (done)
            return AR_OK;
        at.resize(depth);
        CArcBranch& parent = *at[depth - 1];
        if (r.bFolder) {
            auto folder = std::make_unique<CArcFolder>(&root, parent.AsFolder());
            folder->SetName(r.name.c_str());
            folder->SetTime(static_cast<std::int32_t>(r.nTime));
            folder->SetAttrib(r.nAttrib);
            CArcFolder& made = parent.AppendFolder(std::move(folder));
            at.push_back(&made);
        } else {
            auto file = std::make_unique<CArcFile>(&root);
            file->SetName(r.name.c_str());
            file->SetTime(static_cast<std::int32_t>(r.nTime));
            file->SetAttrib(r.nAttrib);
            file->SetOffset(static_cast<std::int64_t>(r.nOffset));
            file->SetSize(static_cast<std::int64_t>(r.nSize));
            auto extra = std::make_unique<CF2EntryExtra>();
            std::memcpy(extra->salt, r.salt, SEAL_SALT);
            std::memcpy(extra->tag, r.tag, SEAL_TAG);
            file->SetExtra(std::move(extra));
            parent.AppendFile(std::move(file));
        }
    }
}

} // namespace

CArcFormatV2* Format2Of(const CArcRoot& root) {
    return dynamic_cast<CArcFormatV2*>(&root.Container().Format());
}

int CArcFormatV2::Create(const char* password, const F2KeyFile* keyFile, const Argon2Params& cost,
                         std::unique_ptr<CArcFormat>& out) {
    // No cost given: it is measured on this machine.
    const bool measure = cost.nMemoryKib == 0 && cost.nPasses == 0;
    if (!measure && !F2KdfAllowedForNew(cost))
        return AR_KDF_LIMITS;
    std::unique_ptr<CArcFormatV2> made(new CArcFormatV2());
    if (F2NewMasterKey(made->m_master) != AR_OK)
        return AR_WRITE;
    made->m_nSlot = 0;
    made->KeepKeyFile(keyFile);
    // The password step, and the measuring of its cost, run on a thread of their own while the
    // first version's contents are written; its header waits for the slot. With a key file,
    // the password alone opens nothing: the one slot needs both.
    made->StartWrap(0, keyFile != nullptr ? F2_SLOT_KEY_FILE : F2_SLOT_PASSWORD, cost, password,
                    keyFile, measure);
    out = std::move(made);
    return AR_OK;
}

int CArcFormatV2::Open(const std::uint8_t (&bytes)[F2_HEADER_SIZE], const char* password,
                       const F2KeyFile* keyFile, std::unique_ptr<CArcFormat>& out) {
    std::unique_ptr<CArcFormatV2> made(new CArcFormatV2());
    int rc = F2DecodeHeader(bytes, made->m_header);
    if (rc == AR_OK)
        rc = F2UnwrapSlots(made->m_header, password, keyFile, made->m_master, made->m_nSlot);
    // A slot opened: a header that then fails its tag was changed.
    if (rc == AR_OK)
        rc = F2CheckHeaderTag(bytes, made->m_master);
    if (rc == AR_OK) {
        made->KeepKeyFile(keyFile);
        out = std::move(made);
    }
    return rc;
}

void CArcFormatV2::KeepKeyFile(const F2KeyFile* keyFile) {
    m_bKeyFile = keyFile != nullptr;
    if (keyFile != nullptr)
        std::memcpy(m_keyFile.digest, keyFile->digest, sizeof m_keyFile.digest);
}

int CArcFormatV2::Rekeyed(const ArcKeyChange& change, std::unique_ptr<CArcFormat>& out,
                          bool& carry) const {
    carry = true;
    std::unique_ptr<CArcFormatV2> made(new CArcFormatV2());
    made->m_header = m_header;
    std::memcpy(made->m_master.bytes, m_master.bytes, SEAL_MASTER);
    made->m_nSlot = m_nSlot;
    made->KeepKeyFile(m_bKeyFile ? &m_keyFile : nullptr);
    F2Slot* slots = made->m_header.slots;
    for (const int index : change.removeSlots) {
        if (index < 0 || index >= static_cast<int>(F2_SLOT_COUNT) ||
            m_header.slots[index].nKind == F2_SLOT_EMPTY)
            return AR_KEY_SLOT;
        slots[index] = F2Slot{};
    }
    if (change.password != nullptr) {
        if (*change.password == '\0')
            return AR_PASSWORD_LENGTH;
        // The slot written: a free one, or the one that opened (which must not also go).
        int target = -1;
        if (change.addSlot) {
            for (int i = 0; i < static_cast<int>(F2_SLOT_COUNT) && target < 0; ++i)
                if (slots[i].nKind == F2_SLOT_EMPTY)
                    target = i;
        } else {
            const int asked = change.slot >= 0 ? change.slot : m_nSlot;
            if (asked >= 0 && asked < static_cast<int>(F2_SLOT_COUNT) &&
                slots[asked].nKind != F2_SLOT_EMPTY)
                target = asked;
        }
        if (target < 0)
            return AR_KEY_SLOT;
        F2KeyFile digest;
        const F2KeyFile* keyFile = nullptr;
        if (!change.keyFile.empty()) {
            if (F2ReadKeyFile(change.keyFile.c_str(), digest) != AR_OK)
                return AR_KEY_FILE;
            keyFile = &digest;
        } else if (!change.addSlot && slots[target].nKind == F2_SLOT_KEY_FILE) {
            // The slot keeps needing its key file: known here only for the slot that opened.
            if (!m_bKeyFile || target != m_nSlot)
                return AR_KEY_SLOT;
            keyFile = &m_keyFile;
        }
        // A slot written anew keeps its cost; a new one takes that of the slot that opened.
        const int costOf = change.addSlot ? m_nSlot : target;
        Argon2Params cost = change.kdf;
        if (cost.nMemoryKib == 0 && cost.nPasses == 0)
            cost = costOf >= 0 ? m_header.slots[costOf].kdf : Argon2Params{};
        if (cost.nLanes == 0)
            cost.nLanes = F2DefaultLanes();
        // A slot below the floor (made by a build for tests) is not copied into a new one.
        if (change.kdf.nMemoryKib == 0 && change.kdf.nPasses == 0 && !F2KdfAllowedForNew(cost))
            cost = F2CalibrateKdf();
        if (!F2KdfAllowedForNew(cost))
            return AR_KDF_LIMITS;
        const std::uint8_t kind = keyFile != nullptr ? F2_SLOT_KEY_FILE : F2_SLOT_PASSWORD;
        if (!change.addSlot && target == m_nSlot && keyFile != nullptr)
            made->KeepKeyFile(keyFile);
        if (made->m_nSlot >= 0 && made->m_nSlot != target &&
            slots[made->m_nSlot].nKind == F2_SLOT_EMPTY)
            made->m_nSlot = -1;
        // The slot is wrapped while the new version is written; its header waits for it.
        made->StartWrap(target, kind, cost, change.password, keyFile);
    } else if (change.addSlot || !change.keyFile.empty()) {
        return AR_KEY_SLOT;
    } else {
        bool any = false;
        for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i)
            any = any || slots[i].nKind != F2_SLOT_EMPTY;
        if (!any)
            return AR_KEY_SLOT;
        if (made->m_nSlot >= 0 && slots[made->m_nSlot].nKind == F2_SLOT_EMPTY)
            made->m_nSlot = -1;
    }
    out = std::move(made);
    return AR_OK;
}

// A slot being wrapped: what the thread needs, its own copies, wiped when it goes.
struct CArcFormatV2::PendingSlot {
    std::string password;
    F2KeyFile keyFile;
    bool hasKeyFile = false;
    Argon2Params cost;
    std::uint8_t kind = F2_SLOT_EMPTY;
    int index = 0;
    bool measure = false; // the cost is measured first
    int rc = AR_OK;
    std::thread thread;
    ~PendingSlot() {
        if (thread.joinable())
            thread.join();
        if (!password.empty())
            SecureWipe(password.data(), password.size());
    }
};

CArcFormatV2::CArcFormatV2() = default;

CArcFormatV2::~CArcFormatV2() {
    (void)SettleSlots();
}

void CArcFormatV2::StartWrap(int index, std::uint8_t kind, const Argon2Params& cost,
                             const char* password, const F2KeyFile* keyFile, bool measure) {
    auto pending = std::make_unique<PendingSlot>();
    pending->password = password;
    if (keyFile != nullptr) {
        std::memcpy(pending->keyFile.digest, keyFile->digest, sizeof pending->keyFile.digest);
        pending->hasKeyFile = true;
    }
    pending->cost = cost;
    pending->kind = kind;
    pending->index = index;
    pending->measure = measure;
    m_header.slots[index] = F2Slot{};
    PendingSlot* job = pending.get();
    auto wrap = [this, job] {
        if (job->measure)
            job->cost = F2CalibrateKdf();
        job->rc =
            F2WrapSlot(m_header.slots[job->index], job->kind, job->cost, job->password.c_str(),
                       job->hasKeyFile ? &job->keyFile : nullptr, m_master);
    };
    // Until SettleSlots only that thread touches the slot; the master key is only read. Without
    // a thread to be had, the slot is wrapped here and now.
    try {
        pending->thread = std::thread(wrap);
    } catch (...) {
        wrap();
    }
    m_pending = std::move(pending);
}

int CArcFormatV2::SettleSlots() const {
    if (m_pending) {
        m_pending->thread.join();
        if (m_pending->rc != AR_OK)
            m_nPendingRc = m_pending->rc;
        m_pending.reset();
    }
    return m_nPendingRc;
}

int CArcFormatV2::SetSlot(int index, std::uint8_t kind, const Argon2Params& cost,
                          const char* password, const F2KeyFile* keyFile) {
    if (index < 0 || index >= static_cast<int>(F2_SLOT_COUNT))
        return AR_NOT_FOUND;
    if (kind == F2_SLOT_EMPTY) {
        m_header.slots[index] = F2Slot{};
        return AR_OK;
    }
    if (!F2KdfAllowedForNew(cost))
        return AR_KDF_LIMITS;
    return F2WrapSlot(m_header.slots[index], kind, cost, password, keyFile, m_master);
}

int CArcFormatV2::Reopen(const ArcProbe& probe, CRawFile& file,
                         std::unique_ptr<CArcFormat>& out) const {
    (void)probe;
    std::uint8_t bytes[F2_HEADER_SIZE];
    int rc = ReadHeaderBytes(file, bytes);
    if (rc != AR_OK)
        return rc;
    std::unique_ptr<CArcFormatV2> made(new CArcFormatV2());
    if ((rc = F2DecodeHeader(bytes, made->m_header)) != AR_OK)
        return rc;
    // No password is asked again: the master key this one holds must check the header. (A
    // new password changes the slots only; the master key stays the archive's.)
    if (F2CheckHeaderTag(bytes, m_master) != AR_OK)
        return AR_WRONG_PASSWORD;
    std::memcpy(made->m_master.bytes, m_master.bytes, SEAL_MASTER);
    made->m_nSlot = m_nSlot;
    made->KeepKeyFile(m_bKeyFile ? &m_keyFile : nullptr);
    out = std::move(made);
    return AR_OK;
}

int CArcFormatV2::ReadTree(CRawFile& file, CArcRoot& root) {
    std::int64_t length = 0;
    if (file.GetLength(length) != AR_OK)
        return AR_READ;
    const std::uint64_t at = m_header.nIndexOffset;
    if (m_header.nIndexLength > SEAL_MAX_SIZE || at < F2_CONTENTS_AT ||
        at > static_cast<std::uint64_t>(length) ||
        SealedLength(m_header.nIndexLength) != static_cast<std::uint64_t>(length) - at)
        return AR_DAMAGED;
    CSealReader in;
    int rc = in.Open(file, static_cast<std::int64_t>(at), m_header.nIndexLength, m_master.bytes,
                     m_header.indexSalt, SealKind::Index, m_header.indexTag);
    if (rc != AR_OK)
        return rc;
    CF2IndexReader index(in, at);
    rc = ReadIndex(index, root);
    if (rc == AR_OK) {
        root.SetLayoutWords(0, SizeFolders(root));
        root.Container().CheckContentOverlap();
    }
    (void)file.Close();
    return rc;
}

std::uint64_t CArcFormatV2::IndexLength(const CArcRoot& root) {
    return 8 + RecordsLength(root);
}

void CArcFormatV2::Layout(CArcRoot& root, std::int64_t& length) const {
    std::int64_t next = F2_CONTENTS_AT;
    const std::int64_t below = LayoutChildren(root, next);
    root.SetLayoutWords(0, below);
    length = next + static_cast<std::int64_t>(SealedLength(IndexLength(root)));
}

void CArcFormatV2::NoteReplacedExtra(std::uint64_t id, std::unique_ptr<CArcEntryExtra> old) const {
    // The first one noted for an entry is what the tree had before the rewrite.
    m_replaced.try_emplace(id, std::move(old));
}

void CArcFormatV2::EndRewrite(CArcRoot& root, bool committed) const {
    if (!committed && !m_replaced.empty()) {
        // Entries that a failed rewrite wrote anew get the salt and tag of the content that
        // the archive file still holds for them; entries the undo removed are gone already.
        std::vector<CArcBranch*> pending{&root};
        while (!pending.empty()) {
            CArcBranch* node = pending.back();
            pending.pop_back();
            for (const auto& folder : node->Folders())
                pending.push_back(folder.get());
            for (const auto& file : node->Files())
                if (const auto it = m_replaced.find(file->GetId()); it != m_replaced.end())
                    file->SetExtra(it->second ? it->second->Clone() : nullptr);
        }
    }
    m_replaced.clear();
}

int CArcFormatV2::CheckEntry(const CArcFile& entry, CArcContainer& container) const {
    if (entry.GetOffset() < static_cast<std::int64_t>(F2_CONTENTS_AT) || entry.GetSize() < 0 ||
        ExtraOf(entry) == nullptr)
        return container.Fail(AR_DAMAGED, ArStep::ReadContent, container.GetPath(), 0);
    return AR_OK;
}

int CArcFormatV2::OpenReader(CArcContainer& container, const char* path,
                             std::unique_ptr<CArcContentReader>& out) const {
    auto reader = std::make_unique<CV2Reader>(container, m_master);
    if (reader->m_file.Open(path, OPEN_READ) != 0)
        return AR_NO_STREAM;
    out = std::move(reader);
    return AR_OK;
}

int CArcFormatV2::OpenWriter(CArcContainer& container, CArcRoot& root, CRawFile& file,
                             std::unique_ptr<CArcVersionWriter>& out) const {
    auto writer = std::make_unique<CV2Writer>(*this, container, root);
    const int fd = file.IsOpen() ? file.Release() : -1;
    if (fd < 0)
        return AR_NO_STREAM;
    writer->m_file.Attach(fd, true);
    out = std::move(writer);
    return AR_OK;
}

ArcLayoutReport CArcFormatV2::CheckLayout(CArcRoot& root, std::int64_t fileLength,
                                          const ArcLayoutSink& sink) const {
    ArcLayoutReport report;
    std::int64_t next = F2_CONTENTS_AT;
    // Contents in the order of the records, each where the one before ends; the index after
    // the last.
    std::function<std::int64_t(CArcBranch&, const CArcFolder*)> walk =
        [&](CArcBranch& node, const CArcFolder* folder) -> std::int64_t {
        std::int64_t total = 0;
        for (const auto& sub : node.Folders()) {
            ++report.folderCount;
            total += walk(*sub, sub.get());
        }
        for (const auto& file : node.Files()) {
            if (file->GetOffset() != next) {
                ++report.problemCount;
                sink({ArcLayoutProblem::Kind::ContentOffset, folder, file.get(), file->GetOffset(),
                      next});
            }
            next += static_cast<std::int64_t>(SealedLength(
                static_cast<std::uint64_t>(std::max<std::int64_t>(file->GetSize(), 0))));
            total += file->GetSize();
            report.files.push_back({file.get(), folder});
        }
        return total;
    };
    report.contentBytes = walk(root, nullptr);
    const std::int64_t end = next + static_cast<std::int64_t>(SealedLength(m_header.nIndexLength));
    if (static_cast<std::uint64_t>(next) != m_header.nIndexOffset || fileLength != end) {
        ++report.problemCount;
        sink({ArcLayoutProblem::Kind::FileLength, nullptr, nullptr, fileLength, end});
    }
    return report;
}

bool Format2NeedsKeyFile(const char* path) {
    return Format2SlotKinds(path).keyFile;
}

F2SlotKinds Format2SlotKinds(const char* path) {
    F2SlotKinds kinds;
    CRawFile file;
    if (path == nullptr || file.Open(path, OPEN_READ) != AR_OK)
        return kinds;
    std::uint8_t bytes[F2_HEADER_SIZE];
    F2Header header;
    if (ReadHeaderBytes(file, bytes) != AR_OK || F2DecodeHeader(bytes, header) != AR_OK)
        return kinds;
    for (const F2Slot& slot : header.slots) {
        kinds.password = kinds.password || slot.nKind == F2_SLOT_PASSWORD;
        kinds.keyFile = kinds.keyFile || slot.nKind == F2_SLOT_KEY_FILE;
    }
    return kinds;
}

int RecognizeFormat2(const ArcProbe& probe) {
    const std::uint8_t* b = probe.bytes;
    const std::uint32_t length = b[4] | (b[5] << 8) | (b[6] << 16) | (std::uint32_t{b[7]} << 24);
    if (probe.fileLength < static_cast<std::int64_t>(F2_HEADER_SIZE) || length != F2_HEADER_SIZE ||
        b[8] != F2_AEAD_AES256GCM || b[9] != F2_SLOT_COUNT)
        return AR_NOT_ARCHIVE;
    return AR_OK;
}

int OpenFormat2(CRawFile& file, const char* password, const char* keyFile,
                std::unique_ptr<CArcFormat>& out) {
    std::uint8_t bytes[F2_HEADER_SIZE];
    int rc = ReadHeaderBytes(file, bytes);
    if (rc != AR_OK)
        return rc;
    F2KeyFile digest;
    if (keyFile != nullptr && *keyFile != '\0') {
        if ((rc = F2ReadKeyFile(keyFile, digest)) != AR_OK)
            return AR_KEY_FILE;
    }
    return CArcFormatV2::Open(bytes, password,
                              keyFile != nullptr && *keyFile != '\0' ? &digest : nullptr, out);
}
