#include "stream/SealedStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/Kdf.h"
#include "crypto/Wipe.h"

namespace {

// Labels of the message keys: the format's version and the kind of message.
constexpr char kContentLabel[] = "tessor 2 content";
constexpr char kIndexLabel[] = "tessor 2 index";

// A stored chunk: SEAL_CHUNK plaintext bytes at most and the tag.
constexpr std::size_t kStoredChunk = SEAL_CHUNK + SEAL_TAG;
// Chunks CarryTo moves per batch: as many whole ones as one full write buffer holds.
constexpr std::uint64_t kCarryChunks = CRawFile::RAW_BATCH / kStoredChunk;

int Keyed(CAead& aead, const std::uint8_t (&master)[SEAL_MASTER],
          const std::uint8_t (&salt)[SEAL_SALT], SealKind kind) {
    std::uint8_t key[AEAD_KEY_SIZE];
    int rc = DeriveSealKey(master, salt, kind, key);
    if (rc == AR_OK)
        rc = aead.SetKey(key) == CRYPTO_OK ? AR_OK : -1;
    SecureWipe(key, sizeof key);
    return rc;
}

} // namespace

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

CSealWriter::~CSealWriter() {
    if (m_pChunk)
        SecureWipe(m_pChunk.get(), kStoredChunk);
}

int CSealWriter::Begin(CRawFile& file, const std::uint8_t (&master)[SEAL_MASTER],
                       const std::uint8_t (&salt)[SEAL_SALT], SealKind kind) {
    m_pFile = &file;
    m_nFill = 0;
    m_nIndex = 0;
    m_nSealed = 0;
    if (!m_pChunk && !(m_pChunk = AllocateAligned(kStoredChunk))) {
        NoteSystemError(ENOMEM);
        return AR_WRITE;
    }
    if (Keyed(m_aead, master, salt, kind) != AR_OK) {
        NoteSystemError(EIO);
        return AR_WRITE;
    }
    return AR_OK;
}

int CSealWriter::Seal(bool last) {
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(m_nIndex, last, nonce);
    const std::size_t n = m_nFill;
    // Sealed straight into the file's write buffer where it has room, else in place.
    std::uint8_t* space = nullptr;
    if (const int rc = m_pFile->WriteSpace(n + SEAL_TAG, space); rc != AR_OK)
        return rc;
    std::uint8_t* out = space != nullptr ? space : m_pChunk.get();
    if (m_aead.Seal(nonce, nullptr, 0, m_pChunk.get(), n, out, m_lastTag) != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_WRITE;
    }
    std::memcpy(out + n, m_lastTag, SEAL_TAG);
    if (space != nullptr) {
        m_pFile->Commit(n + SEAL_TAG);
    } else if (const int rc = m_pFile->Write(out, static_cast<std::uint32_t>(n + SEAL_TAG));
               rc != AR_OK) {
        return rc;
    }
    SecureWipe(m_pChunk.get(), n);
    m_nSealed += n;
    m_nFill = 0;
    ++m_nIndex;
    return AR_OK;
}

int CSealWriter::Space(std::uint8_t*& space, std::size_t& room) {
    // A full chunk is sealed only when more bytes come: until then it may be the last.
    if (m_nFill == SEAL_CHUNK)
        if (const int rc = Seal(false); rc != AR_OK)
            return rc;
    if (Size() >= SEAL_MAX_SIZE) {
        NoteSystemError(EFBIG);
        return AR_WRITE;
    }
    space = m_pChunk.get() + m_nFill;
    room = SEAL_CHUNK - m_nFill;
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

CSealReader::~CSealReader() {
    if (m_pChunk)
        SecureWipe(m_pChunk.get(), kStoredChunk);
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
    if (Keyed(m_aead, master, salt, kind) != AR_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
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

int CSealReader::CheckStored(std::uint64_t index, const std::uint8_t* stored, std::uint32_t n) {
    const bool last = index + 1 == ChunkCount();
    std::uint8_t tag[SEAL_TAG];
    std::memcpy(tag, stored + n, SEAL_TAG);
    if (last && m_bFinalTag && !ConstantTimeEqual(tag, m_finalTag, SEAL_TAG))
        return AR_DAMAGED;
    std::uint8_t nonce[AEAD_NONCE_SIZE];
    SealNonce(index, last, nonce);
    const int rc = m_aead.Check(nonce, stored, n, tag);
    if (rc == CRYPTO_AUTH)
        return AR_DAMAGED;
    if (rc != CRYPTO_OK) {
        NoteSystemError(EIO);
        return AR_READ;
    }
    return AR_OK;
}

int CSealReader::NextSealed(const std::uint8_t*& stored, std::uint32_t& length) {
    stored = m_pChunk.get();
    length = 0;
    m_nHave = m_nUsed = 0; // Read and Next have nothing of this chunk to hand out
    const std::uint64_t count = ChunkCount();
    if (m_nNext >= count)
        return AR_OK;
    const bool last = m_nNext + 1 == count;
    const auto n = static_cast<std::uint32_t>(last ? m_nSize - m_nNext * SEAL_CHUNK : SEAL_CHUNK);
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
        const std::uint64_t k = std::min<std::uint64_t>(kCarryChunks, count - first);
        const std::uint64_t end = first + k == count ? m_nSize : (first + k) * SEAL_CHUNK;
        const std::uint64_t plain = end - first * SEAL_CHUNK;
        const auto stored = static_cast<std::size_t>(plain + k * SEAL_TAG);
        std::uint8_t* space = nullptr;
        if (to.WriteSpace(stored, space) != AR_OK)
            return AR_WRITE;
        const bool own = space == nullptr;
        if (own) {
            if (!m_pBatch && !(m_pBatch = AllocateAligned(kCarryChunks * kStoredChunk))) {
                NoteSystemError(ENOMEM);
                return AR_READ;
            }
            space = m_pBatch.get();
        }
        const auto at = m_nOffset + static_cast<std::int64_t>(first * kStoredChunk);
        if (m_pFile->ReadAt(at, space, static_cast<std::uint32_t>(stored)) != AR_OK)
            return LastSystemError() == 0 ? AR_DAMAGED : AR_READ; // the file ends inside it
        for (std::uint64_t i = 0; i < k; ++i) {
            const bool last = first + i + 1 == count;
            const auto n =
                static_cast<std::uint32_t>(last ? m_nSize - (first + i) * SEAL_CHUNK : SEAL_CHUNK);
            if (const int rc = CheckStored(first + i, space + i * kStoredChunk, n); rc != AR_OK)
                return rc;
        }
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
