#include "crypto/AesHw.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__AES__) && defined(__SSE4_1__)

#include <immintrin.h>

namespace {

inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Eight blocks go through each round together so that the pipelined AES units stay busy;
// the rest go one at a time. Round keys are read from the schedule on every use instead of
// being copied to the stack, where they would outlive the call.
template <int Nr>
void Encrypt(const std::uint8_t* rk, const std::uint8_t* src, std::uint8_t* dst,
             std::size_t nBlocks) {
    while (nBlocks >= 8) {
        __m128i k = Load(rk);
        __m128i b0 = _mm_xor_si128(Load(src + 0 * 16), k);
        __m128i b1 = _mm_xor_si128(Load(src + 1 * 16), k);
        __m128i b2 = _mm_xor_si128(Load(src + 2 * 16), k);
        __m128i b3 = _mm_xor_si128(Load(src + 3 * 16), k);
        __m128i b4 = _mm_xor_si128(Load(src + 4 * 16), k);
        __m128i b5 = _mm_xor_si128(Load(src + 5 * 16), k);
        __m128i b6 = _mm_xor_si128(Load(src + 6 * 16), k);
        __m128i b7 = _mm_xor_si128(Load(src + 7 * 16), k);
        for (int r = 1; r < Nr; ++r) {
            k = Load(rk + r * 16);
            b0 = _mm_aesenc_si128(b0, k);
            b1 = _mm_aesenc_si128(b1, k);
            b2 = _mm_aesenc_si128(b2, k);
            b3 = _mm_aesenc_si128(b3, k);
            b4 = _mm_aesenc_si128(b4, k);
            b5 = _mm_aesenc_si128(b5, k);
            b6 = _mm_aesenc_si128(b6, k);
            b7 = _mm_aesenc_si128(b7, k);
        }
        k = Load(rk + Nr * 16);
        Store(dst + 0 * 16, _mm_aesenclast_si128(b0, k));
        Store(dst + 1 * 16, _mm_aesenclast_si128(b1, k));
        Store(dst + 2 * 16, _mm_aesenclast_si128(b2, k));
        Store(dst + 3 * 16, _mm_aesenclast_si128(b3, k));
        Store(dst + 4 * 16, _mm_aesenclast_si128(b4, k));
        Store(dst + 5 * 16, _mm_aesenclast_si128(b5, k));
        Store(dst + 6 * 16, _mm_aesenclast_si128(b6, k));
        Store(dst + 7 * 16, _mm_aesenclast_si128(b7, k));
        src += 8 * 16;
        dst += 8 * 16;
        nBlocks -= 8;
    }
    for (; nBlocks != 0; --nBlocks, src += 16, dst += 16) {
        __m128i b = _mm_xor_si128(Load(src), Load(rk));
        for (int r = 1; r < Nr; ++r)
            b = _mm_aesenc_si128(b, Load(rk + r * 16));
        Store(dst, _mm_aesenclast_si128(b, Load(rk + Nr * 16)));
    }
}

template <int Nr>
void Decrypt(const std::uint8_t* rk, const std::uint8_t* src, std::uint8_t* dst,
             std::size_t nBlocks) {
    while (nBlocks >= 8) {
        __m128i k = Load(rk);
        __m128i b0 = _mm_xor_si128(Load(src + 0 * 16), k);
        __m128i b1 = _mm_xor_si128(Load(src + 1 * 16), k);
        __m128i b2 = _mm_xor_si128(Load(src + 2 * 16), k);
        __m128i b3 = _mm_xor_si128(Load(src + 3 * 16), k);
        __m128i b4 = _mm_xor_si128(Load(src + 4 * 16), k);
        __m128i b5 = _mm_xor_si128(Load(src + 5 * 16), k);
        __m128i b6 = _mm_xor_si128(Load(src + 6 * 16), k);
        __m128i b7 = _mm_xor_si128(Load(src + 7 * 16), k);
        for (int r = 1; r < Nr; ++r) {
            k = Load(rk + r * 16);
            b0 = _mm_aesdec_si128(b0, k);
            b1 = _mm_aesdec_si128(b1, k);
            b2 = _mm_aesdec_si128(b2, k);
            b3 = _mm_aesdec_si128(b3, k);
            b4 = _mm_aesdec_si128(b4, k);
            b5 = _mm_aesdec_si128(b5, k);
            b6 = _mm_aesdec_si128(b6, k);
            b7 = _mm_aesdec_si128(b7, k);
        }
        k = Load(rk + Nr * 16);
        Store(dst + 0 * 16, _mm_aesdeclast_si128(b0, k));
        Store(dst + 1 * 16, _mm_aesdeclast_si128(b1, k));
        Store(dst + 2 * 16, _mm_aesdeclast_si128(b2, k));
        Store(dst + 3 * 16, _mm_aesdeclast_si128(b3, k));
        Store(dst + 4 * 16, _mm_aesdeclast_si128(b4, k));
        Store(dst + 5 * 16, _mm_aesdeclast_si128(b5, k));
        Store(dst + 6 * 16, _mm_aesdeclast_si128(b6, k));
        Store(dst + 7 * 16, _mm_aesdeclast_si128(b7, k));
        src += 8 * 16;
        dst += 8 * 16;
        nBlocks -= 8;
    }
    for (; nBlocks != 0; --nBlocks, src += 16, dst += 16) {
        __m128i b = _mm_xor_si128(Load(src), Load(rk));
        for (int r = 1; r < Nr; ++r)
            b = _mm_aesdec_si128(b, Load(rk + r * 16));
        Store(dst, _mm_aesdeclast_si128(b, Load(rk + Nr * 16)));
    }
}

} // namespace

bool AesHwAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

// The equivalent inverse cipher: round keys in reverse order, the inner ones passed through
// InvMixColumns so that they fit the instruction's order of steps.
void AesHwMakeDecSchedule(const std::uint8_t* encSchedule, std::uint8_t* decSchedule, int rounds) {
    Store(decSchedule, Load(encSchedule + rounds * 16));
    for (int r = 1; r < rounds; ++r)
        Store(decSchedule + r * 16, _mm_aesimc_si128(Load(encSchedule + (rounds - r) * 16)));
    Store(decSchedule + rounds * 16, Load(encSchedule));
}

void AesHwEncrypt(const std::uint8_t* schedule, int rounds, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t nBlocks) {
    if (rounds == 10)
        Encrypt<10>(schedule, src, dst, nBlocks);
    else if (rounds == 12)
        Encrypt<12>(schedule, src, dst, nBlocks);
    else
        Encrypt<14>(schedule, src, dst, nBlocks);
}

void AesHwDecrypt(const std::uint8_t* decSchedule, int rounds, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t nBlocks) {
    if (rounds == 10)
        Decrypt<10>(decSchedule, src, dst, nBlocks);
    else if (rounds == 12)
        Decrypt<12>(decSchedule, src, dst, nBlocks);
    else
        Decrypt<14>(decSchedule, src, dst, nBlocks);
}

#else

// Built without the AES instructions (another processor, or no -maes): the portable path is
// used throughout and these are never called.
bool AesHwAvailable() {
    return false;
}
void AesHwMakeDecSchedule(const std::uint8_t*, std::uint8_t*, int) {}
void AesHwEncrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void AesHwDecrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}

#endif
