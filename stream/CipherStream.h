#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/Aes.h"
#include "stream/ArResult.h"
#include "stream/Carry.h"
#include "stream/RawFile.h"

inline constexpr int CIPHER_SCRAMBLE = 0;
inline constexpr int CIPHER_AES128 = 1;
inline constexpr int CIPHER_AES256 = 2; // enciphers exactly as CIPHER_AES128

// The scramble's key index for file position p: (M * p + A) mod 16.
inline constexpr std::uint32_t SCRAMBLE_M = 7;
inline constexpr std::uint32_t SCRAMBLE_A = 9;
constexpr unsigned KeyIndex(std::uint32_t p) {
    return (SCRAMBLE_M * p + SCRAMBLE_A) & 15u;
}

inline constexpr std::uint32_t STREAM_BUFFER = 8192;
// Every content moves in calls of this many bytes and one call of the remainder.
inline constexpr std::uint32_t CONTENT_CHUNK = 8192;

// Runs move(buffer, n) for each call in which a content of size bytes moves, with a buffer of
// CONTENT_CHUNK bytes: size / CONTENT_CHUNK calls of CONTENT_CHUNK bytes, then one call of the
// remainder, made also when that is 0. Stops at the first result other than AR_OK.
template <class Move> int ForEachChunk(std::uint32_t size, Move&& move) {
    alignas(RAW_ALIGN) std::uint8_t buffer[CONTENT_CHUNK];
    for (std::uint32_t i = 0, n = size / CONTENT_CHUNK; i < n; ++i)
        if (const int rc = move(buffer, CONTENT_CHUNK); rc != AR_OK)
            return rc;
    return move(buffer, size % CONTENT_CHUNK);
}

// A stream that owns a raw file and enciphers on the way out and deciphers on the way in, by
// the file position of each byte. A reader repeats the writer's calls: the same lengths, in
// the same order, from the same offsets.
class CCipherStream {
public:
    virtual ~CCipherStream() = default;
    // Takes the first 16 bytes of key (fewer: the rest stays as it was). Nothing can fail.
    virtual void SetKey(const std::uint8_t* key, std::uint32_t length) = 0;
    // AR_OK, or why the raw file did not open (CRawFile::Open).
    [[nodiscard]] virtual int Open(const char* path, int mode) = 0;
    // AR_OK, or AR_WRITE when data written through the stream did not reach the file.
    [[nodiscard]] virtual int Close() = 0;
    [[nodiscard]] virtual int Seek(std::int32_t offset, int origin) = 0;
    virtual CRawFile& GetRawFile() = 0;
    // Counts and times go through the signed overload, attribute words through the unsigned
    // one; offsets and sizes through the signed one. Both give the same 4 bytes for a value.
    [[nodiscard]] virtual int WriteInt(std::int32_t value) = 0;
    [[nodiscard]] virtual int WriteInt(std::uint32_t value) = 0;
    [[nodiscard]] virtual int Write(const void* data, std::uint32_t length) = 0;
    [[nodiscard]] virtual int ReadInt(std::int32_t& value) = 0;
    [[nodiscard]] virtual int ReadInt(std::uint32_t& value) = 0;
    [[nodiscard]] virtual int Read(void* buffer, std::uint32_t length) = 0;
    // The calls of one record at once: count calls of the lengths in calls, one after the
    // other, with the bytes those Read (Write) calls would give, in one transfer of the raw
    // file where it can. buffer (data) holds the record, the sum of the lengths.
    [[nodiscard]] virtual int ReadCalls(void* buffer, const std::uint32_t* calls,
                                        std::size_t count);
    [[nodiscard]] virtual int WriteCalls(const void* data, const std::uint32_t* calls,
                                         std::size_t count);

    // Writes into this stream's file, at dstOffset, exactly the bytes that a content of size
    // bytes at srcOffset in src's file gives when it is read through src in calls of
    // CONTENT_CHUNK bytes and one call of the remainder and written here the same way. src is
    // a stream of the same kind under the same key. Moves ciphertext without deciphering it
    // where the cipher allows. Leaves this stream's position at dstOffset + size.
    [[nodiscard]] virtual int CopyContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                              std::int32_t dstOffset, std::uint32_t size) = 0;

    // CopyContentFrom in runs: a content that continues the one carried before it in both
    // files (adjoining, moved by the same distance) joins its run, and a run moves at once
    // (CCarry), with the bytes the move re-keys patched in. The file holds the bytes, and the
    // position is dstOffset + size of the last content, only after FinishCarry; a Write, Seek
    // or Read of this stream finishes the carry first (src must still be open then), Close
    // drops a carry not finished. The same bytes as CopyContentFrom.
    // Without a faster way, each content moves at once.
    [[nodiscard]] virtual int CarryContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                               std::int32_t dstOffset, std::uint32_t size) {
        return CopyContentFrom(src, srcOffset, dstOffset, size);
    }
    [[nodiscard]] virtual int FinishCarry() { return AR_OK; }

    virtual std::int32_t GetPosition() const = 0;

    // Reads length bytes at offset and deciphers them as Read does a call of that length at
    // that position, through positioned reads of the raw file: the stream's position and
    // buffers are neither used nor changed, so that many threads may read through one stream at
    // once (once its key is set). AR_OK or AR_READ.
    [[nodiscard]] virtual int ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) = 0;
};

// Every byte XORed with key[KeyIndex(position)].
class CScrambleStream : public CCipherStream {
public:
    CScrambleStream() = default;
    ~CScrambleStream() override;

    void SetKey(const std::uint8_t* key, std::uint32_t length) override;
    [[nodiscard]] int Open(const char* path, int mode) override;
    [[nodiscard]] int Close() override;
    [[nodiscard]] int Seek(std::int32_t offset, int origin) override;
    CRawFile& GetRawFile() override { return m_file; }
    [[nodiscard]] int WriteInt(std::int32_t value) override;
    [[nodiscard]] int WriteInt(std::uint32_t value) override;
    [[nodiscard]] int Write(const void* data, std::uint32_t length) override;
    [[nodiscard]] int ReadInt(std::int32_t& value) override;
    [[nodiscard]] int ReadInt(std::uint32_t& value) override;
    [[nodiscard]] int Read(void* buffer, std::uint32_t length) override;
    [[nodiscard]] int ReadCalls(void* buffer, const std::uint32_t* calls,
                                std::size_t count) override;
    [[nodiscard]] int WriteCalls(const void* data, const std::uint32_t* calls,
                                 std::size_t count) override;
    [[nodiscard]] int CopyContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                      std::int32_t dstOffset, std::uint32_t size) override;
    [[nodiscard]] int CarryContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                       std::int32_t dstOffset, std::uint32_t size) override;
    [[nodiscard]] int FinishCarry() override;
    std::int32_t GetPosition() const override { return m_nPosition; }
    [[nodiscard]] int ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) override;

protected:
    // src is a stream of this one's kind under the same key: its bytes move without
    // deciphering.
    bool SameCipher(CCipherStream& src) const;
    // A carry still on is finished before anything else the stream does.
    int SettleCarry() { return m_nCarryEnd < 0 ? AR_OK : FinishCarry(); }
    // Of a content of size bytes, the last bytes whose cipher depends on their position (all
    // of them here; AES keeps whole blocks as they are).
    virtual std::uint32_t PositionKeyed(std::uint32_t size) const { return size; }
    // One call's n bytes at position, from src into dst (which may be src), as Write makes
    // them (encipher) or as Read undoes that.
    virtual void CipherCall(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                            std::uint32_t position, bool encipher);
    // Of one call's n bytes, the whole blocks that a block cipher treats apart from their
    // position, from src into dst as CipherCall does them; how many bytes those are (none
    // here: the scramble keys every byte by its position alone).
    virtual std::uint32_t CipherBlocks(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                                       bool encipher);
    // Raw bytes of src at srcOffset, re-keyed from their old positions to dstOffset onwards,
    // written at dstOffset; a plain raw copy when the move is a multiple of 16.
    [[nodiscard]] int MoveScrambled(CCipherStream& src, std::int64_t srcOffset,
                                    std::int64_t dstOffset, std::int64_t length);

    CRawFile m_file;
    CCarry m_carry;
    // The scramble's key bytes for the 16 positions from position on (they repeat every 16).
    const std::uint8_t* PatternAt(std::uint32_t position) const {
        return m_patterns[position & 15];
    }

    // The patterns of PatternAt for each position mod 16, made with the key.
    std::uint8_t m_patterns[16][16] = {};
    std::int64_t m_nCarryEnd = -1; // where the last content carried ends, while a carry is on
    std::uint8_t m_key[16] = {};
    alignas(RAW_ALIGN) std::uint8_t m_work[STREAM_BUFFER] = {};
    std::int32_t m_nPosition = 0;
};

// Whole 16-byte blocks of each call through AES-128 (ECB), the call's last length mod 16 bytes
// through the scramble.
class CAesStream : public CScrambleStream {
public:
    CAesStream() = default;
    ~CAesStream() override;

    void SetKey(const std::uint8_t* key, std::uint32_t length) override;
    [[nodiscard]] int Write(const void* data, std::uint32_t length) override;
    [[nodiscard]] int Read(void* buffer, std::uint32_t length) override;
    [[nodiscard]] int CopyContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                      std::int32_t dstOffset, std::uint32_t size) override;
    [[nodiscard]] int ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) override;

    // For tests and benchmarks: pick the AES path before SetKey.
    void SetAesPath(CAes::Path path) { m_aesPath = path; }

protected:
    std::uint32_t PositionKeyed(std::uint32_t size) const override { return size & 15u; }
    void CipherCall(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                    std::uint32_t position, bool encipher) override;
    std::uint32_t CipherBlocks(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                               bool encipher) override;

private:
    // The block cipher under the current key, built from it on first use.
    CAes& Cipher();

    std::unique_ptr<CAes> m_pAes;
    CAes::Path m_aesPath = CAes::Path::Auto;
    // The block of zeros enciphered under the current key, once a record needed it.
    std::uint8_t m_zeroBlock[16] = {};
    bool m_bZeroBlock = false;
};

// A new, closed stream with a zero key for cipher type 0, 1 or 2; none for any other type.
std::unique_ptr<CCipherStream> CreateCipherStream(int cipherType);
