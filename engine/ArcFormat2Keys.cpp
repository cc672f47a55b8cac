#include "engine/ArcFormat2Keys.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "crypto/Aead.h"
#include "crypto/Random.h"
#include "crypto/Wipe.h"
#include "engine/LittleEndian.h"
#include "stream/RawFile.h"

namespace {

constexpr char kSlotPasswordLabel[] = "tessor 2 slot password";
constexpr char kSlotKeyFileLabel[] = "tessor 2 slot password and key file";
constexpr char kHeaderLabel[] = "tessor 2 header";

// The slot's first 32 bytes: kind, KDF, cost and salt; the additional data of its wrapping.
void EncodeSlotHead(const F2Slot& slot, std::uint8_t (&out)[32]) {
    std::memset(out, 0, sizeof out);
    out[0] = slot.nKind;
    out[1] = slot.nKind == F2_SLOT_EMPTY ? 0 : F2_KDF_ARGON2ID;
    Put32(out + 4, slot.kdf.nMemoryKib);
    Put32(out + 8, slot.kdf.nPasses);
    Put32(out + 12, slot.kdf.nLanes);
    std::memcpy(out + 16, slot.salt, sizeof slot.salt);
}

// The slot's key from the password (and the key file) under the slot's salt and cost.
int SlotKey(const F2Slot& slot, const char* password, const F2KeyFile* keyFile,
            std::uint8_t (&kek)[AEAD_KEY_SIZE]) {
    std::uint8_t material[32 + SHA256_SIZE];
    const int rc = Argon2id(password, std::strlen(password), slot.salt, sizeof slot.salt, slot.kdf,
                            material, 32);
    if (rc != CRYPTO_OK) {
        SecureWipe(material, sizeof material);
        return rc == CRYPTO_MEMORY ? AR_KDF_MEMORY : AR_KDF_LIMITS;
    }
    std::size_t length = 32;
    const char* label = kSlotPasswordLabel;
    std::size_t labelLength = sizeof kSlotPasswordLabel - 1;
    if (slot.nKind == F2_SLOT_KEY_FILE) {
        std::memcpy(material + 32, keyFile->digest, SHA256_SIZE);
        length += SHA256_SIZE;
        label = kSlotKeyFileLabel;
        labelLength = sizeof kSlotKeyFileLabel - 1;
    }
    const int hk = HkdfSha256(material, length, nullptr, 0, label, labelLength, kek, sizeof kek);
    SecureWipe(material, sizeof material);
    return hk == CRYPTO_OK ? AR_OK : AR_WRITE;
}

int HeaderKey(const F2MasterKey& master, std::uint8_t (&key)[32]) {
    return HkdfSha256(master.bytes, sizeof master.bytes, nullptr, 0, kHeaderLabel,
                      sizeof kHeaderLabel - 1, key, sizeof key) == CRYPTO_OK
               ? AR_OK
               : AR_WRITE;
}

int HeaderTag(const std::uint8_t (&bytes)[F2_HEADER_SIZE], const F2MasterKey& master,
              std::uint8_t (&tag)[SHA256_SIZE]) {
    std::uint8_t key[32];
    int rc = HeaderKey(master, key);
    if (rc == AR_OK && HmacSha256(key, sizeof key, bytes, F2_CHECK_AT, tag) != CRYPTO_OK)
        rc = AR_WRITE;
    SecureWipe(key, sizeof key);
    return rc;
}

double SecondsOf(const Argon2Params& params) {
    static const std::uint8_t salt[16] = {};
    std::uint8_t out[32];
    const auto start = std::chrono::steady_clock::now();
    const int rc = Argon2id("calibration", 11, salt, sizeof salt, params, out, sizeof out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return rc == CRYPTO_OK ? took.count() : -1;
}

} // namespace

F2MasterKey::~F2MasterKey() {
    SecureWipe(bytes, sizeof bytes);
}

F2KeyFile::~F2KeyFile() {
    SecureWipe(digest, sizeof digest);
}

bool F2KdfWithinBounds(const Argon2Params& p) {
    return p.nLanes >= 1 && p.nLanes <= F2_KDF_MAX_LANES && p.nPasses >= 1 &&
           p.nPasses <= F2_KDF_MAX_PASSES && p.nMemoryKib >= 8 * p.nLanes &&
           p.nMemoryKib <= F2_KDF_MAX_MEMORY_KIB &&
           std::uint64_t{p.nMemoryKib} * p.nPasses <= F2_KDF_MAX_WORK_KIB;
}

bool F2KdfAllowedForNew(const Argon2Params& p) {
    return F2KdfWithinBounds(p) && p.nMemoryKib >= F2_KDF_FLOOR_KIB;
}

std::uint32_t F2DefaultLanes() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > 4 ? 4 : n;
}

Argon2Params F2CalibrateKdf() {
    // One pass over the least memory a default slot gets is timed; Argon2's time grows about in
    // proportion to memory times passes, so the rest is reckoned from it rather than timed.
    constexpr std::uint32_t kBaseKib = 64u << 10;
    Argon2Params p{kBaseKib, 1, F2DefaultLanes()};
    // Memory grows first (it is what makes guessing costly on special hardware), while one
    // pass takes less than a quarter of the target and the machine has four times as much.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    const std::uint64_t quarterKib =
        pages > 0 && pageSize > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4096
            : F2_KDF_CALIBRATE_MAX_KIB;
    const double base = SecondsOf(p);
    if (base <= 0)
        return p;
    const double perKib = base / p.nMemoryKib;
    while (perKib * p.nMemoryKib < F2_KDF_TARGET_SECONDS / 4 &&
           p.nMemoryKib * std::uint64_t{2} <= F2_KDF_CALIBRATE_MAX_KIB &&
           p.nMemoryKib * std::uint64_t{2} <= quarterKib)
        p.nMemoryKib *= 2;
    const double passes = F2_KDF_TARGET_SECONDS / (perKib * p.nMemoryKib) + 0.5;
    p.nPasses = passes < 1 ? 1 : passes > 8 ? 8 : static_cast<std::uint32_t>(passes);
    return p;
}

int F2EncodeHeader(const F2Header& header, const F2MasterKey& master,
                   std::uint8_t (&bytes)[F2_HEADER_SIZE]) {
    std::memset(bytes, 0, sizeof bytes);
    Put32(bytes + 0, static_cast<std::uint32_t>(F2_VERSION));
    Put32(bytes + 4, F2_HEADER_SIZE);
    bytes[8] = F2_AEAD_AES256GCM;
    bytes[9] = F2_SLOT_COUNT;
    Put16(bytes + 10, 0);
    Put32(bytes + 12, SEAL_CHUNK);
    Put64(bytes + 16, header.nIndexOffset);
    Put64(bytes + 24, header.nIndexLength);
    std::memcpy(bytes + 32, header.indexSalt, SEAL_SALT);
    std::memcpy(bytes + 48, header.indexTag, SEAL_TAG);
    for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
        const F2Slot& slot = header.slots[i];
        std::uint8_t* at = bytes + F2_SLOTS_AT + i * F2_SLOT_SIZE;
        if (slot.nKind == F2_SLOT_EMPTY)
            continue; // 80 zero bytes
        std::uint8_t head[32];
        EncodeSlotHead(slot, head);
        std::memcpy(at, head, sizeof head);
        std::memcpy(at + 32, slot.wrapped, sizeof slot.wrapped);
        std::memcpy(at + 64, slot.tag, sizeof slot.tag);
    }
    std::uint8_t check[SHA256_SIZE], tag[SHA256_SIZE];
    if (CSha256::Digest(bytes, F2_CHECK_AT, check) != CRYPTO_OK)
        return AR_WRITE;
    if (const int rc = HeaderTag(bytes, master, tag); rc != AR_OK)
        return rc;
    std::memcpy(bytes + F2_CHECK_AT, check, sizeof check);
    std::memcpy(bytes + F2_TAG_AT, tag, sizeof tag);
    return AR_OK;
}

int F2DecodeHeader(const std::uint8_t (&bytes)[F2_HEADER_SIZE], F2Header& header) {
    if (static_cast<std::int32_t>(Get32(bytes)) != F2_VERSION ||
        Get32(bytes + 4) != F2_HEADER_SIZE || bytes[8] != F2_AEAD_AES256GCM ||
        bytes[9] != F2_SLOT_COUNT || Get16(bytes + 10) != 0 || Get32(bytes + 12) != SEAL_CHUNK)
        return AR_NOT_ARCHIVE;
    std::uint8_t check[SHA256_SIZE];
    if (CSha256::Digest(bytes, F2_CHECK_AT, check) != CRYPTO_OK)
        return AR_READ;
    if (!ConstantTimeEqual(check, bytes + F2_CHECK_AT, sizeof check))
        return AR_DAMAGED;
    header.nIndexOffset = Get64(bytes + 16);
    header.nIndexLength = Get64(bytes + 24);
    std::memcpy(header.indexSalt, bytes + 32, SEAL_SALT);
    std::memcpy(header.indexTag, bytes + 48, SEAL_TAG);
    bool any = false;
    for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
        F2Slot& slot = header.slots[i];
        const std::uint8_t* at = bytes + F2_SLOTS_AT + i * F2_SLOT_SIZE;
        slot.nKind = at[0];
        if (slot.nKind == F2_SLOT_EMPTY) {
            for (std::uint32_t j = 0; j < F2_SLOT_SIZE; ++j)
                if (at[j] != 0)
                    return AR_KDF_LIMITS;
            slot = F2Slot{};
            continue;
        }
        slot.kdf = {Get32(at + 4), Get32(at + 8), Get32(at + 12)};
        if ((slot.nKind != F2_SLOT_PASSWORD && slot.nKind != F2_SLOT_KEY_FILE) ||
            at[1] != F2_KDF_ARGON2ID || Get16(at + 2) != 0 || !F2KdfWithinBounds(slot.kdf))
            return AR_KDF_LIMITS;
        std::memcpy(slot.salt, at + 16, sizeof slot.salt);
        std::memcpy(slot.wrapped, at + 32, sizeof slot.wrapped);
        std::memcpy(slot.tag, at + 64, sizeof slot.tag);
        any = true;
    }
    // A header without any slot cannot be opened by anyone: no archive of ours.
    return any ? AR_OK : AR_NOT_ARCHIVE;
}

int F2CheckHeaderTag(const std::uint8_t (&bytes)[F2_HEADER_SIZE], const F2MasterKey& master) {
    std::uint8_t tag[SHA256_SIZE];
    if (const int rc = HeaderTag(bytes, master, tag); rc != AR_OK)
        return AR_READ;
    return ConstantTimeEqual(tag, bytes + F2_TAG_AT, sizeof tag) ? AR_OK : AR_DAMAGED;
}

int F2WrapSlot(F2Slot& slot, std::uint8_t kind, const Argon2Params& cost, const char* password,
               const F2KeyFile* keyFile, const F2MasterKey& master) {
    if (kind == F2_SLOT_KEY_FILE && keyFile == nullptr)
        return AR_NOT_FOUND;
    F2Slot made;
    made.nKind = kind;
    made.kdf = cost;
    if (RandomBytes(made.salt, sizeof made.salt) != CRYPTO_OK)
        return AR_WRITE;
    std::uint8_t kek[AEAD_KEY_SIZE];
    int rc = SlotKey(made, password, keyFile, kek);
    if (rc == AR_OK) {
        std::uint8_t head[32];
        EncodeSlotHead(made, head);
        static const std::uint8_t kZeroNonce[AEAD_NONCE_SIZE] = {};
        CAead aead;
        if (aead.SetKey(kek) != CRYPTO_OK ||
            aead.Seal(kZeroNonce, head, sizeof head, master.bytes, sizeof master.bytes,
                      made.wrapped, made.tag) != CRYPTO_OK)
            rc = AR_WRITE;
    }
    SecureWipe(kek, sizeof kek);
    if (rc == AR_OK)
        slot = made;
    return rc;
}

int F2UnwrapSlots(const F2Header& header, const char* password, const F2KeyFile* keyFile,
                  F2MasterKey& master, int& slotIndex) {
    const std::uint8_t kind = keyFile != nullptr ? F2_SLOT_KEY_FILE : F2_SLOT_PASSWORD;
    for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
        const F2Slot& slot = header.slots[i];
        if (slot.nKind != kind)
            continue;
        std::uint8_t kek[AEAD_KEY_SIZE];
        int rc = SlotKey(slot, password, keyFile, kek);
        if (rc == AR_KDF_MEMORY) {
            SecureWipe(kek, sizeof kek);
            return rc;
        }
        if (rc == AR_OK) {
            std::uint8_t head[32];
            EncodeSlotHead(slot, head);
            static const std::uint8_t kZeroNonce[AEAD_NONCE_SIZE] = {};
            CAead aead;
            rc = aead.SetKey(kek) == CRYPTO_OK &&
                         aead.Open(kZeroNonce, head, sizeof head, slot.wrapped, sizeof slot.wrapped,
                                   master.bytes, slot.tag) == CRYPTO_OK
                     ? AR_OK
                     : AR_WRONG_PASSWORD;
        }
        SecureWipe(kek, sizeof kek);
        if (rc == AR_OK) {
            slotIndex = static_cast<int>(i);
            return AR_OK;
        }
    }
    return AR_WRONG_PASSWORD;
}

int F2ReadKeyFile(const char* path, F2KeyFile& out) {
    CRawFile file;
    if (file.Open(path, OPEN_READ) != 0)
        return file.OpenError() == AR_NOT_REGULAR || LastSystemError() == ENOENT ? AR_NOT_FOUND
                                                                                 : AR_READ;
    std::int64_t length = 0;
    if (file.GetLength(length) != AR_OK)
        return AR_READ;
    CSha256 sha;
    std::uint8_t buffer[1 << 16];
    while (length > 0) {
        const auto n = static_cast<std::uint32_t>(length < static_cast<std::int64_t>(sizeof buffer)
                                                      ? length
                                                      : static_cast<std::int64_t>(sizeof buffer));
        if (file.Read(buffer, n) != AR_OK)
            return AR_READ;
        if (sha.Update(buffer, n) != CRYPTO_OK)
            return AR_READ;
        length -= n;
    }
    SecureWipe(buffer, sizeof buffer);
    return sha.Final(out.digest) == CRYPTO_OK ? AR_OK : AR_READ;
}

int F2NewMasterKey(F2MasterKey& out) {
    return RandomBytes(out.bytes, sizeof out.bytes) == CRYPTO_OK ? AR_OK : AR_WRITE;
}

int F2NewSalt(std::uint8_t (&salt)[SEAL_SALT]) {
    return RandomBytes(salt, sizeof salt) == CRYPTO_OK ? AR_OK : AR_WRITE;
}
