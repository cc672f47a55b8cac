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

// One AES round of each direction, and its last round.
struct EncryptRounds {
    static __m128i Round(__m128i b, __m128i k) { return _mm_aesenc_si128(b, k); }
    static __m128i Last(__m128i b, __m128i k) { return _mm_aesenclast_si128(b, k); }
};
struct DecryptRounds {
    static __m128i Round(__m128i b, __m128i k) { return _mm_aesdec_si128(b, k); }
    static __m128i Last(__m128i b, __m128i k) { return _mm_aesdeclast_si128(b, k); }
};

// Eight blocks go through each round together so that the pipelined AES units stay busy;
// the rest go one at a time. Round keys are read from the schedule on every use instead of
// being copied to the stack, where they would outlive the call.
template <class Rounds, int Nr>
void Run(const std::uint8_t* rk, const std::uint8_t* src, std::uint8_t* dst, std::size_t nBlocks) {
    constexpr int kLanes = 8;
    for (; nBlocks >= kLanes; nBlocks -= kLanes, src += kLanes * 16, dst += kLanes * 16) {
        __m128i b[kLanes];
        __m128i k = Load(rk);
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i)
            b[i] = _mm_xor_si128(Load(src + i * 16), k);
        for (int r = 1; r < Nr; ++r) {
            k = Load(rk + r * 16);
#pragma GCC unroll 8
            for (int i = 0; i < kLanes; ++i)
                b[i] = Rounds::Round(b[i], k);
        }
        k = Load(rk + Nr * 16);
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i)
            Store(dst + i * 16, Rounds::Last(b[i], k));
    }
    for (; nBlocks != 0; --nBlocks, src += 16, dst += 16) {
        __m128i b = _mm_xor_si128(Load(src), Load(rk));
        for (int r = 1; r < Nr; ++r)
            b = Rounds::Round(b, Load(rk + r * 16));
        Store(dst, Rounds::Last(b, Load(rk + Nr * 16)));
    }
}

template <class Rounds>
void RunFor(int rounds, const std::uint8_t* rk, const std::uint8_t* src, std::uint8_t* dst,
            std::size_t nBlocks) {
    if (rounds == 10)
        Run<Rounds, 10>(rk, src, dst, nBlocks);
    else if (rounds == 12)
        Run<Rounds, 12>(rk, src, dst, nBlocks);
    else
        Run<Rounds, 14>(rk, src, dst, nBlocks);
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
    RunFor<EncryptRounds>(rounds, schedule, src, dst, nBlocks);
}

void AesHwDecrypt(const std::uint8_t* decSchedule, int rounds, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t nBlocks) {
    RunFor<DecryptRounds>(rounds, decSchedule, src, dst, nBlocks);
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
