#include "crypto/AesSliced.h"

#include "crypto/AesSlicedCore.h"

#ifdef TESSOR_AES_X86
namespace {

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

} // namespace
#endif

void AesSlicedMakeKeys(const std::uint8_t* schedule, int rounds, std::uint8_t* sliced) {
    // A round key applied to eight equal blocks: each plane byte is 0x00 or 0xff. The keys
    // after the first also carry the S-box's constant 0x63 (planes 0, 1, 5 and 6 inverted),
    // which the rounds' S-box circuits leave out: enciphering, the constant added to every
    // byte passes ShiftRows and MixColumns unchanged (each row of the matrix sums to 1) up to
    // the next round key; deciphering, the inverse S-box wants its input with the constant
    // added, and InvMixColumns passes it likewise.
    alignas(16) std::uint8_t copies[kBatch];
    V q[8];
    for (int r = 0; r <= rounds; ++r) {
        for (int b = 0; b < kLanes; ++b)
            std::memcpy(copies + b * 16, schedule + r * 16, 16);
        Slice(copies, q);
        if (r > 0) {
            q[0] = ~q[0];
            q[1] = ~q[1];
            q[5] = ~q[5];
            q[6] = ~q[6];
        }
        for (int i = 0; i < 8; ++i)
            Store(sliced + r * kBatch + i * 16, q[i]);
    }
    SecureWipe(copies, sizeof copies);
    SecureWipe(q, sizeof q);
}

void AesSlicedEncrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                      std::uint8_t* dst, std::size_t nBlocks) {
#ifdef TESSOR_AES_X86
    if (HasSsse3())
        return AesSlicedSsse3Encrypt(sliced, rounds, src, dst, nBlocks);
#endif
    AesSlicedGenericEncrypt(sliced, rounds, src, dst, nBlocks);
}

void AesSlicedDecrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                      std::uint8_t* dst, std::size_t nBlocks) {
#ifdef TESSOR_AES_X86
    if (HasSsse3())
        return AesSlicedSsse3Decrypt(sliced, rounds, src, dst, nBlocks);
#endif
    AesSlicedGenericDecrypt(sliced, rounds, src, dst, nBlocks);
}

void AesSlicedGenericEncrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t nBlocks) {
    Run<EncryptBatch>(sliced, rounds, src, dst, nBlocks);
}

void AesSlicedGenericDecrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t nBlocks) {
    Run<DecryptBatch>(sliced, rounds, src, dst, nBlocks);
}

namespace {

// One of the S-box circuits on the four bytes of a word, each byte a bit of the planes.
template <void (*Circuit)(std::uint32_t*)> void OnWord(std::uint8_t word[4], std::uint8_t add) {
    std::uint32_t q[8] = {};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            q[i] |= static_cast<std::uint32_t>(((word[b] ^ add) >> i) & 1u) << b;
    Circuit(q);
    for (int b = 0; b < 4; ++b) {
        std::uint32_t byte = 0;
        for (int i = 0; i < 8; ++i)
            byte |= ((q[i] >> b) & 1u) << i;
        word[b] = static_cast<std::uint8_t>(byte);
    }
    SecureWipe(q, sizeof q);
}

} // namespace

void AesSubWord(std::uint8_t word[4]) {
    OnWord<SBox<true, std::uint32_t>>(word, 0);
}

void AesInvSubWord(std::uint8_t word[4]) {
    // The circuit expects the constant added to its input, as the round keys do in the cipher.
    OnWord<InvSBox<std::uint32_t>>(word, 0x63);
}
