#pragma once
// Format 2 (docs/format.md, "Format 2"): a 448-byte header with key slots, a check and a tag;
// every content one sealed message under a key of its own; the tree one sealed message at the
// end. Sizes and offsets are 64-bit.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/ArcFormat.h"
#include "engine/ArcFormat2Index.h"
#include "engine/ArcFormat2Keys.h"

// The cipher kind front ends are told for format 2.
inline constexpr std::int32_t CIPHER_AES256_GCM = 3;
// The longest archive and content this engine writes in format 2: the longest sealed message
// (2^56 bytes), far beyond any file a file system holds.
inline constexpr std::int64_t F2_MAX_LENGTH = static_cast<std::int64_t>(SEAL_MAX_SIZE);

// What format 2 keeps of a file entry beyond the tree's fields: its content's salt and the
// tag of its last chunk.
class CF2EntryExtra final : public CArcEntryExtra {
public:
    std::unique_ptr<CArcEntryExtra> Clone() const override {
        return std::make_unique<CF2EntryExtra>(*this);
    }
    std::uint8_t salt[SEAL_SALT] = {};
    std::uint8_t tag[SEAL_TAG] = {};
};

class CArcFormatV2 final : public CArcFormat {
public:
    // A new archive: a new master key, wrapped in slot 0 under password (and keyFile when
    // given) at cost (none, memory and passes 0: measured on this machine). AR_OK,
    // AR_KDF_LIMITS or AR_WRITE. The slot is wrapped on a thread of its own while the first
    // version is written: a failure of the password step (AR_KDF_MEMORY) fails that write.
    [[nodiscard]] static int Create(const char* password, const F2KeyFile* keyFile,
                                    const Argon2Params& cost, std::unique_ptr<CArcFormat>& out);
    // The format of an archive whose header bytes were read: unlocked with password (and
    // keyFile). AR_OK; AR_NOT_ARCHIVE, AR_DAMAGED, AR_KDF_LIMITS, AR_WRONG_PASSWORD,
    // AR_KDF_MEMORY.
    [[nodiscard]] static int Open(const std::uint8_t (&bytes)[F2_HEADER_SIZE], const char* password,
                                  const F2KeyFile* keyFile, std::unique_ptr<CArcFormat>& out);

    std::int32_t Version() const override { return F2_VERSION; }
    std::int32_t CipherType() const override { return CIPHER_AES256_GCM; }
    std::int64_t MaxLength() const override { return F2_MAX_LENGTH; }
    [[nodiscard]] int Reopen(const ArcProbe& probe, CRawFile& file,
                             std::unique_ptr<CArcFormat>& out) const override;
    [[nodiscard]] int ReadTree(CRawFile& file, CArcRoot& root) override;
    void Layout(CArcRoot& root, std::int64_t& length) const override;
    [[nodiscard]] int CheckEntry(const CArcFile& entry, CArcContainer& container) const override;
    [[nodiscard]] int OpenReader(CArcContainer& container, const char* path,
                                 std::unique_ptr<CArcContentReader>& out) const override;
    [[nodiscard]] int OpenWriter(CArcContainer& container, CArcRoot& root, CRawFile& file,
                                 std::unique_ptr<CArcVersionWriter>& out) const override;
    ArcLayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength,
                                const ArcLayoutSink& sink) const override;
    void EndRewrite(CArcRoot& root, bool committed) const override;
    // The same master key under slots changed as change asks: contents are carried as stored.
    [[nodiscard]] int Rekeyed(const ArcKeyChange& change, std::unique_ptr<CArcFormat>& out,
                              bool& carry) const override;
    // A writer gave the entry of identity id a new salt and tag; old is what it had (none).
    void NoteReplacedExtra(std::uint64_t id, std::unique_ptr<CArcEntryExtra> old) const;

    ~CArcFormatV2() override;

    // What format 2 alone has, for `tessor info` and `tessor passwd` (a slot still being
    // wrapped is waited for).
    const F2Header& Header() const {
        (void)SettleSlots();
        return m_header;
    }
    // Waits for the slot that Rekeyed wraps while the new version is written: AR_OK, or why it
    // could not be wrapped (AR_KDF_MEMORY, AR_WRITE).
    [[nodiscard]] int SettleSlots() const;
    const F2MasterKey& Master() const { return m_master; }
    int OpenedSlot() const { return m_nSlot; }
    // Writes slot index anew (kind, cost, a new salt) under password and keyFile, or empties it
    // (kind F2_SLOT_EMPTY); the next version written carries the header so changed.
    [[nodiscard]] int SetSlot(int index, std::uint8_t kind, const Argon2Params& cost,
                              const char* password, const F2KeyFile* keyFile);
    // The plaintext length of root's index.
    static std::uint64_t IndexLength(const CArcRoot& root);

private:
    struct PendingSlot;

    CArcFormatV2();
    void KeepKeyFile(const F2KeyFile* keyFile);
    // Wraps the master key into slot index on a thread of its own: the password step takes
    // about as long as copying a large archive, which the rewrite does meanwhile.
    void StartWrap(int index, std::uint8_t kind, const Argon2Params& cost, const char* password,
                   const F2KeyFile* keyFile, bool measure = false);

    F2Header m_header;
    F2MasterKey m_master;
    // What the writers of the rewrite under way replaced, by entry identity, to put back when
    // it fails.
    mutable std::unordered_map<std::uint64_t, std::unique_ptr<CArcEntryExtra>> m_replaced;
    int m_nSlot = -1; // the slot that opened it
    // The key file that opened it (or that a new archive's slot needs), for a new password
    // in that slot.
    F2KeyFile m_keyFile;
    bool m_bKeyFile = false;
    mutable std::unique_ptr<PendingSlot> m_pending;
    mutable int m_nPendingRc = AR_OK;
};

// The format 2 of an archive (none when it is in another format).
CArcFormatV2* Format2Of(const CArcRoot& root);
// What OpenFormat does for version 2: reads the whole header from file and unlocks it.
[[nodiscard]] int OpenFormat2(CRawFile& file, const char* password, const char* keyFile,
                              std::unique_ptr<CArcFormat>& out);
// True when the file at path is a format-2 archive with a key slot that needs a key file beside
// the password: read from its header alone, no password asked (for a message on a wrong one).
bool Format2NeedsKeyFile(const char* path);
// Which kinds of key slot the file at path holds, read from its header alone as above: both
// false when it is no format-2 archive or cannot be read.
struct F2SlotKinds {
    bool password = false; // a slot opened by the password alone
    bool keyFile = false;  // a slot that needs a key file beside the password
};
F2SlotKinds Format2SlotKinds(const char* path);
// Whether probe begins a header of format 2, as far as its first bytes tell.
[[nodiscard]] int RecognizeFormat2(const ArcProbe& probe);
