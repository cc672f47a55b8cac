#pragma once
// The format seam: everything that depends on how an archive file is laid out and enciphered.
// Opening, the rewrite, extraction and check-out, and `tessor test` reach the file's bytes only
// through these interfaces; the tree, the container and the front ends know no field of any
// format. Format 1 (engine/ArcFormat1.h, docs/format.md) is one implementation; docs/engine.md
// says what another one has to provide.
//
// Offsets and sizes are 64-bit here; a format refuses what it cannot hold (format 1: 2^31 - 1
// bytes) through MaxLength, and the tree keeps each entry's size and offset as that format
// stores them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/Kdf.h"
#include "engine/ArcTree.h"
#include "stream/RawFile.h"

class CArcContainer;

// The bytes that opening reads before it knows the format: the start of the file (or all of a
// shorter one) and the file's length. Every format's header begins with the version word.
inline constexpr std::uint32_t ARC_PROBE_SIZE = 32;
struct ArcProbe {
    std::uint8_t bytes[ARC_PROBE_SIZE] = {};
    std::int64_t fileLength = 0;
    std::int32_t version = 0; // the first four bytes, little-endian
};

// What a new archive is made in.
struct ArcNewFormat {
    ArcNewFormat(std::int32_t version_ = 1, std::int32_t cipherType_ = 1)
        : version(version_), cipherType(cipherType_) {}
    std::int32_t version = 1;
    std::int32_t cipherType = 1; // format 1: CIPHER_SCRAMBLE, CIPHER_AES128 or CIPHER_AES256
    // Format 2: the cost of the password step (none: measured on this machine), and a key
    // file that the one key slot needs beside the password (empty: none).
    Argon2Params kdf{};
    std::string keyFile;
};

// A change of an archive's keys (CArcContainer::ChangeKeys). In format 1 the key is the
// password itself: only password (6 to 16 bytes) may be given, and every content is enciphered
// anew. In format 2 the master key stays and only the header's key slots change, so every
// content is carried as stored.
struct ArcKeyChange {
    // The new password (none: only slots are removed). Format 2: it goes into the slot that
    // opened the archive, which keeps its kind (a key-file slot keeps its key file), unless
    // addSlot puts it into a new slot.
    const char* password = nullptr;
    // Format 2: the slot that password goes into needs this key file beside it from now on
    // (empty: as said above; a new slot then needs none).
    std::string keyFile;
    // Format 2: password goes into the first empty slot; the slot that opened stays as it is.
    bool addSlot = false;
    // Format 2, without addSlot: the slot that password goes into (numbered as below), which
    // keeps its kind and cost; -1: the slot that opened. A key-file slot other than the one
    // that opened needs keyFile.
    int slot = -1;
    // Format 2: the slots emptied, numbered from 0 as the header holds them. The slot that
    // password goes into may not be among them, and one slot at least must stay.
    std::vector<int> removeSlots;
    // Format 2: the cost of the slot written (none: the cost that slot had, or for a new slot
    // that of the slot that opened the archive; measured on this machine when that is below
    // the floor).
    Argon2Params kdf{};
};

// Where the bytes of a content come from when a version writer writes it anew: a disk file
// being added, a checked-out copy. It records its own failures on the container.
class CArcContentSource {
public:
    virtual ~CArcContentSource() = default;
    // Reads exactly n bytes into buffer: AR_OK, or the failure (recorded already).
    [[nodiscard]] virtual int Read(std::uint8_t* buffer, std::size_t n) = 0;
};

// Where the plain bytes of a content go when a reader reads it, piece after piece in order:
// AR_OK to go on, or a failure (recorded by the sink) that ends the read with it.
using ArcContentSink = std::function<int(const std::uint8_t* data, std::size_t n)>;

// Reads contents from one version of an archive file: the one the container checked when it
// opened the reader. A failure to read the file is recorded on the container (ReadContent,
// with the archive's path).
class CArcContentReader {
public:
    virtual ~CArcContentReader() = default;
    // The file read, for the container's check of its version.
    virtual CRawFile& File() = 0;
    // The whole content of entry (an entry of the tree read from this version), in order, to
    // sink; after every piece the progress is advanced by its length.
    [[nodiscard]] virtual int ReadContent(const CArcFile& entry, const ArcContentSink& sink) = 0;
    // Up to length bytes of entry's content from offset (counted within the content) into
    // buffer, deciphering only the pieces of the content that hold them; got is the number
    // placed, fewer than length only where the content ends. Nothing of the tree or the
    // container changes and no failure is recorded, so that threads may read one tree at once,
    // each through a reader of its own. AR_OK; AR_SEEK or AR_DAMAGED when the entry's record
    // cannot describe a content; AR_SEEK or AR_READ when the file cannot give the bytes.
    [[nodiscard]] virtual int ReadRange(const CArcFile& entry, std::int64_t offset, void* buffer,
                                        std::uint32_t length, std::uint32_t& got) = 0;
};

// Writes one new version of the archive into a new file: Begin, then every content (carried
// from the previous version or written anew) in the order the layout gave them, then Finish.
// A failure to write the new file is returned as AR_WRITE or AR_SEEK; the rewrite records it.
class CArcVersionWriter {
public:
    virtual ~CArcVersionWriter() = default;
    // The file written, for the rewrite's flush, mode and stamp. Format 1 may write its
    // records on a thread of its own from Begin on: the handle is the caller's again after
    // EndCarry, WriteContent, Finish or Close.
    virtual CRawFile& File() = 0;
    // Writes what comes before the contents (format 1: the header and every record).
    [[nodiscard]] virtual int Begin() = 0;
    // Carries entry's content, unchanged since the version that reader reads, where it lay at
    // previousOffset, into the new version at the place the layout gave entry. A format
    // carries it as stored where it can, without deciphering it.
    [[nodiscard]] virtual int CarryContent(const CArcFile& entry, std::int64_t previousOffset,
                                           CArcContentReader& reader) = 0;
    // Every content carried so far is in the new file: called once the carrying is done, while
    // the readers the contents came from are still open. A format may gather the contents it
    // carries into runs (format 1 does: CCipherStream::CarryContentFrom, over CCarry) and
    // move what is left of them here.
    [[nodiscard]] virtual int EndCarry() { return AR_OK; }
    // Writes entry's content of entry.GetSize() bytes from source at its place.
    [[nodiscard]] virtual int WriteContent(CArcFile& entry, CArcContentSource& source) = 0;
    // Writes what follows the contents (format 1: nothing).
    [[nodiscard]] virtual int Finish() = 0;
    // Closes the file: AR_OK, or AR_WRITE when written data did not reach it.
    [[nodiscard]] virtual int Close() = 0;
};

// One problem that CheckLayout found: what, the entry concerned (none: the root or the file
// itself), what the archive records and what was expected.
struct ArcLayoutProblem {
    enum class Kind {
        FolderOffset,  // a folder records an offset other than expected
        FolderSize,    // a folder records a size other than the content below it
        NegativeSize,  // a file entry records a negative size
        ContentOffset, // a content lies elsewhere than expected
        RootOffset,    // the root records an offset other than expected
        RootLength,    // the root records a length other than the laid-out length
        FileLength,    // the file is longer or shorter than the layout says
        UnsafeName,    // a name no extraction accepts: empty, ".", "..", a slash or backslash
        LongName,      // a name longer than a folder entry of the system can be
        DuplicateName, // a second entry of one name in one folder
    };
    Kind kind;
    const CArcFolder* folder = nullptr; // the folder concerned, or the one holding file
    const CArcFile* file = nullptr;
    std::int64_t recorded = 0;
    std::int64_t expected = 0;
};
// What a layout check found: every file entry in content order, with the folder holding each.
struct ArcLayoutEntry {
    CArcFile* file;
    const CArcFolder* folder;
};
struct ArcLayoutReport {
    std::vector<ArcLayoutEntry> files;
    std::int64_t problemCount = 0;
    std::int64_t folderCount = 0;
    std::int64_t contentBytes = 0;
};
using ArcLayoutSink = std::function<void(const ArcLayoutProblem&)>;

// The format of one open (or new) archive, with its header and key material. Owned by the
// archive's container; wipes its keys when it goes.
class CArcFormat {
public:
    virtual ~CArcFormat() = default;
    // The header's version word and, for front ends, the kind of cipher (format 1: its cipher
    // type field).
    virtual std::int32_t Version() const = 0;
    virtual std::int32_t CipherType() const = 0;
    // True when the password matched only once converted to the code page of the program that
    // made the archive (format 1: CP936, see engine/PasswordEncoding.h).
    virtual bool PasswordConverted() const { return false; }
    // The longest archive file, and so the longest content, the format can describe.
    virtual std::int64_t MaxLength() const = 0;

    // A format of the same key for the archive now open as file (read anew after another
    // program changed it), whose first bytes are probe: AR_OK; AR_WRONG_PASSWORD when the file
    // is under another key; AR_NOT_ARCHIVE or AR_READ as for opening.
    [[nodiscard]] virtual int Reopen(const ArcProbe& probe, CRawFile& file,
                                     std::unique_ptr<CArcFormat>& out) const = 0;
    // Reads the whole tree of the archive open as file (its header read and checked) into
    // root, which is empty, and finds the contents that overlap in it
    // (CArcContainer::CheckContentOverlap). The descriptor passes to the format, which closes
    // it. AR_OK, AR_READ (a read failed or ran past the end: LastSystemError tells which) or
    // AR_DAMAGED (a record fails its checks).
    [[nodiscard]] virtual int ReadTree(CRawFile& file, CArcRoot& root) = 0;
    // Gives every entry of root its place and every folder and the root its size, and returns
    // in length the laid-out archive length (computed without overflow: the tree's fields hold
    // the results only when the length is within MaxLength).
    virtual void Layout(CArcRoot& root, std::int64_t& length) const = 0;
    // Checks that entry's record can describe a content before a target is written for it:
    // AR_OK, or the failure, recorded on container.
    [[nodiscard]] virtual int CheckEntry(const CArcFile& entry, CArcContainer& container) const = 0;
    // A reader of the archive file at path, for container: AR_OK, or AR_NO_STREAM with the
    // system's error (nothing recorded).
    [[nodiscard]] virtual int OpenReader(CArcContainer& container, const char* path,
                                         std::unique_ptr<CArcContentReader>& out) const = 0;
    // A writer of a new version of root's tree (laid out) into file, new, empty and open for
    // writing; its descriptor passes to the writer, which writes through it (the name may be
    // another user's by now). AR_OK, or AR_NO_STREAM (nothing recorded).
    [[nodiscard]] virtual int OpenWriter(CArcContainer& container, CArcRoot& root, CRawFile& file,
                                         std::unique_ptr<CArcVersionWriter>& out) const = 0;
    // Checks that a read tree is laid out as the format writes it and that the file is
    // fileLength bytes long as it should be, and that every name is one that extraction
    // accepts, fits a folder entry and is not held twice by one folder; each problem goes to
    // sink when it is found. Memory beyond the list of entries grows with the depth only.
    virtual ArcLayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength,
                                        const ArcLayoutSink& sink) const = 0;
    // A format of this archive under other keys, as change asks (see ArcKeyChange): AR_OK with
    // carry telling whether the new format's writer can carry this one's contents as stored
    // (the same content keys); AR_PASSWORD_LENGTH; AR_KEY_SLOT; AR_KEY_FILE (the key file
    // cannot be read); AR_KDF_LIMITS, AR_KDF_MEMORY. This format is left as it is.
    [[nodiscard]] virtual int Rekeyed(const ArcKeyChange& change, std::unique_ptr<CArcFormat>& out,
                                      bool& carry) const = 0;
    // A rewrite for which this format wrote a new version has ended: committed when the new
    // version is the archive's now. Otherwise the format puts back on root what its writer
    // changed there (format 2: the salts and tags of the contents it wrote anew), after the
    // rewrite has put back the tree's shape, offsets and sizes.
    virtual void EndRewrite(CArcRoot& root, bool committed) const {
        (void)root;
        (void)committed;
    }
};

// The path in the archive (folder names and the entry's, joined by "/") of the first file entry
// below node, in layout order, whose size is above limit; empty when there is none.
std::string FirstEntryAbove(const CArcBranch& node, std::int64_t limit);
// Records on container that the new version would pass what its format holds (AR_TOO_LARGE,
// with the archive's path): entry, when not empty, is the path in the archive of the entry too
// large to hold (the failure's detail); otherwise the archive as a whole is too long.
int FailTooLarge(CArcContainer& container, const std::string& entry);

// The longest archive (and content) a new archive of that kind can hold.
std::int64_t FormatMaxLength(const ArcNewFormat& kind);
// Whether password may be a new password of a format-version archive: AR_OK, or
// AR_PASSWORD_LENGTH (none or empty; format 1: not 6 to 16 bytes).
[[nodiscard]] int CheckNewPassword(std::int32_t version, const char* password);
// The format of a new archive, keyed from password: AR_OK, or AR_NOT_ARCHIVE for a version
// or cipher this engine does not make.
[[nodiscard]] int CreateFormat(const ArcNewFormat& kind, const char* password,
                               std::unique_ptr<CArcFormat>& out);
// Reads the first bytes of the archive just opened as file: AR_OK; AR_NOT_ARCHIVE for a file
// too short to hold any header; AR_READ when reading fails (LastSystemError tells why).
[[nodiscard]] int ProbeArchive(CRawFile& file, ArcProbe& probe);
// Whether some format of this engine takes the header that probe begins, checked as far as it
// can be without a password (nothing as costly as a password step is run): AR_OK, or
// AR_NOT_ARCHIVE.
[[nodiscard]] int RecognizeFormat(const ArcProbe& probe);
// The format of the archive open as file, whose first bytes are probe, checked against the
// password: AR_OK; AR_NOT_ARCHIVE (no format of this engine, or a header it refuses);
// AR_WRONG_PASSWORD; AR_READ.
// keyFile, when given, is the path of the key file that format 2's key slots of that kind
// need (AR_KEY_FILE when it cannot be read).
[[nodiscard]] int OpenFormat(const ArcProbe& probe, CRawFile& file, const char* password,
                             std::unique_ptr<CArcFormat>& out, const char* keyFile = nullptr);
