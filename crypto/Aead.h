#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/CryptoResult.h"

struct evp_cipher_ctx_st;

// Authenticated encryption with AES-256-GCM (NIST SP 800-38D) through OpenSSL: a 32-byte key,
// a 12-byte nonce that must never repeat under one key, additional data that is authenticated
// but not enciphered, and a 16-byte tag. Ciphertext is as long as the plaintext.
inline constexpr std::size_t AEAD_KEY_SIZE = 32;
inline constexpr std::size_t AEAD_NONCE_SIZE = 12;
inline constexpr std::size_t AEAD_TAG_SIZE = 16;

class CAead {
public:
    CAead() = default;
    ~CAead(); // wipes the key and frees the cipher contexts (whose key schedules OpenSSL clears)
    CAead(const CAead&) = delete;
    CAead& operator=(const CAead&) = delete;

    // The key for every later Seal and Open; CRYPTO_OK, CRYPTO_MEMORY or CRYPTO_FAILED.
    [[nodiscard]] int SetKey(const std::uint8_t (&key)[AEAD_KEY_SIZE]);
    // Enciphers n bytes of in into out (which may be in itself) and writes the tag.
    [[nodiscard]] int Seal(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const void* aad,
                           std::size_t aadLength, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out, std::uint8_t (&tag)[AEAD_TAG_SIZE]);
    // Deciphers n bytes of in into out (which may be in itself) and checks the tag: CRYPTO_OK,
    // or CRYPTO_AUTH when it does not match, in which case out holds nothing of the plaintext
    // (it is wiped).
    [[nodiscard]] int Open(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const void* aad,
                           std::size_t aadLength, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out, const std::uint8_t (&tag)[AEAD_TAG_SIZE]);

    // Checks the tag of n bytes of ciphertext sealed with no additional data, without
    // deciphering them: the bytes are authenticated as additional data of an empty message,
    // and the tag that gives is turned into the tag of the ciphertext (the two differ only in
    // the lengths block, by a product with the hash key). CRYPTO_OK or CRYPTO_AUTH, as Open
    // would give for the same bytes; about twice Open's speed.
    [[nodiscard]] int Check(const std::uint8_t (&nonce)[AEAD_NONCE_SIZE], const std::uint8_t* in,
                            std::size_t n, const std::uint8_t (&tag)[AEAD_TAG_SIZE]);

    // The name shown to users.
    static const char* Name() { return "AES-256-GCM"; }

private:
    // The context of one direction, keyed on first use; none when that failed.
    evp_cipher_ctx_st* Context(bool encrypt);

    std::uint8_t m_key[AEAD_KEY_SIZE] = {};
    bool m_bKeyed = false;
    std::uint8_t m_hashKey[16] = {}; // the hash key H = AES(key, zero block), for Check
    bool m_bHashKey = false;
    evp_cipher_ctx_st* m_pEncrypt = nullptr;
    evp_cipher_ctx_st* m_pDecrypt = nullptr;
};
