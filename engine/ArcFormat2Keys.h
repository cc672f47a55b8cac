#pragma once
// Format 2's header and keys (docs/format.md, "Format 2"): the 448-byte header with its check
// and tag, the key slots that wrap the master key under a password (and a key file), the cost
// of the password step and its bounds.
#include <cstddef>
#include <cstdint>

#include "crypto/Kdf.h"
#include "engine/ArcResult.h"
#include "stream/SealedStream.h"

inline constexpr std::int32_t F2_VERSION = 2;
inline constexpr std::uint32_t F2_HEADER_SIZE = 448;
inline constexpr std::uint32_t F2_SLOT_COUNT = 4;
inline constexpr std::uint32_t F2_SLOT_SIZE = 80;
inline constexpr std::uint32_t F2_SLOTS_AT = 64;
inline constexpr std::uint32_t F2_CHECK_AT = 384;
inline constexpr std::uint32_t F2_TAG_AT = 416;
inline constexpr std::uint8_t F2_AEAD_AES256GCM = 1;
inline constexpr std::uint8_t F2_KDF_ARGON2ID = 1;

enum : std::uint8_t {
    F2_SLOT_EMPTY = 0,
    F2_SLOT_PASSWORD = 1,
    F2_SLOT_KEY_FILE = 2, // password and key file
};

// Bounds of the password step. Opening refuses a slot beyond them before any work; a new slot
// is never made below the floor (a build for tests lowers it so that the suite stays fast).
#ifdef TESSOR_KDF_FUZZ_CAP
// The fuzz build opens cheap slots only, so that every input it tries takes a moment: its seeds
// are made at the cheapest cost, and a costlier slot is refused as beyond the bounds.
inline constexpr std::uint32_t F2_KDF_MAX_MEMORY_KIB = 1024; // 1 MiB
inline constexpr std::uint32_t F2_KDF_MAX_PASSES = 2;
#else
inline constexpr std::uint32_t F2_KDF_MAX_MEMORY_KIB = 4u << 20; // 4 GiB
inline constexpr std::uint32_t F2_KDF_MAX_PASSES = 16;
#endif
inline constexpr std::uint32_t F2_KDF_MAX_LANES = 16;
inline constexpr std::uint64_t F2_KDF_MAX_WORK_KIB = std::uint64_t{16} << 20; // memory x passes
#ifdef TESSOR_KDF_TEST_FLOOR
inline constexpr std::uint32_t F2_KDF_FLOOR_KIB = 64;
#else
inline constexpr std::uint32_t F2_KDF_FLOOR_KIB = 64u << 10; // 64 MiB
#endif
// What calibration aims for: the time of one password step, and the most memory it takes.
inline constexpr double F2_KDF_TARGET_SECONDS = 0.5;
inline constexpr std::uint32_t F2_KDF_CALIBRATE_MAX_KIB = 1u << 20; // 1 GiB

struct F2Slot {
    std::uint8_t nKind = F2_SLOT_EMPTY;
    Argon2Params kdf;
    std::uint8_t salt[16] = {};
    std::uint8_t wrapped[SEAL_MASTER] = {};
    std::uint8_t tag[16] = {};
};

// The header's fields; the check and the tag are made from its bytes.
struct F2Header {
    std::uint64_t nIndexOffset = 0;
    std::uint64_t nIndexLength = 0; // plaintext bytes of the index
    std::uint8_t indexSalt[SEAL_SALT] = {};
    std::uint8_t indexTag[SEAL_TAG] = {};
    F2Slot slots[F2_SLOT_COUNT];
};

// The master key, wiped when it goes.
struct F2MasterKey {
    std::uint8_t bytes[SEAL_MASTER] = {};
    F2MasterKey() = default;
    ~F2MasterKey();
    F2MasterKey(const F2MasterKey&) = delete;
    F2MasterKey& operator=(const F2MasterKey&) = delete;
};

// The SHA-256 of a key file, wiped when it goes.
struct F2KeyFile {
    std::uint8_t digest[SHA256_SIZE] = {};
    F2KeyFile() = default;
    ~F2KeyFile();
    F2KeyFile(const F2KeyFile&) = delete;
    F2KeyFile& operator=(const F2KeyFile&) = delete;
};

// True when opening accepts these parameters.
bool F2KdfWithinBounds(const Argon2Params& params);
// True when a new slot may be made with them: within bounds and not below the floor.
bool F2KdfAllowedForNew(const Argon2Params& params);
// The cost of a new slot on this machine: about F2_KDF_TARGET_SECONDS, memory from the floor
// to F2_KDF_CALIBRATE_MAX_KIB (and a quarter of the machine's memory), lanes up to 4.
Argon2Params F2CalibrateKdf();
// The lanes a new slot gets: the processors, at most 4.
std::uint32_t F2DefaultLanes();

// The header's bytes from its fields, with the check and the tag under master.
[[nodiscard]] int F2EncodeHeader(const F2Header& header, const F2MasterKey& master,
                                 std::uint8_t (&bytes)[F2_HEADER_SIZE]);
// The fields from the bytes: AR_OK; AR_NOT_ARCHIVE for a fixed field of another value;
// AR_DAMAGED when the check fails; AR_KDF_LIMITS for a slot of an unknown kind or KDF, or of
// parameters beyond the bounds. The tag is not checked here (it needs the master key).
[[nodiscard]] int F2DecodeHeader(const std::uint8_t (&bytes)[F2_HEADER_SIZE], F2Header& header);
// AR_OK when the header's tag is that of its bytes under master, else AR_DAMAGED.
[[nodiscard]] int F2CheckHeaderTag(const std::uint8_t (&bytes)[F2_HEADER_SIZE],
                                   const F2MasterKey& master);

// Writes master into slot under the password (and the key file, for a key-file slot), with a
// new salt and the cost given. AR_OK; AR_KDF_MEMORY; AR_WRITE when the crypto layer fails.
[[nodiscard]] int F2WrapSlot(F2Slot& slot, std::uint8_t kind, const Argon2Params& cost,
                             const char* password, const F2KeyFile* keyFile,
                             const F2MasterKey& master);
// The master key from the first slot that opens: slots of the key-file kind when keyFile is
// given, password slots otherwise. AR_OK with slotIndex set; AR_WRONG_PASSWORD when none
// opens; AR_KDF_MEMORY.
[[nodiscard]] int F2UnwrapSlots(const F2Header& header, const char* password,
                                const F2KeyFile* keyFile, F2MasterKey& master, int& slotIndex);
// The digest of the key file at path: AR_OK, AR_NOT_FOUND (no such file, or not a regular
// file) or AR_READ; LastSystemError tells why.
[[nodiscard]] int F2ReadKeyFile(const char* path, F2KeyFile& out);
// A new master key from the system's random source: AR_OK, or AR_WRITE when none can be had.
[[nodiscard]] int F2NewMasterKey(F2MasterKey& out);
// A new random salt: AR_OK or AR_WRITE.
[[nodiscard]] int F2NewSalt(std::uint8_t (&salt)[SEAL_SALT]);
