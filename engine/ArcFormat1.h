#pragma once
// Format 1, the format of every archive Tessor has written (docs/format.md): a 32-byte plain
// header with the password's MD5 digest and the cipher type, records of fixed size, contents
// one after another, everything past the header through the scramble or AES cipher stream in
// the calls the document gives. Its sizes and offsets are signed 32-bit fields.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/ArcFormat.h"
#include "stream/CipherStream.h"

// The plain header: its size and the offsets of its fields.
inline constexpr std::uint32_t ARC_HEADER_SIZE = 32;
inline constexpr std::uint32_t ARC_HEADER_VERSION = 0;   // 4 bytes
inline constexpr std::uint32_t ARC_HEADER_DIGEST = 4;    // 16 bytes
inline constexpr std::uint32_t ARC_HEADER_CIPHER = 20;   // 4 bytes
inline constexpr std::uint32_t ARC_HEADER_RESERVED = 24; // 8 bytes
static_assert(ARC_HEADER_SIZE <= ARC_PROBE_SIZE);
// The header and the root block (offset, size and the two counts): the whole of an archive
// that holds nothing, and the least that any archive file holds.
inline constexpr std::uint32_t ARC_EMPTY_LENGTH = ARC_HEADER_SIZE + 16;
// What the metadata size counts for the header and the root block (16 bytes more than they
// take), and the size of one record of a folder and of a file entry.
inline constexpr std::uint32_t ARC_METADATA_BASE = 64;
inline constexpr std::uint32_t ARC_FOLDER_RECORD = 284;
inline constexpr std::uint32_t ARC_FILE_RECORD = 276;
// Largest length the format's signed 32-bit offsets and sizes can describe.
inline constexpr std::int64_t ARC_MAX_LENGTH = 0x7FFFFFFF;

// The plain header at the start of every archive file, as read.
struct ArcHeader {
    std::int32_t nVersion = 0;
    std::uint8_t digest[16] = {};
    std::int32_t nCipherType = 0;
    std::uint8_t reserved[8] = {};
};

// MD5 of all the password's bytes, without the terminator.
void PasswordDigest(const char* password, std::uint8_t digest[16]);
// The 16-byte content key: the password's first 16 bytes (zero-padded) enciphered once with
// AES-128 under the key-derivation key.
void DeriveContentKey(const char* password, std::uint8_t key[16]);
// The header's fields from its bytes, and its bytes from the fields.
void ParseHeader(const std::uint8_t (&bytes)[ARC_HEADER_SIZE], ArcHeader& out);
void FormatHeader(const ArcHeader& header, std::uint8_t (&bytes)[ARC_HEADER_SIZE]);
// Reads the header of file, just opened, and checks it and the password: AR_OK with header
// and the content key filled; AR_NOT_ARCHIVE for a file shorter than an archive that holds
// nothing, a version above 1 or a cipher type other than 0, 1 and 2; AR_WRONG_PASSWORD when
// the digest is not the password's; AR_READ when reading fails (LastSystemError tells why).
[[nodiscard]] int ReadHeader(CRawFile& file, const char* password, ArcHeader& header,
                             std::uint8_t key[16]);

class CArcFormatV1 final : public CArcFormat {
public:
    // The format of a new archive: version 1, the password's digest and key.
    CArcFormatV1(const char* password, std::int32_t cipherType);
    // The format of an archive read: its header as read, and the key that opened it.
    CArcFormatV1(const ArcHeader& header, const std::uint8_t (&key)[16]);
    ~CArcFormatV1() override; // wipes the key
    CArcFormatV1(const CArcFormatV1&) = delete;
    CArcFormatV1& operator=(const CArcFormatV1&) = delete;

    std::int32_t Version() const override { return m_header.nVersion; }
    std::int32_t CipherType() const override { return m_header.nCipherType; }
    std::int64_t MaxLength() const override { return ARC_MAX_LENGTH; }
    bool PasswordConverted() const override { return m_bCp936; }
    void SetPasswordConverted(bool converted) { m_bCp936 = converted; }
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
    // A new password only (6 to 16 bytes): the header keeps its version, cipher type and
    // reserved bytes; the key is the new password's, so nothing is carried as stored.
    [[nodiscard]] int Rekeyed(const ArcKeyChange& change, std::unique_ptr<CArcFormat>& out,
                              bool& carry) const override;

    // What format 1 alone has: the header, the content key, and its cipher stream.
    const ArcHeader& Header() const { return m_header; }
    // The reserved bytes a new version writes (an opened archive keeps those it had).
    void SetReserved(const std::uint8_t (&bytes)[8]) {
        std::memcpy(m_header.reserved, bytes, sizeof bytes);
    }
    // The cipher type field a new version writes; the key and the cipher stay as they are.
    void SetCipherTypeField(std::int32_t type) { m_header.nCipherType = type; }
    const std::uint8_t (&Key() const)[16] { return m_key; }
    // A new cipher stream of this archive's type and key on the file at path, or none.
    std::unique_ptr<CCipherStream> OpenStream(const char* path, int mode) const;
    // The same on a file open already, whose descriptor passes to the stream.
    std::unique_ptr<CCipherStream> OpenStream(CRawFile& file) const;
    // The same on a second handle of a file open already (CRawFile::OpenAgain), or none.
    std::unique_ptr<CCipherStream> OpenStreamAgain(const CRawFile& file) const;
    // The metadata size of a tree: ARC_METADATA_BASE and every record.
    static std::int64_t MetadataSize(const CArcRoot& root);
    // The size of a folder's record with the records of everything below it.
    static std::int64_t RecordSize(const CArcFolder& folder);
    // Writes the header, the root block and every record of root through stream.
    [[nodiscard]] int WriteMetadata(const CArcRoot& root, CCipherStream& stream) const;
    // Reads the root block and every record through stream into root, which is emptied first;
    // AR_OK, AR_READ or AR_DAMAGED.
    [[nodiscard]] static int ReadMetadata(CCipherStream& stream, CArcRoot& root);

private:
    ArcHeader m_header;
    std::uint8_t m_key[16] = {};
    bool m_bCp936 = false;
};

// Lengths of a format-1 password, in bytes, that a new archive or a new password may have.
inline constexpr std::size_t ARC_PASSWORD_MIN = 6;
inline constexpr std::size_t ARC_PASSWORD_MAX = 16;

// The format 1 of an archive (none when it is in another format).
CArcFormatV1* Format1Of(const CArcRoot& root);
// The header checks of format 1 before the password: what RecognizeFormat does for version 1.
[[nodiscard]] int RecognizeFormat1(const ArcProbe& probe);
// Probes file and opens it as a format-1 archive: what OpenFormat does for version 1.
[[nodiscard]] int OpenFormat1(const ArcProbe& probe, const char* password,
                              std::unique_ptr<CArcFormat>& out);
