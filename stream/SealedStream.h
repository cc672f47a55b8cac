#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/Aead.h"
#include "stream/ArResult.h"
#include "stream/RawFile.h"

// A sealed message: bytes in chunks of SEAL_CHUNK, each enciphered and authenticated on its
// own with AES-256-GCM and stored as its ciphertext followed by its 16-byte tag. The message
// key is derived from the archive's master key and a random salt of the message's own (HKDF),
// so a message can be moved between files unchanged; chunk i's nonce is i (64-bit little
// endian) followed by three zero bytes and a last-chunk flag, so a chunk that is dropped,
// moved, repeated or cut off, or a message that is cut short at a chunk boundary, fails its
// tag. A message of n bytes has max(1, ceil(n / SEAL_CHUNK)) chunks: every chunk but the last
// is full, and an empty message is one empty last chunk (its tag alone).
inline constexpr std::uint32_t SEAL_CHUNK = 65536;
inline constexpr std::uint32_t SEAL_TAG = 16;
inline constexpr std::uint32_t SEAL_SALT = 16;
inline constexpr std::uint32_t SEAL_MASTER = 32;
// The largest message: far beyond any file, small enough that no length computation overflows.
inline constexpr std::uint64_t SEAL_MAX_SIZE = std::uint64_t{1} << 56;

// What a message holds; each kind derives its keys with a label of its own, so that a key of
// one kind never deciphers the other.
enum class SealKind : std::uint8_t { Content, Index };

constexpr std::uint64_t SealChunkCount(std::uint64_t size) {
    return size == 0 ? 1 : (size - 1) / SEAL_CHUNK + 1;
}
// Bytes a message of size bytes takes in the file.
constexpr std::uint64_t SealedLength(std::uint64_t size) {
    return size + SEAL_TAG * SealChunkCount(size);
}

// Chunks moved together: as many whole stored chunks as one full write buffer holds. Writers
// seal, and readers open or check, the chunks of a batch on several threads at once.
inline constexpr std::uint32_t SEAL_BATCH = CRawFile::RAW_BATCH / (SEAL_CHUNK + SEAL_TAG);

class CSealCrew;

// The 32-byte key of the message of this kind and salt under master.
[[nodiscard]] int DeriveSealKey(const std::uint8_t (&master)[SEAL_MASTER],
                                const std::uint8_t (&salt)[SEAL_SALT], SealKind kind,
                                std::uint8_t (&key)[AEAD_KEY_SIZE]);
// The nonce of chunk index of a message, last when it is the message's last chunk.
void SealNonce(std::uint64_t index, bool last, std::uint8_t (&nonce)[AEAD_NONCE_SIZE]);

// Writes one message at the file's current offset, sequentially: Begin, any number of Write
// calls (or Space and Commit), Finish. The bytes gather in a batch of SEAL_BATCH chunks, sealed
// (on helper threads beside the caller's when there is more than one chunk) as soon as none of
// them can be the last, so memory stays one batch whatever the length. One writer may write
// one message after another: Begin keeps its buffers and threads.
class CSealWriter {
public:
    CSealWriter();
    ~CSealWriter(); // wipes the unsealed bytes and the key
    CSealWriter(const CSealWriter&) = delete;
    CSealWriter& operator=(const CSealWriter&) = delete;

    // AR_OK; AR_WRITE (with ENOMEM or EIO noted) when the key or the buffer cannot be had.
    [[nodiscard]] int Begin(CRawFile& file, const std::uint8_t (&master)[SEAL_MASTER],
                            const std::uint8_t (&salt)[SEAL_SALT], SealKind kind);
    // AR_OK, or AR_WRITE when writing a sealed chunk failed (or the message passed
    // SEAL_MAX_SIZE); the message is of no use then.
    [[nodiscard]] int Write(const void* data, std::size_t length);
    // Room for the next plaintext bytes, to be made in place (for a caller that reads them
    // from a file): room bytes at space, at least 1; then Commit(n) with n <= room.
    [[nodiscard]] int Space(std::uint8_t*& space, std::size_t& room);
    void Commit(std::size_t n) { m_nFill += n; }
    // Seals the last chunk; finalTag gets its tag, which the index keeps to bind the message.
    [[nodiscard]] int Finish(std::uint8_t (&finalTag)[SEAL_TAG]);
    // Plaintext bytes written so far.
    std::uint64_t Size() const { return m_nSealed + m_nFill; }

private:
    // Seals the bytes gathered as the next chunks, the last of them the message's last when
    // last is true, and writes them.
    int Seal(bool last);

    CRawFile* m_pFile = nullptr;
    CAead m_aead;
    std::uint8_t m_key[AEAD_KEY_SIZE] = {};
    AlignedBuffer m_pBatch; // SEAL_BATCH chunks of plaintext
    AlignedBuffer m_pOut;   // where a batch is sealed when the file's buffer has no room
    std::unique_ptr<CSealCrew> m_pCrew;
    bool m_bNoCrew = false; // none can be had: sealed on the caller's thread alone
    std::size_t m_nFill = 0;
    std::uint64_t m_nIndex = 0;  // the next chunk's number
    std::uint64_t m_nSealed = 0; // plaintext bytes in the chunks sealed
    std::uint8_t m_lastTag[SEAL_TAG] = {};
};

// Reads one message of a known size at a known offset: any chunk by its number, or the
// chunks in order. A chunk that fails its tag, a last chunk whose tag is not the one the
// index recorded, and a file that ends inside the message give AR_DAMAGED; nothing of a
// chunk that fails is handed out.
class CSealReader {
public:
    CSealReader();
    ~CSealReader(); // wipes the deciphered bytes and the key
    CSealReader(const CSealReader&) = delete;
    CSealReader& operator=(const CSealReader&) = delete;

    // The message of size plaintext bytes whose first chunk begins at offset in file, under
    // the key of master and salt; finalTag, when given, is the tag its last chunk must carry.
    // AR_OK, AR_DAMAGED for a size beyond SEAL_MAX_SIZE, AR_READ when the key or the buffer
    // cannot be had. Reads nothing yet.
    [[nodiscard]] int Open(CRawFile& file, std::int64_t offset, std::uint64_t size,
                           const std::uint8_t (&master)[SEAL_MASTER],
                           const std::uint8_t (&salt)[SEAL_SALT], SealKind kind,
                           const std::uint8_t* finalTag);
    std::uint64_t ChunkCount() const { return SealChunkCount(m_nSize); }
    std::uint64_t Size() const { return m_nSize; }

    // Deciphers chunk index into out (room for SEAL_CHUNK bytes); length gets its plaintext
    // length. AR_OK, AR_DAMAGED, AR_READ (the system refused; LastSystemError tells), or
    // AR_NOT_FOUND for an index past the last chunk.
    [[nodiscard]] int ReadChunk(std::uint64_t index, std::uint8_t* out, std::uint32_t& length);
    // The next chunk in order, deciphered in the reader's own buffer: data and length, valid
    // until the next call. length 0 with AR_OK after the last chunk (and for an empty message).
    [[nodiscard]] int Next(const std::uint8_t*& data, std::uint32_t& length);
    // The next chunks in order, up to SEAL_BATCH of them read with one call and deciphered
    // (on helper threads beside the caller's when there are several) in the reader's own
    // buffer: data and length, valid until the next call; nothing of a batch with a chunk that
    // fails is handed out. length 0 with AR_OK after the last chunk. Not to be mixed with Read.
    [[nodiscard]] int NextBatch(const std::uint8_t*& data, std::size_t& length);
    // Exactly length bytes from where the last Read or Next ended; AR_DAMAGED past the end.
    [[nodiscard]] int Read(void* out, std::size_t length);
    // The next chunk in order as it is stored (ciphertext and tag), once it has checked: for
    // carrying a message into another file unchanged, with none of its bytes deciphered into
    // anything but a scratch buffer. stored and length (0 after the last chunk) stay valid until
    // the next call.
    [[nodiscard]] int NextSealed(const std::uint8_t*& stored, std::uint32_t& length);
    // The rest of the message as it is stored, carried to `to` at its present offset: in
    // batches of whole chunks (about RAW_BATCH bytes) read with one call each straight into
    // to's write buffer where it has room (else into a buffer of the reader's own), every chunk's
    // tag checked without deciphering it before its batch is written, so that nothing of a
    // batch that fails is written. progress(plaintext bytes of the batch) after each batch.
    // The chunks of a batch are checked on helper threads beside the caller's. AR_OK;
    // AR_DAMAGED or AR_READ (as ReadChunk) for the message's file; AR_WRITE for to; or the code
    // progress returned other than AR_OK.
    using CarryProgress = int (*)(std::uint64_t n, void* context);
    [[nodiscard]] int CarryTo(CRawFile& to, CarryProgress progress, void* context);

private:
    // Reads chunk index from the file into m_pChunk and opens it into out.
    int Load(std::uint64_t index, std::uint8_t* out, std::uint32_t& length);
    // The stored bytes of chunk index (n plaintext bytes and its tag) check: AR_OK or
    // AR_DAMAGED (AR_READ when the cipher cannot run).
    int CheckStored(std::uint64_t index, const std::uint8_t* stored, std::uint32_t n);
    // Runs a job on every chunk of a batch: on the crew when there is more than one and a crew
    // can be had, else on this thread. AR_OK, or the first failure of a chunk's.
    int ForBatch(std::uint64_t k, int (*job)(CAead&, std::uint64_t, void*), void* context);
    bool Last(std::uint64_t index) const { return index + 1 == ChunkCount(); }
    std::uint32_t LengthOf(std::uint64_t index) const {
        return static_cast<std::uint32_t>(Last(index) ? m_nSize - index * SEAL_CHUNK : SEAL_CHUNK);
    }

    CRawFile* m_pFile = nullptr;
    CAead m_aead;
    std::uint8_t m_key[AEAD_KEY_SIZE] = {};
    AlignedBuffer m_pChunk; // a stored chunk: ciphertext and tag
    AlignedBuffer m_pBatch; // a batch as stored: for NextBatch, and for CarryTo when the target
                            // has no room for it
    AlignedBuffer m_pPlain; // a batch deciphered by NextBatch
    std::unique_ptr<CSealCrew> m_pCrew;
    bool m_bNoCrew = false;
    std::int64_t m_nOffset = 0;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nNext = 0; // the next chunk Next or Read deciphers
    std::uint32_t m_nHave = 0; // plaintext bytes of the current chunk in m_pChunk
    std::uint32_t m_nUsed = 0; // of which Read has handed out
    bool m_bFinalTag = false;
    std::uint8_t m_finalTag[SEAL_TAG] = {};
};
