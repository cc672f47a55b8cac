#include "stream/SealedStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/Kdf.h"
#include "crypto/Wipe.h"

namespace {

// Labels of the message keys: the format's version and the kind of message.
constexpr char kContentLabel[] = "tessor 2 content";
constexpr char kIndexLabel[] = "tessor 2 index";

// A stored chunk: SEAL_CHUNK plaintext bytes at most and the tag.
constexpr std::size_t kStoredChunk = SEAL_CHUNK + SEAL_TAG;
// Plaintext bytes of a full batch.
constexpr std::size_t kBatchPlain = std::size_t{SEAL_BATCH} * SEAL_CHUNK;
// A batch as stored.
constexpr std::size_t kBatchStored = std::size_t{SEAL_BATCH} * kStoredChunk;

// The message's key into key, and aead keyed with it.
int Keyed(CAead& aead, const std::uint8_t (&master)[SEAL_MASTER],
          const std::uint8_t (&salt)[SEAL_SALT], SealKind kind,
          std::uint8_t (&key)[AEAD_KEY_SIZE]) {
    int rc = DeriveSealKey(master, salt, kind, key);
    if (rc == AR_OK)
        rc = aead.SetKey(key) == CRYPTO_OK ? AR_OK : -1;
    return rc;
}

} // namespace

// Helper threads that seal, open or check the chunks of one batch beside the caller's thread,
// each with a cipher context of its own under the message's key. The caller hands over one job
// at a time and waits for it: the threads touch nothing of the caller's between jobs.
class CSealCrew {
public:
    using Job = int (*)(CAead& aead, std::uint64_t i, void* context);

    // A crew of helpers beside the caller, or none when the machine has one processor or no
    // thread can be had (the caller then does the work alone).
    static std::unique_ptr<CSealCrew> Make() {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned helpers = cores < 2 ? 0 : std::min(cores - 1, 3u);
        if (helpers == 0)
            return nullptr;
        std::unique_ptr<CSealCrew> crew(new CSealCrew(helpers + 1));
        try {
            for (unsigned w = 1; w <= helpers; ++w)
                crew->m_threads.emplace_back([c = crew.get(), w] { c->Serve(w); });
        } catch (...) {
            return nullptr; // the destructor ends the threads started
        }
        return crew;
    }

    ~CSealCrew() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_start.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        SecureWipe(m_key, sizeof m_key);
    }

    // The key of the next jobs (the workers key their contexts when they next work).
    void SetKey(const std::uint8_t (&key)[AEAD_KEY_SIZE]) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(m_key, key, sizeof m_key);
        ++m_nKeyGeneration;
    }

    // Runs job(aead, i, context) for every i below n on the helpers and the caller's thread, and
    // returns when all are done: AR_OK, or a failure one of them gave.
    int Run(std::uint64_t n, Job job, void* context) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = job;
            m_pContext = context;
            m_nCount = n;
            m_next.store(0);
            m_failure.store(AR_OK);
            m_nBusy = m_threads.size();
            ++m_nJob;
        }
        m_start.notify_all();
        Work(0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_nBusy == 0; });
        return m_failure.load();
    }

private:
    explicit CSealCrew(unsigned workers) : m_aeads(workers), m_keyedAt(workers, 0) {}

    void Serve(unsigned w) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_bQuit || m_nJob != seen; });
                if (m_bQuit)
                    return;
                seen = m_nJob;
            }
            Work(w);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_nBusy == 0)
                m_done.notify_one();
        }
    }

    // Worker w takes the next items of the job until none is left.
    void Work(unsigned w) {
        CAead& aead = m_aeads[w];
        if (m_keyedAt[w] != m_nKeyGeneration) {
            if (aead.SetKey(m_key) != CRYPTO_OK) {
                NoteSystemError(EIO);
                m_failure.store(AR_READ);
                return;
            }
            m_keyedAt[w] = m_nKeyGeneration;
        }
        for (std::uint64_t i; (i = m_next.fetch_add(1)) < m_nCount;)
            if (const int rc = m_job(aead, i, m_pContext); rc != AR_OK) {
                int none = AR_OK;
                m_failure.compare_exchange_strong(none, rc);
            }
    }

    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    std::vector<CAead> m_aeads;           // worker 0 is the caller
    std::vector<std::uint64_t> m_keyedAt; // the key generation each worker's context has
    std::uint8_t m_key[AEAD_KEY_SIZE] = {};
    std::uint64_t m_nKeyGeneration = 1;
    Job m_job = nullptr;
    void* m_pContext = nullptr;
    std::uint64_t m_nCount = 0;
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<int> m_failure{AR_OK};
    std::size_t m_nBusy = 0;
    std::uint64_t m_nJob = 0;
    bool m_bQuit = false;
    std::vector<std::thread> m_threads; // last: they start once everything above is set
};

int DeriveSealKey(const std::uint8_t (&master)[SEAL_MASTER], const std::uint8_t (&salt)[SEAL_SALT],
                  SealKind kind, std::uint8_t (&key)[AEAD_KEY_SIZE]) {
    const char* label = kind == SealKind::Content ? kContentLabel : kIndexLabel;
    const std::size_t length =
        kind == SealKind::Content ? sizeof kContentLabel - 1 : sizeof kIndexLabel - 1;
    return HkdfSha256(master, sizeof master, salt, sizeof salt, label, length, key, sizeof key) ==
                   CRYPTO_OK
               ? AR_OK
               : -1;
}

void SealNonce(std::uint64_t index, bool last, std::uint8_t (&nonce)[AEAD_NONCE_SIZE]) {
    for (int i = 0; i < 8; ++i)
        nonce[i] = static_cast<std::uint8_t>(index >> (8 * i));
    nonce[8] = nonce[9] = nonce[10] = 0;
    nonce[11] = last ? 1 : 0;
}

CSealWriter::CSealWriter() = default;

CSealWriter::~CSealWriter() {
    if (m_pBatch)
        SecureWipe(m_pBatch.get(), kBatchPlain);
    SecureWipe(m_key, sizeof m_key);
}

int CSealWriter::Begin(CRawFile& file, const std::uint8_t (&master)[SEAL_MASTER],
                       const std::uint8_t (&salt)[SEAL_SALT], SealKind kind) {
    m_pFile = &file;
    m_nFill = 0;
    m_nIndex = 0;
    m_nSealed = 0;
    if (!m_pBatch && !(m_pBatch = AllocateAligned(kBatchPlain))) {
        NoteSystemError(ENOMEM);
        return AR_WRITE;
    }
    if (Keyed(m_aead, master, salt, kind, m_key) != AR_OK) {
        NoteSystemError(EIO);
        return AR_WRITE;
    }
    if (m_pCrew)
        m_pCrew->SetKey(m_key);
    return AR_OK;
}

namespace {

// One chunk of a batch to seal: plaintext in, its stored form (ciphertext and tag) out.
struct SealJob {
    const std::uint8_t* plain;
    std::uint8_t* out;
    std::uint64_t firstIndex;
    std::uint64_t count;
    std::size_t lastLength; // of the batch's last chunk
    bool last;              // the batch's last chunk is the message's
};

int SealOne(CAead& aead, std::uint64_t i, void* context) {
    const auto& job = *static_cast<const SealJob*>(context);
    const bool lastOfBatch = i + 1 == job.count;
    const std::size_t n = lastOfBatch ? job.lastLength : SEAL_CHUNK;
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(job.firstIndex + i, lastOfBatch && job.last, nonce);
    std::uint8_t tag[SEAL_TAG];
    std::uint8_t* out = job.out + i * kStoredChunk;
    if (aead.Seal(nonce, nullptr, 0, job.plain + i * SEAL_CHUNK, n, out, tag) != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_WRITE;
    }
    std::memcpy(out + n, tag, SEAL_TAG);
    return AR_OK;
}

} // namespace

int CSealWriter::Seal(bool last) {
    // Full chunks, and the rest as the last one (an empty message is one empty chunk).
    const std::uint64_t k = m_nFill == 0 ? 1 : (m_nFill - 1) / SEAL_CHUNK + 1;
    const std::size_t lastLength = m_nFill - static_cast<std::size_t>(k - 1) * SEAL_CHUNK;
    const std::size_t stored = m_nFill + static_cast<std::size_t>(k) * SEAL_TAG;
    // Sealed straight into the file's write buffer where it has room, else into the writer's.
    std::uint8_t* space = nullptr;
    if (const int rc = m_pFile->WriteSpace(stored, space); rc != AR_OK)
        return rc;
    if (space == nullptr) {
        if (!m_pOut && !(m_pOut = AllocateAligned(kBatchStored))) {
            NoteSystemError(ENOMEM);
            return AR_WRITE;
        }
        space = m_pOut.get();
    }
    SealJob job{m_pBatch.get(), space, m_nIndex, k, lastLength, last};
    int rc = AR_OK;
    if (k > 1 && !m_pCrew && !m_bNoCrew) {
        m_pCrew = CSealCrew::Make();
        m_bNoCrew = !m_pCrew;
        if (m_pCrew)
            m_pCrew->SetKey(m_key);
    }
    if (k > 1 && m_pCrew) {
        rc = m_pCrew->Run(k, SealOne, &job);
    } else {
        for (std::uint64_t i = 0; i < k && rc == AR_OK; ++i)
            rc = SealOne(m_aead, i, &job);
    }
    if (rc != AR_OK)
        return rc;
    std::memcpy(m_lastTag, space + (k - 1) * kStoredChunk + lastLength, SEAL_TAG);
    if (space != m_pOut.get()) {
        m_pFile->Commit(stored);
    } else if (const int wrc = m_pFile->Write(space, static_cast<std::uint32_t>(stored));
               wrc != AR_OK) {
        return wrc;
    }
    SecureWipe(m_pBatch.get(), m_nFill);
    m_nSealed += m_nFill;
    m_nFill = 0;
    m_nIndex += k;
    return AR_OK;
}

int CSealWriter::Space(std::uint8_t*& space, std::size_t& room) {
    // A full batch is sealed only when more bytes come: until then its last chunk may be the
    // message's last.
    if (m_nFill == kBatchPlain)
        if (const int rc = Seal(false); rc != AR_OK)
            return rc;
    if (Size() >= SEAL_MAX_SIZE) {
        NoteSystemError(EFBIG);
        return AR_WRITE;
    }
    space = m_pBatch.get() + m_nFill;
    room = kBatchPlain - m_nFill;
    return AR_OK;
}

int CSealWriter::Write(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        std::uint8_t* space;
        std::size_t room;
        if (const int rc = Space(space, room); rc != AR_OK)
            return rc;
        const std::size_t n = length < room ? length : room;
        std::memcpy(space, p, n);
        Commit(n);
        p += n;
        length -= n;
    }
    return AR_OK;
}

int CSealWriter::Finish(std::uint8_t (&finalTag)[SEAL_TAG]) {
    if (const int rc = Seal(true); rc != AR_OK)
        return rc;
    std::memcpy(finalTag, m_lastTag, SEAL_TAG);
    return AR_OK;
}

CSealReader::CSealReader() = default;

CSealReader::~CSealReader() {
    if (m_pChunk)
        SecureWipe(m_pChunk.get(), kStoredChunk);
    if (m_pPlain)
        SecureWipe(m_pPlain.get(), kBatchPlain);
    SecureWipe(m_key, sizeof m_key);
}

int CSealReader::Open(CRawFile& file, std::int64_t offset, std::uint64_t size,
                      const std::uint8_t (&master)[SEAL_MASTER],
                      const std::uint8_t (&salt)[SEAL_SALT], SealKind kind,
                      const std::uint8_t* finalTag) {
    m_pFile = &file;
    m_nOffset = offset;
    m_nSize = size;
    m_nNext = 0;
    m_nHave = m_nUsed = 0;
    m_bFinalTag = finalTag != nullptr;
    if (finalTag != nullptr)
        std::memcpy(m_finalTag, finalTag, SEAL_TAG);
    if (size > SEAL_MAX_SIZE || offset < 0)
        return AR_DAMAGED;
    if (!m_pChunk && !(m_pChunk = AllocateAligned(kStoredChunk))) {
        NoteSystemError(ENOMEM);
        return AR_READ;
    }
    if (Keyed(m_aead, master, salt, kind, m_key) != AR_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
    if (m_pCrew)
        m_pCrew->SetKey(m_key);
    return AR_OK;
}

int CSealReader::Load(std::uint64_t index, std::uint8_t* out, std::uint32_t& length) {
    const std::uint64_t count = ChunkCount();
    if (index >= count)
        return AR_NOT_FOUND;
    const bool last = index + 1 == count;
    const auto n = static_cast<std::uint32_t>(last ? m_nSize - index * SEAL_CHUNK : SEAL_CHUNK);
    const auto at = m_nOffset + static_cast<std::int64_t>(index * kStoredChunk);
    if (const int rc = m_pFile->Seek(at, 0); rc != AR_OK)
        return AR_READ;
    if (m_pFile->Read(m_pChunk.get(), n + SEAL_TAG) != AR_OK)
        return LastSystemError() == 0 ? AR_DAMAGED : AR_READ; // the file ends inside the chunk
    std::uint8_t tag[SEAL_TAG];
    std::memcpy(tag, m_pChunk.get() + n, SEAL_TAG);
    if (last && m_bFinalTag && !ConstantTimeEqual(tag, m_finalTag, SEAL_TAG))
        return AR_DAMAGED;
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(index, last, nonce);
    const int rc = m_aead.Open(nonce, nullptr, 0, m_pChunk.get(), n, out, tag);
    if (rc == CRYPTO_AUTH)
        return AR_DAMAGED;
    if (rc != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
    length = n;
    return AR_OK;
}

int CSealReader::ReadChunk(std::uint64_t index, std::uint8_t* out, std::uint32_t& length) {
    // The sequential position is lost: the buffer now holds another chunk's bytes.
    m_nHave = m_nUsed = 0;
    return Load(index, out, length);
}

int CSealReader::Next(const std::uint8_t*& data, std::uint32_t& length) {
    if (m_nUsed < m_nHave) {
        // What Read left of the current chunk comes first.
        data = m_pChunk.get() + m_nUsed;
        length = m_nHave - m_nUsed;
        m_nUsed = m_nHave;
        return AR_OK;
    }
    data = m_pChunk.get();
    length = 0;
    if (m_nNext >= ChunkCount())
        return AR_OK;
    std::uint32_t n = 0;
    if (const int rc = Load(m_nNext, m_pChunk.get(), n); rc != AR_OK)
        return rc;
    ++m_nNext;
    m_nHave = m_nUsed = n;
    length = n;
    return AR_OK;
}

int CSealReader::Read(void* out, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        if (m_nUsed == m_nHave) {
            if (m_nNext >= ChunkCount())
                return AR_DAMAGED;
            std::uint32_t n = 0;
            if (const int rc = Load(m_nNext, m_pChunk.get(), n); rc != AR_OK)
                return rc;
            ++m_nNext;
            m_nHave = n;
            m_nUsed = 0;
            continue;
        }
        const std::size_t avail = m_nHave - m_nUsed;
        const std::size_t n = length < avail ? length : avail;
        std::memcpy(p, m_pChunk.get() + m_nUsed, n);
        m_nUsed += static_cast<std::uint32_t>(n);
        p += n;
        length -= n;
    }
    return AR_OK;
}

namespace {

// Checks chunk index as stored (n plaintext bytes and its tag), without deciphering it.
int CheckChunk(CAead& aead, std::uint64_t index, bool last, const std::uint8_t* stored,
               std::uint32_t n, const std::uint8_t* finalTag) {
    std::uint8_t tag[SEAL_TAG];
    std::memcpy(tag, stored + n, SEAL_TAG);
    if (last && finalTag != nullptr && !ConstantTimeEqual(tag, finalTag, SEAL_TAG))
        return AR_DAMAGED;
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(index, last, nonce);
    const int rc = aead.Check(nonce, stored, n, tag);
    if (rc == CRYPTO_AUTH)
        return AR_DAMAGED;
    if (rc != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
    return AR_OK;
}

// Opens chunk index as stored into out.
int OpenChunk(CAead& aead, std::uint64_t index, bool last, const std::uint8_t* stored,
              std::uint32_t n, const std::uint8_t* finalTag, std::uint8_t* out) {
    std::uint8_t tag[SEAL_TAG];
    std::memcpy(tag, stored + n, SEAL_TAG);
    if (last && finalTag != nullptr && !ConstantTimeEqual(tag, finalTag, SEAL_TAG))
        return AR_DAMAGED;
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(index, last, nonce);
    const int rc = aead.Open(nonce, nullptr, 0, stored, n, out, tag);
    if (rc == CRYPTO_AUTH)
        return AR_DAMAGED;
    if (rc != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
    return AR_OK;
}

// The chunks of one batch of a message, for the crew's jobs.
struct BatchJob {
    const std::uint8_t* stored; // the batch as stored
    std::uint8_t* plain;        // where Open puts its plaintext (none for a check)
    std::uint64_t firstIndex;
    std::uint64_t count; // of the message
    std::uint64_t size;  // of the message
    const std::uint8_t* finalTag;
};

int CheckBatchChunk(CAead& aead, std::uint64_t i, void* context) {
    const auto& job = *static_cast<const BatchJob*>(context);
    const std::uint64_t index = job.firstIndex + i;
    const bool last = index + 1 == job.count;
    const auto n = static_cast<std::uint32_t>(last ? job.size - index * SEAL_CHUNK : SEAL_CHUNK);
    return CheckChunk(aead, index, last, job.stored + i * kStoredChunk, n, job.finalTag);
}

int OpenBatchChunk(CAead& aead, std::uint64_t i, void* context) {
    const auto& job = *static_cast<const BatchJob*>(context);
    const std::uint64_t index = job.firstIndex + i;
    const bool last = index + 1 == job.count;
    const auto n = static_cast<std::uint32_t>(last ? job.size - index * SEAL_CHUNK : SEAL_CHUNK);
    return OpenChunk(aead, index, last, job.stored + i * kStoredChunk, n, job.finalTag,
                     job.plain + i * SEAL_CHUNK);
}

} // namespace

int CSealReader::CheckStored(std::uint64_t index, const std::uint8_t* stored, std::uint32_t n) {
    return CheckChunk(m_aead, index, Last(index), stored, n, m_bFinalTag ? m_finalTag : nullptr);
}

int CSealReader::ForBatch(std::uint64_t k, int (*job)(CAead&, std::uint64_t, void*),
                          void* context) {
    if (k > 1 && !m_pCrew && !m_bNoCrew) {
        m_pCrew = CSealCrew::Make();
        m_bNoCrew = !m_pCrew;
        if (m_pCrew)
            m_pCrew->SetKey(m_key);
    }
    if (k > 1 && m_pCrew)
        return m_pCrew->Run(k, job, context);
    for (std::uint64_t i = 0; i < k; ++i)
        if (const int rc = job(m_aead, i, context); rc != AR_OK)
            return rc;
    return AR_OK;
}

int CSealReader::NextBatch(const std::uint8_t*& data, std::size_t& length) {
    data = nullptr;
    length = 0;
    const std::uint64_t count = ChunkCount();
    if (m_nNext >= count)
        return AR_OK;
    const std::uint64_t first = m_nNext;
    const std::uint64_t k = std::min<std::uint64_t>(SEAL_BATCH, count - first);
    const std::uint64_t end = first + k == count ? m_nSize : (first + k) * SEAL_CHUNK;
    const auto plain = static_cast<std::size_t>(end - first * SEAL_CHUNK);
    const std::size_t stored = plain + static_cast<std::size_t>(k) * SEAL_TAG;
    if ((!m_pBatch && !(m_pBatch = AllocateAligned(kBatchStored))) ||
        (!m_pPlain && !(m_pPlain = AllocateAligned(kBatchPlain)))) {
        NoteSystemError(ENOMEM);
        return AR_READ;
    }
    const auto at = m_nOffset + static_cast<std::int64_t>(first * kStoredChunk);
    if (m_pFile->Seek(at, 0) != AR_OK)
        return AR_READ;
    if (m_pFile->Read(m_pBatch.get(), static_cast<std::uint32_t>(stored)) != AR_OK)
        return LastSystemError() == 0 ? AR_DAMAGED : AR_READ; // the file ends inside it
    BatchJob job{m_pBatch.get(), m_pPlain.get(), first,
                 count,          m_nSize,        m_bFinalTag ? m_finalTag : nullptr};
    if (const int rc = ForBatch(k, OpenBatchChunk, &job); rc != AR_OK) {
        // Chunks of the batch that opened are not handed out either.
        SecureWipe(m_pPlain.get(), plain);
        return rc;
    }
    m_nNext = first + k;
    data = m_pPlain.get();
    length = plain;
    return AR_OK;
}

int CSealReader::NextSealed(const std::uint8_t*& stored, std::uint32_t& length) {
    stored = m_pChunk.get();
    length = 0;
    m_nHave = m_nUsed = 0; // Read and Next have nothing of this chunk to hand out
    const std::uint64_t count = ChunkCount();
    if (m_nNext >= count)
        return AR_OK;
    const std::uint32_t n = LengthOf(m_nNext);
    const auto at = m_nOffset + static_cast<std::int64_t>(m_nNext * kStoredChunk);
    if (m_pFile->Seek(at, 0) != AR_OK)
        return AR_READ;
    if (m_pFile->Read(m_pChunk.get(), n + SEAL_TAG) != AR_OK)
        return LastSystemError() == 0 ? AR_DAMAGED : AR_READ;
    if (const int rc = CheckStored(m_nNext, m_pChunk.get(), n); rc != AR_OK)
        return rc;
    ++m_nNext;
    length = n + SEAL_TAG;
    return AR_OK;
}

int CSealReader::CarryTo(CRawFile& to, CarryProgress progress, void* context) {
    m_nHave = m_nUsed = 0; // Read and Next have nothing of the carried chunks to hand out
    const std::uint64_t count = ChunkCount();
    while (m_nNext < count) {
        const std::uint64_t first = m_nNext;
        const std::uint64_t k = std::min<std::uint64_t>(SEAL_BATCH, count - first);
        const std::uint64_t end = first + k == count ? m_nSize : (first + k) * SEAL_CHUNK;
        const std::uint64_t plain = end - first * SEAL_CHUNK;
        const auto stored = static_cast<std::size_t>(plain + k * SEAL_TAG);
        std::uint8_t* space = nullptr;
        if (to.WriteSpace(stored, space) != AR_OK)
            return AR_WRITE;
        const bool own = space == nullptr;
        if (own) {
            if (!m_pBatch && !(m_pBatch = AllocateAligned(kBatchStored))) {
                NoteSystemError(ENOMEM);
                return AR_READ;
            }
            space = m_pBatch.get();
        }
        const auto at = m_nOffset + static_cast<std::int64_t>(first * kStoredChunk);
        if (m_pFile->ReadAt(at, space, static_cast<std::uint32_t>(stored)) != AR_OK)
            return LastSystemError() == 0 ? AR_DAMAGED : AR_READ; // the file ends inside it
        BatchJob job{space, nullptr, first, count, m_nSize, m_bFinalTag ? m_finalTag : nullptr};
        if (const int rc = ForBatch(k, CheckBatchChunk, &job); rc != AR_OK)
            return rc;
        if (!own)
            to.Commit(stored);
        else if (to.Write(space, static_cast<std::uint32_t>(stored)) != AR_OK)
            return AR_WRITE;
        m_nNext = first + k;
        if (progress != nullptr)
            if (const int rc = progress(plain, context); rc != AR_OK)
                return rc;
    }
    return AR_OK;
}
