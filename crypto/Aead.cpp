#include "crypto/Aead.h"

#include <openssl/evp.h>

#include <climits>

#include "crypto/Wipe.h"

namespace {

// OpenSSL's lengths are int: the crypto layer's callers pass pieces far below that.
bool FitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// x = x * y in GCM's field GF(2^128), bits in GCM's order (the first byte's high bit is the
// coefficient of x^0). No branch or index depends on y, which holds the secret hash key.
void GcmMultiply(std::uint8_t (&x)[16], const std::uint8_t (&y)[16]) {
    std::uint8_t z[16] = {};
    std::uint8_t v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = y[i];
    for (int bit = 0; bit < 128; ++bit) {
        const auto take = static_cast<std::uint8_t>(0 - ((x[bit / 8] >> (7 - bit % 8)) & 1));
        for (int i = 0; i < 16; ++i)
            z[i] ^= v[i] & take;
        // v = v * x: a shift toward the low-order end, reduced by x^128 = x^7 + x^2 + x + 1.
        const auto carry = static_cast<std::uint8_t>(0 - (v[15] & 1));
        for (int i = 15; i > 0; --i)
            v[i] = static_cast<std::uint8_t>((v[i] >> 1) | (v[i - 1] << 7));
        v[0] = static_cast<std::uint8_t>((v[0] >> 1) ^ (0xE1 & carry));
    }
    for (int i = 0; i < 16; ++i)
        x[i] = z[i];
    SecureWipe(v, sizeof v);
    SecureWipe(z, sizeof z);
}

} // namespace

CAead::~CAead() {
    EVP_CIPHER_CTX_free(m_pEncrypt);
    EVP_CIPHER_CTX_free(m_pDecrypt);
    SecureWipe(m_key, sizeof m_key);
    SecureWipe(m_hashKey, sizeof m_hashKey);
}

int CAead::SetKey(const std::uint8_t (&key)[AEAD_KEY_SIZE]) {
    // A context keyed under the previous key is dropped; the next use keys a fresh one.
    EVP_CIPHER_CTX_free(m_pEncrypt);
    EVP_CIPHER_CTX_free(m_pDecrypt);
    m_pEncrypt = m_pDecrypt = nullptr;
    for (std::size_t i = 0; i < sizeof m_key; ++i)
        m_key[i] = key[i];
    m_bKeyed = true;
    SecureWipe(m_hashKey, sizeof m_hashKey);
    m_bHashKey = false;
    // Keying the encrypting side now reports a library that cannot run the cipher at once.
    return Context(true) != nullptr ? CRYPTO_OK : CRYPTO_FAILED;
}

evp_cipher_ctx_st* CAead::Context(bool encrypt) {
    evp_cipher_ctx_st*& ctx = encrypt ? m_pEncrypt : m_pDecrypt;
    if (ctx != nullptr || !m_bKeyed)
        return ctx;
    EVP_CIPHER_CTX* made = EVP_CIPHER_CTX_new();
    if (made == nullptr)
        return nullptr;
    // The key schedule is made once here; each message then sets only its nonce.
    if (EVP_CipherInit_ex2(made, EVP_aes_256_gcm(), m_key, nullptr, encrypt ? 1 : 0, nullptr) !=
        1) {
        EVP_CIPHER_CTX_free(made);
        return nullptr;
    }
    ctx = made;
    return ctx;
}

int CAead::Seal(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const void* aad,
                std::size_t aadLength, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                std::uint8_t (&tag)[AEAD_TAG_SIZE]) {
    EVP_CIPHER_CTX* ctx = Context(true);
    if (ctx == nullptr)
        return m_bKeyed ? CRYPTO_MEMORY : CRYPTO_FAILED;
    if (!FitsInt(n) || !FitsInt(aadLength))
        return CRYPTO_PARAMS;
    int len = 0;
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce, 1, nullptr) != 1)
        return CRYPTO_FAILED;
    if (aadLength > 0 &&
        EVP_CipherUpdate(ctx, nullptr, &len, static_cast<const unsigned char*>(aad),
                         static_cast<int>(aadLength)) != 1)
        return CRYPTO_FAILED;
    if (n > 0 && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1)
        return CRYPTO_FAILED;
    if (EVP_CipherFinal_ex(ctx, out + n, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(AEAD_TAG_SIZE), tag) != 1)
        return CRYPTO_FAILED;
    return CRYPTO_OK;
}

int CAead::Open(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const void* aad,
                std::size_t aadLength, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                const std::uint8_t (&tag)[AEAD_TAG_SIZE]) {
    EVP_CIPHER_CTX* ctx = Context(false);
    if (ctx == nullptr)
        return m_bKeyed ? CRYPTO_MEMORY : CRYPTO_FAILED;
    if (!FitsInt(n) || !FitsInt(aadLength))
        return CRYPTO_PARAMS;
    int len = 0;
    std::uint8_t expected[AEAD_TAG_SIZE];
    for (std::size_t i = 0; i < sizeof expected; ++i)
        expected[i] = tag[i];
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce, 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(AEAD_TAG_SIZE), expected) !=
            1)
        return CRYPTO_FAILED;
    if (aadLength > 0 &&
        EVP_CipherUpdate(ctx, nullptr, &len, static_cast<const unsigned char*>(aad),
                         static_cast<int>(aadLength)) != 1)
        return CRYPTO_FAILED;
    if (n > 0 && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1)
        return CRYPTO_FAILED;
    if (EVP_CipherFinal_ex(ctx, out + n, &len) != 1) {
        // What was deciphered is not to be trusted, and not to be left about.
        SecureWipe(out, n);
        return CRYPTO_AUTH;
    }
    return CRYPTO_OK;
}

int CAead::Check(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const std::uint8_t* in,
                 std::size_t n, const std::uint8_t (&tag)[AEAD_TAG_SIZE]) {
    EVP_CIPHER_CTX* ctx = Context(true);
    if (ctx == nullptr)
        return m_bKeyed ? CRYPTO_MEMORY : CRYPTO_FAILED;
    if (!FitsInt(n))
        return CRYPTO_PARAMS;
    if (!m_bHashKey) {
        EVP_CIPHER_CTX* block = EVP_CIPHER_CTX_new();
        if (block == nullptr)
            return CRYPTO_MEMORY;
        const std::uint8_t zero[16] = {};
        int len = 0;
        const bool made =
            EVP_EncryptInit_ex2(block, EVP_aes_256_ecb(), m_key, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(block, 0) == 1 &&
            EVP_EncryptUpdate(block, m_hashKey, &len, zero, sizeof zero) == 1 && len == 16;
        EVP_CIPHER_CTX_free(block);
        if (!made)
            return CRYPTO_FAILED;
        m_bHashKey = true;
    }
    // The tag of an empty message with the bytes as additional data: its hash runs over the
    // same blocks as the ciphertext's, but for the lengths block, (n bits, 0) instead of
    // (0, n bits).
    int len = 0;
    std::uint8_t got[AEAD_TAG_SIZE];
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce, 1, nullptr) != 1 ||
        (n > 0 && EVP_CipherUpdate(ctx, nullptr, &len, in, static_cast<int>(n)) != 1) ||
        EVP_CipherFinal_ex(ctx, got, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(AEAD_TAG_SIZE), got) != 1)
        return CRYPTO_FAILED;
    // The hash is linear in its blocks, and the lengths block is multiplied by H once: the
    // tags differ by (lengths of one XOR lengths of the other) * H = (n bits, n bits) * H.
    std::uint8_t delta[16];
    const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
    for (int i = 0; i < 8; ++i)
        delta[i] = delta[8 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    GcmMultiply(delta, m_hashKey);
    std::uint8_t differ = 0;
    for (std::size_t i = 0; i < AEAD_TAG_SIZE; ++i)
        differ |= static_cast<std::uint8_t>(got[i] ^ delta[i] ^ tag[i]);
    SecureWipe(got, sizeof got);
    SecureWipe(delta, sizeof delta);
    return differ == 0 ? CRYPTO_OK : CRYPTO_AUTH;
}
