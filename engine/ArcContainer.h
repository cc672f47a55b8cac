#pragma once
// The container: what belongs to the archive file on disk, apart from the tree. It holds the
// path, the format (header and key material), the version of the file the tree describes (its
// stamp), the writers' lock, the failure record, progress and cancellation, the old backups
// waiting to be freed, and it runs the rewrite. docs/engine.md tells how the parts fit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ArcFormat.h"
#include "engine/ArcTree.h"
#include "stream/FileGuard.h"
#include "stream/FileUtil.h"

// The backup of an archive is the archive path followed by this.
inline constexpr char ARC_BACKUP_SUFFIX[] = ".bak";
// Content bytes moved between two progress reports (a whole number of content chunks).
inline constexpr std::int64_t ARC_PROGRESS_STEP = 1 << 20;

// What a rewrite of the archive does besides writing the tree: the change to the live tree,
// its undo (run when the rewrite fails, before the tree's offsets and sizes are put back), and
// the finishing step that writes the new contents through the new version's writer.
struct RewriteSteps {
    std::function<int()> change;
    std::function<void()> undo;
    std::function<int(CArcVersionWriter&)> finish;
    // The format the new version is written in, when it is not the archive's own (new keys,
    // another format; none: the archive's). It lays out the tree and writes the new version;
    // the caller makes it the archive's format once that version is the archive's
    // (GetLastOutcome). With carry off nothing is carried from the previous version, and
    // finish writes every content.
    const CArcFormat* format = nullptr;
    bool carry = true;
};

// The contents of a tree met in the order of the layout (each folder's subfolders, then its
// files), as a format that reads its records in that order meets them: whether they came in the
// order of their places and, while they did, the first content that shares bytes with one
// before it. Empty contents hold no bytes and are passed over.
class CContentScan {
public:
    void Next(std::int64_t offset, std::int64_t size, const CArcFile* file) {
        if (size <= 0 || !m_bInOrder)
            return;
        const std::int64_t end = offset + size;
        if (m_pFurthest != nullptr &&
            (offset != m_nLastOffset ? offset < m_nLastOffset : end < m_nLastEnd)) {
            m_bInOrder = false;
            return;
        }
        m_nLastOffset = offset;
        m_nLastEnd = end;
        if (m_pSecond != nullptr)
            return;
        if (m_pFurthest != nullptr && offset < m_nFurthestEnd) {
            m_pFirst = m_pFurthest;
            m_pSecond = file;
            return;
        }
        if (m_pFurthest == nullptr || end > m_nFurthestEnd) {
            m_pFurthest = file;
            m_nFurthestEnd = end;
        }
    }
    bool InOrder() const { return m_bInOrder; }
    // In order: the two contents that share bytes (none: they lie apart).
    const CArcFile* First() const { return m_pFirst; }
    const CArcFile* Second() const { return m_pSecond; }

private:
    bool m_bInOrder = true;
    std::int64_t m_nLastOffset = 0;
    std::int64_t m_nLastEnd = 0;
    const CArcFile* m_pFurthest = nullptr; // the content that reaches furthest so far
    std::int64_t m_nFurthestEnd = 0;
    const CArcFile* m_pFirst = nullptr;
    const CArcFile* m_pSecond = nullptr;
};

// Old backups that rewrites replaced, each still held by a spare name beside the archive that
// only this release removes. Freeing a large file takes the file system a while (a quarter of a
// second for 512 MiB), so a front end that asks for it (SetDeferBackupRelease) runs this once
// the operation has its answer: on a worker thread, or after the result is printed. It holds
// only names, nothing of the archive. Movable, not copyable; one that goes unrun runs then.
class CBackupRelease {
public:
    CBackupRelease() = default;
    ~CBackupRelease() { (void)Run(); }
    CBackupRelease(CBackupRelease&& other) noexcept : m_spares(std::move(other.m_spares)) {
        other.m_spares.clear();
    }
    CBackupRelease& operator=(CBackupRelease&& other) noexcept;
    CBackupRelease(const CBackupRelease&) = delete;
    CBackupRelease& operator=(const CBackupRelease&) = delete;

    bool IsEmpty() const { return m_spares.empty(); }
    // Bytes the names held when they were made (what freeing them gives back).
    std::int64_t Bytes() const;
    // Removes each spare name that still names the file it was given to; a name that is gone or
    // names another file now is only dropped. AR_OK, or AR_REMOVE when a removal failed: that
    // name stays, to be tried again by the next Run.
    [[nodiscard]] int Run();
    // Takes over the names of other, which is left empty.
    void Adopt(CBackupRelease&& other);
    // Drops every name without removing it, for a release that another process runs.
    void Forget() { m_spares.clear(); }
    // A spare name to remove, with the file it names now (none: whatever it names).
    void Add(const char* path, const FileStamp* stamp);

private:
    struct Spare {
        std::string path;
        FileStamp stamp;
        bool known = false;
    };
    std::vector<Spare> m_spares;
};

class CArcContainer {
public:
    // The container of the archive at path (resolved already) in the given format.
    CArcContainer(const char* path, std::unique_ptr<CArcFormat> format);
    ~CArcContainer();
    CArcContainer(const CArcContainer&) = delete;
    CArcContainer& operator=(const CArcContainer&) = delete;

    // The tree this container writes; set once by the root that owns it.
    void SetRoot(CArcRoot* root) { m_pRoot = root; }
    CArcRoot& Root() const { return *m_pRoot; }

    const char* GetPath() const { return m_szPath; }
    CArcFormat& Format() const { return *m_format; }

    // Why the last operation on this archive failed. Every operation of a front end on the
    // root, on one of its folders or on a file entry clears it when it begins, and when it fails
    // it leaves here the code it returned, the system's error number, the disk path and the step
    // at which it failed. After an operation that succeeded, nCode is AR_OK.
    const ArFailure& GetLastFailure() const { return m_failure; }
    // Records why the current operation fails, unless an earlier step of it did already (the
    // first failing step tells why); returns code. Without error, the raw layer's last one.
    int Fail(int code, ArStep step, const char* path, int error);
    int Fail(int code, ArStep step, const char* path) {
        return Fail(code, step, path, LastSystemError());
    }
    // The same with a failure recorded elsewhere, its detail included.
    int Fail(const ArFailure& failure) {
        const bool first = m_failure.nCode == AR_OK;
        (void)Fail(failure.nCode, failure.step, failure.strPath.c_str(), failure.nError);
        if (first && failure.nCode != AR_OK)
            m_failure.strDetail = failure.strDetail;
        return failure.nCode;
    }
    // Hands out the failure recorded so far and clears it: for walks that go on after an entry
    // failed and report each entry's own reason.
    ArFailure TakeFailure();
    // Clears the record and sets one failure, for a refusal outside any operation.
    void SetFailure(const ArFailure& failure) { m_failure = failure; }

    // A reader of the contents of the archive file, refused when the file is no longer the
    // version that the tree describes (GetStamp): AR_OK, AR_NO_STREAM or AR_CHANGED, the
    // failure recorded. What is read through it then belongs to that version, even when
    // another program puts a new file at the path meanwhile.
    [[nodiscard]] int OpenContentReader(std::unique_ptr<CArcContentReader>& out);
    // The version of the archive file that the tree describes: its identity and stamp when
    // it was read or a rewrite last wrote it. Its size is -1 while the tree has not been read
    // from or written to a file (a new archive); nothing is compared then.
    const FileStamp& GetStamp() const { return m_stamp; }
    void SetStamp(const FileStamp& stamp) { m_stamp = stamp; }
    // The writers' lock on the archive file while this container holds it from its opening
    // (ReopenArchive); a rewrite then passes it on to the new version it writes. Unlocked
    // otherwise: each rewrite takes the lock for its own length.
    CFileLock& HeldLock() { return m_lock; }

    // Writes the archive anew around a change (see RewriteSteps and docs/rewrite.md).
    [[nodiscard]] int RewriteArchive(const RewriteSteps& steps);
    // The first write of an archive that holds nothing: writes the file directly.
    [[nodiscard]] int WriteNewArchive(const RewriteSteps& steps);

    // Changes the archive's keys as change asks (see ArcKeyChange) through a rewrite: the
    // previous version stays as the backup, which opens with the keys it had. Format 2 wraps
    // the master key anew (a fresh salt in each slot written) and carries every content as its
    // ciphertext; format 1 enciphers every content anew under the new password. AR_OK; the
    // refusals of CArcFormat::Rekeyed (nothing written); or a rewrite's failure, with the
    // archive, its backup and this container's keys as they were (GetLastFailure tells why).
    [[nodiscard]] int ChangeKeys(const ArcKeyChange& change);
    // The same for a new password alone: format 2, in the slot that opened the archive, which
    // keeps its cost and kind, and needs keyFile (when given) beside the password from now on.
    [[nodiscard]] int ChangePassword(const char* newPassword, const char* keyFile = nullptr);
    // Writes the archive anew in the format kind gives (format 1: its cipher; format 2: the cost
    // of the password step and a key file), keyed from password (format 1: 6 to 16 bytes), every
    // content deciphered and enciphered anew, the previous version kept as the backup. AR_OK;
    // AR_NOT_ARCHIVE (a kind this engine does not make), AR_PASSWORD_LENGTH, AR_KEY_FILE,
    // AR_KDF_LIMITS, AR_KDF_MEMORY (nothing written); AR_TOO_LARGE when the archive or one
    // content does not fit the format; or a rewrite's failure, as for ChangeKeys.
    [[nodiscard]] int ConvertFormat(const ArcNewFormat& kind, const char* password);
    // Removes the backup once the last rewrite of this container made the previous version the
    // backup and the new one is stored: only while the backup is still that previous version,
    // unchanged. AR_OK; AR_NO_BACKUP (no such backup: none was made, or another file stands at
    // its name now); AR_REMOVE or AR_SYNC (failure recorded).
    [[nodiscard]] int RemoveBackup();

    // With defer on, a rewrite that replaces the backup leaves the old one to the caller
    // (TakeBackupRelease) instead of freeing it before it returns. Off by default: the rewrite
    // frees it itself, as its last step.
    void SetDeferBackupRelease(bool defer) { m_bDeferRelease = defer; }
    // For an archive that never read or wrote a file (a new one): whether its first write may
    // replace a file that stands at its path (on by default). Off, such a file fails the write
    // with AR_APPEARED. Either way a file that appears there only while the new version is
    // written is never replaced.
    void SetReplaceExisting(bool replace) { m_bReplaceExisting = replace; }
    bool ReplacesExisting() const { return m_bReplaceExisting; }
    // Whether adding a folder tree in which a folder cannot be listed (or its items cannot be
    // looked at) goes on with what could be listed. Off by default: the add fails with AR_READ
    // at the first such folder; either way each is told to the observer's OnEntryFailed.
    void SetAddUnlisted(bool addUnlisted) { m_bAddUnlisted = addUnlisted; }
    bool AddsUnlisted() const { return m_bAddUnlisted; }
    // What the last rewrite left at the archive path, as found there; a failed one may have
    // left the new version (the change is in) or, rarely, neither version.
    ArcVersionLeft GetLastOutcome() const { return m_lastOutcome; }
    void SetLastOutcome(ArcVersionLeft outcome) { m_lastOutcome = outcome; }
    // Empty for a tree whose contents lie apart, as every archive this system writes has
    // them; else which entries' contents overlap, as read: extraction, check-out and rewrites
    // then refuse the archive (AR_DAMAGED), since they would read or copy contents many times.
    const std::string& GetContentDamage() const { return m_strContentDamage; }
    // Finds overlapping contents in the tree as read (at opening, by the format's ReadTree): by
    // a walk of the tree, or from scan, the contents as the format met them while reading.
    void CheckContentOverlap();
    void CheckContentOverlap(const CContentScan& scan);

    // The old backups that rewrites left. One that nobody takes is freed by the next rewrite
    // and when the container is closed, so that no more than one waits on disk.
    [[nodiscard]] CBackupRelease TakeBackupRelease() { return std::move(m_release); }

    void SetObserver(CArcObserver* observer) { m_pObserver = observer; }
    CArcObserver* GetObserver() const { return m_pObserver; }
    // Progress of the content moves of one operation, told to the observer (none: nothing to
    // tell). AR_CANCELLED once the observer has asked to stop, until the next BeginProgress.
    [[nodiscard]] int BeginProgress(std::int64_t total);
    [[nodiscard]] int AdvanceProgress(std::int64_t bytes);

private:
    friend class CArcOperation;

    char m_szPath[DISK_PATH_MAX] = {};
    std::unique_ptr<CArcFormat> m_format;
    CArcRoot* m_pRoot = nullptr;
    FileStamp m_stamp;
    CFileLock m_lock;
    ArFailure m_failure;
    int m_nOperationDepth = 0;
    CArcObserver* m_pObserver = nullptr;
    std::int64_t m_nProgressDone = 0;
    std::int64_t m_nProgressTotal = 0;
    std::int64_t m_nProgressTold = 0;
    bool m_bCancelled = false;
    bool m_bDeferRelease = false;
    bool m_bReplaceExisting = true;
    bool m_bAddUnlisted = false;
    ArcVersionLeft m_lastOutcome = ArcVersionLeft::Unchanged;
    std::string m_strContentDamage;
    CBackupRelease m_release;
    // The version that the last rewrite with a backup made the backup (size -1: none).
    FileStamp m_backupStamp;
    // Writes the tree anew in next, which becomes the archive's format once it is.
    int WriteUnder(std::unique_ptr<CArcFormat> next, bool carry);
};

// What a rewrite needs of the tree as it was before its change: the layout words of the root and
// of every folder, and the identity, offset and size of every file entry, in the tree's order;
// not a second tree. 24 bytes a file entry.
class CLayoutSnapshot {
public:
    explicit CLayoutSnapshot(const CArcBranch& root);
    // Puts offsets and sizes back on the tree, which has the shape it had (its change undone).
    void Restore(CArcBranch& root) const;
    // The offset and size that the file entry of identity id had; false for an entry that is
    // new since. Entries keep their order through every change, so a cursor finds nearly every
    // one at once. One that is not where the cursor stands: an identity above every one held
    // is new (identities only grow); else it is looked up by identity, by halving when the
    // entries are in the order of their identities (as an archive just opened holds them), else
    // in a map built once.
    bool Find(std::uint64_t id, std::int64_t& offset, std::int64_t& size) const;

private:
    struct Words {
        std::int64_t offset;
        std::int64_t size;
    };
    struct Entry {
        std::uint64_t id;
        Words words;
    };
    void Take(const CArcBranch& node);
    void Put(CArcBranch& node, std::size_t& branch, std::size_t& file) const;

    std::vector<Words> m_branches; // the root's, then each folder's before its children
    std::vector<Entry> m_files;
    std::uint64_t m_nMaxId = 0;
    bool m_bSorted = true; // m_files in ascending order of identity
    mutable std::size_t m_nNext = 0;
    mutable std::unordered_map<std::uint64_t, std::size_t> m_byId;
};

// Carries every content of node that previous (the snapshot before the change) held with the
// same size into the new version that writer writes, read through source: entries are paired by
// their identity, whatever their order and names. AR_OK or the first failure.
[[nodiscard]] int CarryUnchanged(const CArcBranch& node, const CLayoutSnapshot& previous,
                                 CArcVersionWriter& writer, CArcReader& source);

// One operation of a front end on an archive, from its start to the code it returns: the
// outermost one clears the container's failure when it begins, and when it fails makes the
// failure carry the code it returns (an operation run by another one leaves both to the outer
// one).
class CArcOperation {
public:
    explicit CArcOperation(CArcContainer& container);
    ~CArcOperation();
    CArcOperation(const CArcOperation&) = delete;
    CArcOperation& operator=(const CArcOperation&) = delete;
    // The operation ends with rc; returns it.
    int Done(int rc);

private:
    CArcContainer& m_container;
    bool m_bOuter;
};

// One reader of an archive's contents for a whole operation: opened when the first content
// needs it (or at Open), checked once against the version that the tree describes
// (CArcContainer::OpenContentReader), then shared by every content the operation reads.
// Contents read in file order then come through one descriptor and its read-ahead, and all of
// them from the version that was checked.
class CArcReader {
public:
    // A reader refuses an archive whose contents overlap (AR_DAMAGED, see
    // CArcContainer::GetContentDamage) unless damaged says it is to read them anyway, as a
    // test does.
    explicit CArcReader(CArcRoot* root, bool damaged = false);
    // A reader opened already, by the format, on a file of the caller's choosing.
    explicit CArcReader(std::unique_ptr<CArcContentReader> opened);
    ~CArcReader();
    CArcReader(const CArcReader&) = delete;
    CArcReader& operator=(const CArcReader&) = delete;
    // Opens the reader now; AR_OK or why not (as Get gives it).
    [[nodiscard]] int Open() {
        int rc = AR_OK;
        (void)Get(rc);
        return rc;
    }
    // The reader, or none with why in rc; a failure stays, every later call gives it again
    // (and records it on the container again, with its step and error number).
    CArcContentReader* Get(int& rc);

private:
    CArcContainer* m_pContainer;
    bool m_bDamagedOk = false;
    std::unique_ptr<CArcContentReader> m_reader;
    int m_rc = AR_OK;
    ArFailure m_failure;
};
