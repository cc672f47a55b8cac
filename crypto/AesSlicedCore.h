#pragma once
// The bitsliced AES of crypto/AesSliced.h, included by the files that compile it: once for
// any processor, and on x86 once more with SSSE3, whose byte shuffle makes ShiftRows one
// instruction per plane. Everything here is internal to the file that includes it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/Wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#define TESSOR_AES_X86 1
#endif

// Layout. Eight blocks are held as eight bit planes: plane i is a 16-byte vector whose byte k
// holds bit i of state byte k of each block (bit b of it for block b). State bytes are ordered
// by rows in a plane (k = 4 * row + column), the transpose of the order of a block's bytes, so
// that moving every column's bytes up one row is a rotation of the plane by four bytes and
// ShiftRows a fixed byte shuffle inside each four. SubBytes is a circuit of 113 logic gates on
// the planes, and its inverse one of the same size; no step looks anything up by a value.

#ifdef TESSOR_AES_X86
// Built with SSSE3 in crypto/AesSlicedSsse3.cpp; called after a run-time check.
void AesSlicedSsse3Encrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                           std::uint8_t* dst, std::size_t nBlocks);
void AesSlicedSsse3Decrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                           std::uint8_t* dst, std::size_t nBlocks);
#endif

#define TESSOR_AES_INLINE inline __attribute__((always_inline))

namespace {

using V = std::uint64_t __attribute__((vector_size(16)));  // logic and shifts
using VB = std::uint8_t __attribute__((vector_size(16)));  // byte shuffles
using VW = std::uint32_t __attribute__((vector_size(16))); // row shuffles

constexpr int kLanes = 8;
constexpr std::size_t kBatch = kLanes * 16;

TESSOR_AES_INLINE V Load(const std::uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

TESSOR_AES_INLINE void Store(std::uint8_t* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// A block's bytes (column after column) to the order of the planes (row after row); the
// same shuffle also turns them back.
TESSOR_AES_INLINE V Transpose4x4(V v) {
    const VB b = (VB)v;
    return (V)__builtin_shufflevector(b, b, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

#if defined(TESSOR_AES_X86) && !defined(__SSSE3__)
// Without a byte shuffle: row r is the 32-bit lane r, and moving it by r places is a rotation
// of the lane by 8 r bits. Swapping the 16-bit halves of rows 2 and 3 (one word shuffle) does
// row 2's and leaves rows 1 and 3 each a rotation by 8 bits the same way, made on the whole
// vector and taken by those two rows only.
TESSOR_AES_INLINE V RotateRows(V v, int right) {
    using VH = std::uint16_t __attribute__((vector_size(16)));
    const VH h = (VH)v;
    const VW w = (VW)__builtin_shufflevector(h, h, 0, 1, 2, 3, 5, 4, 7, 6);
    const VW r8 = right ? (w >> 8) | (w << 24) : (w << 8) | (w >> 24);
    const VW odd = {0, ~0u, 0, ~0u};
    return (V)(w ^ ((w ^ r8) & odd));
}

// Row r moves left by r places.
TESSOR_AES_INLINE V ShiftRows(V v) {
    return RotateRows(v, 1);
}

// Row r moves right by r places.
TESSOR_AES_INLINE V InvShiftRows(V v) {
    return RotateRows(v, 0);
}
#else
// Row r moves left by r places.
TESSOR_AES_INLINE V ShiftRows(V v) {
    const VB b = (VB)v;
    return (V)__builtin_shufflevector(b, b, 0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14);
}

// Row r moves right by r places.
TESSOR_AES_INLINE V InvShiftRows(V v) {
    const VB b = (VB)v;
    return (V)__builtin_shufflevector(b, b, 0, 1, 2, 3, 7, 4, 5, 6, 10, 11, 8, 9, 13, 14, 15, 12);
}
#endif

// Row r of the result is row r + 1 (and r + 2) of v, in every column.
TESSOR_AES_INLINE V RowsUp1(V v) {
    const VW w = (VW)v;
    return (V)__builtin_shufflevector(w, w, 1, 2, 3, 0);
}

TESSOR_AES_INLINE V RowsUp2(V v) {
    const VW w = (VW)v;
    return (V)__builtin_shufflevector(w, w, 2, 3, 0, 1);
}

// Exchanges the bits of a at (mask << n) with the bits of b at mask.
TESSOR_AES_INLINE void SwapMove(V& a, V& b, int n, std::uint64_t mask) {
    const V t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Transposes the 8x8 bit matrix that each byte position of the eight vectors forms: bit i of
// byte k of q[b] goes to bit b of byte k of q[i]. It is its own inverse.
TESSOR_AES_INLINE void TransposeBits(V* q) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2)
        SwapMove(q[i], q[i + 1], 1, 0x5555555555555555u);
    SwapMove(q[0], q[2], 2, 0x3333333333333333u);
    SwapMove(q[1], q[3], 2, 0x3333333333333333u);
    SwapMove(q[4], q[6], 2, 0x3333333333333333u);
    SwapMove(q[5], q[7], 2, 0x3333333333333333u);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        SwapMove(q[i], q[i + 4], 4, 0x0f0f0f0f0f0f0f0fu);
}

TESSOR_AES_INLINE void Slice(const std::uint8_t* src, V* q) {
#pragma GCC unroll 8
    for (int b = 0; b < kLanes; ++b)
        q[b] = Transpose4x4(Load(src + b * 16));
    TransposeBits(q);
}

TESSOR_AES_INLINE void Unslice(V* q, std::uint8_t* dst) {
    TransposeBits(q);
#pragma GCC unroll 8
    for (int b = 0; b < kLanes; ++b)
        Store(dst + b * 16, Transpose4x4(q[b]));
}

// The S-box as the 113-gate circuit of Boyar and Peralta (inversion in GF(2^8) through a tower
// of subfields, then the affine map). q[i] holds bit i of every byte; T is any unsigned type
// or vector of them. Without kConstant the 0x63 is left out (four NOTs a round), and the
// round keys carry it instead.
template <bool kConstant, class T> TESSOR_AES_INLINE void SBox(T* q) {
    const T x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4];
    const T x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    // Top linear layer.
    const T y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2;
    const T y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6;
    const T y3 = y5 ^ y8, t1 = x4 ^ y12, y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7;
    const T y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
    const T y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    // Nonlinear middle.
    const T t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2;
    const T t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7;
    const T t12 = y9 & y11, t13 = y14 & y17, t14 = t13 ^ t12, t15 = y8 & y10;
    const T t16 = t15 ^ t12, t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;
    const T t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;
    const T t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
    const T t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
    const T t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
    const T t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;
    const T t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
    const T t45 = t42 ^ t41;
    const T z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1;
    const T z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12;
    const T z10 = t37 & y3, z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5;
    const T z14 = t29 & y2, z15 = t42 & y9, z16 = t45 & y14, z17 = t41 & y8;

    // Bottom linear layer.
    const T t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    const T t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;
    const T t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54;
    const T t60 = t46 ^ t57, t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58;
    const T t64 = z4 ^ t59, t65 = t61 ^ t62, t66 = z1 ^ t63, t67 = t64 ^ t65;
    const T s3 = t53 ^ t66;
    q[7] = t59 ^ t63;
    q[6] = t64 ^ s3;
    q[5] = t55 ^ t67;
    q[4] = s3;
    q[3] = t51 ^ t66;
    q[2] = t47 ^ t65;
    q[1] = t56 ^ t62;
    q[0] = t48 ^ t60;
    if constexpr (kConstant) {
        q[0] = ~q[0];
        q[1] = ~q[1];
        q[5] = ~q[5];
        q[6] = ~q[6];
    }
}

// The inverse S-box without its constant: InvSBox(x ^ 0x63) is the inverse S-box of x, and
// the round keys bring the 0x63 (see AesSlicedMakeKeys). It is the middle of the S-box circuit
// between new linear layers: the top one composed with the inverse of the affine map, the
// bottom one with the inverse map and without the constant, each reduced again to a short
// sequence of XORs: as many gates as the S-box.
template <class T> TESSOR_AES_INLINE void InvSBox(T* q) {
    const T x0 = q[0], x1 = q[1], x2 = q[2], x3 = q[3];
    const T x4 = q[4], x5 = q[5], x6 = q[6], x7 = q[7];

    // Top linear layer: here xi is plane i, and y0 is what the S-box's middle reads as x7.
    const T y3 = x4 ^ x7, y6 = x6 ^ y3, y5 = x4 ^ x6, y9 = x3 ^ x4;
    const T y1 = x0 ^ y9, y13 = x1 ^ y1, y2 = y5 ^ y13, y4 = y9 ^ y2;
    const T y12 = y3 ^ y4, y7 = x5 ^ y4, y16 = y1 ^ y7, y14 = x3 ^ y6;
    const T y8 = x4 ^ y6, y10 = y6 ^ y1, y19 = x0 ^ x3, y21 = x1 ^ y7;
    const T y18 = x5 ^ y9, u0 = x2 ^ x7, y0 = x5 ^ u0, y15 = y6 ^ y0;
    const T y11 = y4 ^ u0, y17 = y16 ^ y15, y20 = y9 ^ y11;

    // Nonlinear middle, as in the S-box.
    const T t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & y0;
    const T t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
    const T t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
    const T t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
    const T t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
    const T t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18, t25 = t21 ^ t22;
    const T t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;
    const T t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24;
    const T t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34;
    const T t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39, t41 = t40 ^ t37;
    const T t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
    const T z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & y0, z3 = t43 & y16;
    const T z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
    const T z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
    const T z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
    const T z16 = t45 & y14, z17 = t41 & y8;

    // Bottom linear layer.
    const T v0 = z6 ^ z15, v1 = z12 ^ v0, v2 = z16 ^ v1, v3 = z13 ^ v2;
    const T v4 = z8 ^ v3, v5 = z2 ^ v4, v6 = z0 ^ v5, v7 = z3 ^ z4;
    const T v8 = z5 ^ v4, v9 = z3 ^ v8, v10 = z1 ^ v7, v11 = v3 ^ v7;
    const T v12 = z7 ^ v11, v13 = z11 ^ z17, v14 = z14 ^ v10, v15 = z10 ^ v5;
    const T v16 = z0 ^ v9, v17 = v10 ^ v16, v18 = v14 ^ v15, v19 = z11 ^ z13;
    const T v20 = v18 ^ v19, v21 = z9 ^ v13, v22 = z15 ^ v21, v23 = v3 ^ v21;
    const T v24 = v20 ^ v23, v25 = v0 ^ v24, v26 = v12 ^ v16, v27 = v13 ^ v26;
    const T v28 = z16 ^ v27, v29 = v15 ^ v28;
    q[0] = v22;
    q[1] = v12;
    q[2] = v17;
    q[3] = v29;
    q[4] = v6;
    q[5] = v20;
    q[6] = v25;
    q[7] = v9;
}

TESSOR_AES_INLINE void ShiftRowsAll(V* q) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        q[i] = ShiftRows(q[i]);
}

TESSOR_AES_INLINE void InvShiftRowsAll(V* q) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        q[i] = InvShiftRows(q[i]);
}

// Each column times {02 03 01 01}: with t = a ^ (a one row up), a column's byte r becomes
// 2 t[r] ^ a[r+1] ^ t[r+2]. Doubling moves plane i to plane i + 1 and folds plane 7 back
// into planes 0, 1, 3 and 4 (x^8 = x^4 + x^3 + x + 1).
TESSOR_AES_INLINE void MixColumns(V* q) {
    V up[8], t[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        up[i] = RowsUp1(q[i]);
        t[i] = q[i] ^ up[i];
    }
    q[0] = t[7] ^ up[0] ^ RowsUp2(t[0]);
    q[1] = t[0] ^ t[7] ^ up[1] ^ RowsUp2(t[1]);
    q[2] = t[1] ^ up[2] ^ RowsUp2(t[2]);
    q[3] = t[2] ^ t[7] ^ up[3] ^ RowsUp2(t[3]);
    q[4] = t[3] ^ t[7] ^ up[4] ^ RowsUp2(t[4]);
    q[5] = t[4] ^ up[5] ^ RowsUp2(t[5]);
    q[6] = t[5] ^ up[6] ^ RowsUp2(t[6]);
    q[7] = t[6] ^ up[7] ^ RowsUp2(t[7]);
}

// {0e 0b 0d 09} = {02 03 01 01} x {05 00 04 00}: each byte r first becomes
// a[r] ^ 4 (a[r] ^ a[r+2]), then the columns are mixed as when enciphering.
TESSOR_AES_INLINE void InvMixColumns(V* q) {
    V u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        u[i] = q[i] ^ RowsUp2(q[i]);
    const V u67 = u[6] ^ u[7];
    q[0] ^= u[6];
    q[1] ^= u67;
    q[2] ^= u[0] ^ u[7];
    q[3] ^= u[1] ^ u[6];
    q[4] ^= u[2] ^ u67;
    q[5] ^= u[3] ^ u[7];
    q[6] ^= u[4];
    q[7] ^= u[5];
    MixColumns(q);
}

TESSOR_AES_INLINE void AddRoundKey(V* q, const std::uint8_t* key) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        q[i] ^= Load(key + i * 16);
}

void EncryptBatch(const std::uint8_t* rk, int rounds, const std::uint8_t* src, std::uint8_t* dst) {
    V q[8];
    Slice(src, q);
    AddRoundKey(q, rk);
    for (int r = 1; r < rounds; ++r) {
        SBox<false>(q);
        ShiftRowsAll(q);
        MixColumns(q);
        AddRoundKey(q, rk + r * kBatch);
    }
    SBox<false>(q);
    ShiftRowsAll(q);
    AddRoundKey(q, rk + rounds * kBatch);
    Unslice(q, dst);
}

void DecryptBatch(const std::uint8_t* rk, int rounds, const std::uint8_t* src, std::uint8_t* dst) {
    V q[8];
    Slice(src, q);
    AddRoundKey(q, rk + rounds * kBatch);
    for (int r = rounds - 1; r >= 1; --r) {
        InvShiftRowsAll(q);
        InvSBox(q);
        AddRoundKey(q, rk + r * kBatch);
        InvMixColumns(q);
    }
    InvShiftRowsAll(q);
    InvSBox(q);
    AddRoundKey(q, rk);
    Unslice(q, dst);
}

// Whole batches straight from the caller's buffers; the rest through a zero-filled batch.
template <void (*Batch)(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*)>
void Run(const std::uint8_t* rk, int rounds, const std::uint8_t* src, std::uint8_t* dst,
         std::size_t nBlocks) {
    for (; nBlocks >= kLanes; nBlocks -= kLanes, src += kBatch, dst += kBatch)
        Batch(rk, rounds, src, dst);
    if (nBlocks == 0)
        return;
    alignas(16) std::uint8_t buf[kBatch] = {};
    std::memcpy(buf, src, nBlocks * 16);
    Batch(rk, rounds, buf, buf);
    std::memcpy(dst, buf, nBlocks * 16);
    SecureWipe(buf, sizeof buf);
}

} // namespace
