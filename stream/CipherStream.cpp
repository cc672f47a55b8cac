#include "stream/CipherStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "crypto/Wipe.h"
#include "stream/ArResult.h"

namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

// Positions wrap modulo 2^32, which keeps them congruent to the file offset modulo 16.
std::int32_t Advanced(std::int32_t position, std::uint32_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + n);
}

// The scramble's key bytes for 16 consecutive positions from p; they repeat every 16.
void BuildPattern(const std::uint8_t* key, std::uint32_t p, std::uint8_t* pattern) {
    for (std::uint32_t k = 0; k < 16; ++k)
        pattern[k] = key[KeyIndex(p + k)];
}

// The few bytes of a short call from position p: dst[i] = src[i] ^ key[KeyIndex(p + i)], without
// a pattern to make and wipe; src and dst may be the same buffer.
void XorKeyBytes(const std::uint8_t* key, std::uint32_t p, const std::uint8_t* src,
                 std::uint8_t* dst, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        dst[i] = src[i] ^ key[KeyIndex(p + i)];
}

// dst[i] = src[i] ^ pattern[i mod 16]; src and dst may be the same buffer.
void XorPattern(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                const std::uint8_t* pattern) {
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, pattern, 8);
    std::memcpy(&hi, pattern + 8, 8);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, src + i, 8);
        std::memcpy(&b, src + i + 8, 8);
        a ^= lo;
        b ^= hi;
        std::memcpy(dst + i, &a, 8);
        std::memcpy(dst + i + 8, &b, 8);
    }
    for (; i < n; ++i)
        dst[i] = src[i] ^ pattern[i & 15];
}

// The definition of a content copy: read through src and write through dst in content chunks.
int CopyThrough(CCipherStream& dst, CCipherStream& src, std::int32_t srcOffset,
                std::int32_t dstOffset, std::uint32_t size) {
    if (int rc = src.Seek(srcOffset, 0); rc != AR_OK)
        return rc;
    if (int rc = dst.Seek(dstOffset, 0); rc != AR_OK)
        return rc;
    return ForEachChunk(size, [&](std::uint8_t* buffer, std::uint32_t n) {
        const int rc = src.Read(buffer, n);
        return rc != AR_OK ? rc : dst.Write(buffer, n);
    });
}

bool ValidRange(std::int32_t srcOffset, std::int32_t dstOffset, std::uint32_t size) {
    return srcOffset >= 0 && dstOffset >= 0 && srcOffset + std::int64_t{size} <= kMaxOffset &&
           dstOffset + std::int64_t{size} <= kMaxOffset;
}

// A carried piece's bytes trade the key byte of each old position for that of its new one.
void Rekey(std::uint8_t* bytes, std::size_t n, std::int64_t srcOffset, std::int64_t dstOffset,
           const void* context) {
    const auto* key = static_cast<const std::uint8_t*>(context);
    std::uint8_t pattern[16];
    for (std::uint32_t k = 0; k < 16; ++k)
        pattern[k] = key[KeyIndex(static_cast<std::uint32_t>(srcOffset) + k)] ^
                     key[KeyIndex(static_cast<std::uint32_t>(dstOffset) + k)];
    XorPattern(bytes, bytes, n, pattern);
    SecureWipe(pattern, sizeof pattern);
}

// The sum of a record's call lengths, or none above limit.
bool CallsTotal(const std::uint32_t* calls, std::size_t count, std::uint32_t limit,
                std::uint32_t& total) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < count; ++k)
        sum += calls[k];
    total = static_cast<std::uint32_t>(sum);
    return sum <= limit;
}

} // namespace

// ---- CCipherStream ----

int CCipherStream::ReadCalls(void* buffer, const std::uint32_t* calls, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::size_t k = 0; k < count; p += calls[k++])
        if (const int rc = Read(p, calls[k]); rc != AR_OK)
            return rc;
    return AR_OK;
}

int CCipherStream::WriteCalls(const void* data, const std::uint32_t* calls, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t k = 0; k < count; p += calls[k++])
        if (const int rc = Write(p, calls[k]); rc != AR_OK)
            return rc;
    return AR_OK;
}

// ---- CScrambleStream ----

CScrambleStream::~CScrambleStream() {
    SecureWipe(m_key, sizeof m_key);
    SecureWipe(m_patterns, sizeof m_patterns);
}

void CScrambleStream::SetKey(const std::uint8_t* key, std::uint32_t length) {
    if (key != nullptr)
        std::memcpy(m_key, key, std::min<std::uint32_t>(length, sizeof m_key));
    for (std::uint32_t p = 0; p < 16; ++p)
        BuildPattern(m_key, p, m_patterns[p]);
}

int CScrambleStream::Open(const char* path, int mode) {
    return m_file.Open(path, mode);
}

int CScrambleStream::Close() {
    // A carry not finished is dropped: its source may be closed already.
    m_carry.End();
    m_nCarryEnd = -1;
    return m_file.Close();
}

int CScrambleStream::Seek(std::int32_t offset, int origin) {
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    std::int64_t now = 0;
    // AR_SEEK, or AR_WRITE when bytes the raw file buffered could not be written first.
    if (const int rc = m_file.Seek(offset, origin, now); rc != AR_OK)
        return rc;
    switch (origin) {
    case 0:
        m_nPosition = offset;
        break;
    case 1:
        m_nPosition = Advanced(m_nPosition, static_cast<std::uint32_t>(offset));
        break;
    default:
        if (now > kMaxOffset)
            return AR_SEEK;
        m_nPosition = static_cast<std::int32_t>(now);
        break;
    }
    return AR_OK;
}

int CScrambleStream::WriteInt(std::int32_t value) {
    return WriteInt(static_cast<std::uint32_t>(value));
}

int CScrambleStream::WriteInt(std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return Write(bytes, sizeof bytes);
}

int CScrambleStream::ReadInt(std::int32_t& value) {
    std::uint32_t u = 0;
    const int rc = ReadInt(u);
    if (rc == AR_OK)
        value = static_cast<std::int32_t>(u);
    return rc;
}

int CScrambleStream::ReadInt(std::uint32_t& value) {
    std::uint8_t bytes[4];
    const int rc = Read(bytes, sizeof bytes);
    if (rc == AR_OK)
        value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return rc;
}

int CScrambleStream::Write(const void* data, std::uint32_t length) {
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    auto p = static_cast<const std::uint8_t*>(data);
    if (length < 16) {
        // A record's word or the tail of a call: each byte with its key byte, no pattern made.
        std::uint8_t* out = nullptr;
        int rc = m_file.WriteSpace(length, out);
        if (rc != AR_OK)
            return rc;
        XorKeyBytes(m_key, static_cast<std::uint32_t>(m_nPosition), p,
                    out != nullptr ? out : m_work, length);
        m_nPosition = Advanced(m_nPosition, length);
        if (out != nullptr)
            m_file.Commit(length);
        else
            rc = m_file.Write(m_work, length);
        return rc;
    }
    // Every chunk starts a multiple of 16 positions after the call's start: one pattern.
    const std::uint8_t* pattern = PatternAt(static_cast<std::uint32_t>(m_nPosition));
    int rc = AR_OK;
    for (;;) {
        const std::uint32_t n = std::min(length, STREAM_BUFFER);
        // Made in the raw file's buffer where it has room, else here and written from here.
        std::uint8_t* out = nullptr;
        if ((rc = m_file.WriteSpace(n, out)) != AR_OK)
            break;
        XorPattern(p, out != nullptr ? out : m_work, n, pattern);
        m_nPosition = Advanced(m_nPosition, n);
        if (out != nullptr)
            m_file.Commit(n);
        else
            rc = m_file.Write(m_work, n);
        // A call ends with a write of its last length mod 8192 bytes, even when that is 0.
        if (rc != AR_OK || n < STREAM_BUFFER)
            break;
        p += n;
        length -= n;
    }
    return rc;
}

int CScrambleStream::Read(void* buffer, std::uint32_t length) {
    if (SettleCarry() != AR_OK)
        return AR_READ;
    auto p = static_cast<std::uint8_t*>(buffer);
    if (m_file.Read(p, length) != AR_OK)
        return AR_READ;
    CScrambleStream::CipherCall(p, p, length, static_cast<std::uint32_t>(m_nPosition), false);
    m_nPosition = Advanced(m_nPosition, length);
    return AR_OK;
}

void CScrambleStream::CipherCall(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                                 std::uint32_t position, bool) {
    if (n < 16) {
        XorKeyBytes(m_key, position, src, dst, n);
        return;
    }
    XorPattern(src, dst, n, PatternAt(position));
}

std::uint32_t CScrambleStream::CipherBlocks(const std::uint8_t*, std::uint8_t*, std::uint32_t,
                                            bool) {
    return 0;
}

int CScrambleStream::ReadCalls(void* buffer, const std::uint32_t* calls, std::size_t count) {
    std::uint32_t total = 0;
    if (!CallsTotal(calls, count, STREAM_BUFFER, total))
        return CCipherStream::ReadCalls(buffer, calls, count);
    if (SettleCarry() != AR_OK)
        return AR_READ;
    // Deciphered from the raw file's read-ahead where it holds the record, else read here first.
    auto* p = static_cast<std::uint8_t*>(buffer);
    const std::uint8_t* from = m_file.ReadSpan(total);
    if (from == nullptr) {
        if (m_file.Read(p, total) != AR_OK)
            return AR_READ;
        from = p;
    }
    // Each call's whole blocks go through the block cipher, if any (a call shorter than a
    // block has none). The bytes between them are keyed by position alone, each by its own, so
    // that the rests of neighbouring calls are deciphered together, as one run.
    const auto position = static_cast<std::uint32_t>(m_nPosition);
    auto unscramble = [&](std::uint32_t start, std::uint32_t end) {
        CScrambleStream::CipherCall(from + start, p + start, end - start, position + start, false);
    };
    std::uint32_t run = 0; // where the bytes keyed by position that wait begin
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < count; at += calls[k++]) {
        if (calls[k] < 16)
            continue;
        const std::uint32_t blocks = CipherBlocks(from + at, p + at, calls[k], false);
        if (blocks == 0)
            continue;
        unscramble(run, at);
        run = at + blocks;
    }
    unscramble(run, total);
    m_nPosition = static_cast<std::int32_t>(position + total);
    return AR_OK;
}

int CScrambleStream::WriteCalls(const void* data, const std::uint32_t* calls, std::size_t count) {
    std::uint32_t total = 0;
    if (!CallsTotal(calls, count, STREAM_BUFFER, total))
        return CCipherStream::WriteCalls(data, calls, count);
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    // Made in the raw file's buffer where it has room, else here and written from here.
    std::uint8_t* out = nullptr;
    int rc = m_file.WriteSpace(total, out);
    if (rc != AR_OK)
        return rc;
    std::uint8_t* const made = out != nullptr ? out : m_work;
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto position = static_cast<std::uint32_t>(m_nPosition);
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; at += calls[k], position += calls[k], ++k)
        CipherCall(p + at, made + at, calls[k], position, true);
    m_nPosition = static_cast<std::int32_t>(position);
    if (out != nullptr)
        m_file.Commit(total);
    else
        rc = m_file.Write(m_work, total);
    return rc;
}

int CScrambleStream::ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) {
    auto p = static_cast<std::uint8_t*>(buffer);
    if (m_file.ReadAt(offset, p, length) != AR_OK)
        return AR_READ;
    CScrambleStream::CipherCall(p, p, length, static_cast<std::uint32_t>(offset), false);
    return AR_OK;
}

int CScrambleStream::MoveScrambled(CCipherStream& src, std::int64_t srcOffset,
                                   std::int64_t dstOffset, std::int64_t length) {
    CRawFile& in = src.GetRawFile();
    if (((dstOffset - srcOffset) & 15) == 0)
        return m_file.CopyFrom(in, srcOffset, dstOffset, length);

    // Each byte trades the key byte of its old position for that of its new one. The copy's
    // pieces start at multiples of 16 from srcOffset, so one pattern serves every piece.
    std::uint8_t pattern[16];
    for (std::uint32_t k = 0; k < 16; ++k)
        pattern[k] = m_key[KeyIndex(static_cast<std::uint32_t>(srcOffset) + k)] ^
                     m_key[KeyIndex(static_cast<std::uint32_t>(dstOffset) + k)];
    const int rc = m_file.CopyFrom(
        in, srcOffset, dstOffset, length,
        [](std::uint8_t* piece, std::size_t n, std::int64_t, const void* context) {
            XorPattern(piece, piece, n, static_cast<const std::uint8_t*>(context));
        },
        pattern);
    SecureWipe(pattern, sizeof pattern);
    return rc;
}

int CScrambleStream::CopyContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                     std::int32_t dstOffset, std::uint32_t size) {
    if (!ValidRange(srcOffset, dstOffset, size))
        return AR_SEEK;
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    if (!SameCipher(src))
        return CopyThrough(*this, src, srcOffset, dstOffset, size);

    if (int rc = MoveScrambled(src, srcOffset, dstOffset, size); rc != AR_OK)
        return rc;
    return Seek(static_cast<std::int32_t>(dstOffset + std::int64_t{size}), 0);
}

bool CScrambleStream::SameCipher(CCipherStream& src) const {
    auto* same = dynamic_cast<CScrambleStream*>(&src);
    return same != nullptr && typeid(src) == typeid(*this) &&
           ConstantTimeEqual(m_key, same->m_key, sizeof m_key);
}

int CScrambleStream::CarryContentFrom(CCipherStream& src, std::int32_t srcOffset,
                                      std::int32_t dstOffset, std::uint32_t size) {
    if (!ValidRange(srcOffset, dstOffset, size))
        return AR_SEEK;
    // A run from src's file was begun only once src was found to be of this cipher and key
    // (its file is its own member, so the run names src itself): the contents that join it
    // are not asked again.
    CRawFile& from = src.GetRawFile();
    if (!m_carry.Carries(from, m_file)) {
        if (const int rc = FinishCarry(); rc != AR_OK)
            return rc;
        if (!SameCipher(src))
            return CopyContentFrom(src, srcOffset, dstOffset, size);
        m_carry.Begin(from, m_file, &Rekey, m_key);
    }
    // Moved by a multiple of 16, every byte keeps its key byte.
    const std::uint32_t changed = ((dstOffset - srcOffset) & 15) == 0 ? 0 : PositionKeyed(size);
    if (const int rc = m_carry.Carry(srcOffset, dstOffset, size, changed); rc != AR_OK) {
        m_carry.End();
        m_nCarryEnd = -1;
        return rc;
    }
    m_nCarryEnd = std::int64_t{dstOffset} + size;
    return AR_OK;
}

int CScrambleStream::FinishCarry() {
    if (m_nCarryEnd < 0)
        return AR_OK;
    const std::int64_t end = m_nCarryEnd;
    m_nCarryEnd = -1;
    const int rc = m_carry.Finish();
    m_carry.End();
    if (rc != AR_OK)
        return rc;
    return Seek(static_cast<std::int32_t>(end), 0);
}

// ---- CAesStream ----

// CAes wipes its schedules, the base class the key.
CAesStream::~CAesStream() {
    SecureWipe(m_zeroBlock, sizeof m_zeroBlock);
}

CAes& CAesStream::Cipher() {
    if (!m_pAes)
        m_pAes = std::make_unique<CAes>(0, m_key, m_aesPath);
    return *m_pAes;
}

void CAesStream::SetKey(const std::uint8_t* key, std::uint32_t length) {
    CScrambleStream::SetKey(key, length);
    // The AES key is the stream's 16-byte key, so a short key never reads past its buffer.
    m_pAes = std::make_unique<CAes>(0, m_key, m_aesPath);
    m_bZeroBlock = false;
}

int CAesStream::Write(const void* data, std::uint32_t length) {
    if (length < 16)
        return CScrambleStream::Write(data, length);
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    CAes& aes = Cipher();
    auto p = static_cast<const std::uint8_t*>(data);
    const std::uint32_t whole = length & ~15u;
    for (std::uint32_t done = 0; done < whole;) {
        const std::uint32_t n = std::min(whole - done, STREAM_BUFFER);
        // Enciphered into the raw file's buffer where it has room, else here.
        std::uint8_t* out = nullptr;
        if (m_file.WriteSpace(n, out) != AR_OK)
            return AR_WRITE;
        aes.EncryptBlocks(p + done, out != nullptr ? out : m_work, n / 16);
        if (out != nullptr)
            m_file.Commit(n);
        else if (m_file.Write(m_work, n) != AR_OK)
            return AR_WRITE;
        done += n;
    }
    m_nPosition = Advanced(m_nPosition, whole);
    if (whole < length)
        return CScrambleStream::Write(p + whole, length - whole);
    return AR_OK;
}

int CAesStream::Read(void* buffer, std::uint32_t length) {
    if (length < 16)
        return CScrambleStream::Read(buffer, length);
    if (SettleCarry() != AR_OK)
        return AR_READ;
    CAes& aes = Cipher();
    auto p = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t whole = length & ~15u;
    for (std::uint32_t done = 0; done < whole;) {
        const std::uint32_t n = std::min(whole - done, STREAM_BUFFER);
        if (m_file.Read(p + done, n) != AR_OK)
            return AR_READ;
        aes.DecryptBlocks(p + done, p + done, n / 16);
        done += n;
    }
    m_nPosition = Advanced(m_nPosition, whole);
    if (whole < length)
        return CScrambleStream::Read(p + whole, length - whole);
    return AR_OK;
}

void CAesStream::CipherCall(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                            std::uint32_t position, bool encipher) {
    const std::uint32_t whole = CipherBlocks(src, dst, n, encipher);
    CScrambleStream::CipherCall(src + whole, dst + whole, n - whole, position + whole, encipher);
}

std::uint32_t CAesStream::CipherBlocks(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n,
                                       bool encipher) {
    const std::uint32_t whole = n & ~15u;
    if (whole == 0)
        return 0;
    CAes& aes = Cipher();
    // A record's field is mostly the zeros after its text (a name): the blocks of zeros at its
    // end are each the one enciphered block of zeros, made once per key.
    static constexpr std::uint8_t kZeros[16] = {};
    if (!m_bZeroBlock) {
        aes.EncryptBlocks(kZeros, m_zeroBlock, 1);
        m_bZeroBlock = true;
    }
    const std::uint8_t* same = encipher ? kZeros : m_zeroBlock;
    const std::uint8_t* becomes = encipher ? m_zeroBlock : kZeros;
    std::uint32_t blocks = whole / 16;
    while (blocks > 0 && std::memcmp(src + (blocks - 1) * 16, same, 16) == 0)
        --blocks;
    for (std::uint32_t k = blocks; k < whole / 16; ++k)
        std::memcpy(dst + std::size_t{k} * 16, becomes, 16);
    if (blocks > 0 && encipher)
        aes.EncryptBlocks(src, dst, blocks);
    else if (blocks > 0)
        aes.DecryptBlocks(src, dst, blocks);
    return whole;
}

int CAesStream::ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) {
    if (length < 16 || !m_pAes)
        return length < 16 ? CScrambleStream::ReadAt(offset, buffer, length) : AR_READ;
    auto p = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t whole = length & ~15u;
    if (m_file.ReadAt(offset, p, whole) != AR_OK)
        return AR_READ;
    m_pAes->DecryptBlocks(p, p, whole / 16);
    if (whole < length)
        return CScrambleStream::ReadAt(offset + whole, p + whole, length - whole);
    return AR_OK;
}

int CAesStream::CopyContentFrom(CCipherStream& src, std::int32_t srcOffset, std::int32_t dstOffset,
                                std::uint32_t size) {
    if (!ValidRange(srcOffset, dstOffset, size))
        return AR_SEEK;
    if (const int rc = SettleCarry(); rc != AR_OK)
        return rc;
    if (!SameCipher(src))
        return CopyThrough(*this, src, srcOffset, dstOffset, size);

    // Whole blocks do not depend on their position; only the content's last size mod 16
    // bytes, the scrambled tail of its last chunk, must be re-keyed.
    const std::uint32_t tail = size & 15u;
    const std::uint32_t body = size - tail;
    if (int rc = m_file.CopyFrom(src.GetRawFile(), srcOffset, dstOffset, body); rc != AR_OK)
        return rc;
    if (int rc = MoveScrambled(src, std::int64_t{srcOffset} + body, std::int64_t{dstOffset} + body,
                               tail);
        rc != AR_OK)
        return rc;
    return Seek(static_cast<std::int32_t>(dstOffset + std::int64_t{size}), 0);
}

std::unique_ptr<CCipherStream> CreateCipherStream(int cipherType) {
    switch (cipherType) {
    case CIPHER_SCRAMBLE:
        return std::make_unique<CScrambleStream>();
    case CIPHER_AES128:
    case CIPHER_AES256:
        return std::make_unique<CAesStream>();
    default:
        return nullptr;
    }
}
