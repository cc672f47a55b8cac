#pragma once
// The archive's tree: plain nodes that hold names, times, attributes and where each content
// lies. What belongs to the file on disk (path, format and key, stamp, lock, failure record,
// progress, the rewrite) is the container's (engine/ArcContainer.h); how records and contents
// are stored is the format's (engine/ArcFormat.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ArcResult.h"
#include "stream/FileUtil.h"
#include "stream/Platform.h"

// Names of entries live in fields of this many bytes (at most 259 bytes of text).
inline constexpr std::uint32_t ARC_NAME_LEN = 260;
// Folders nested deeper than this are refused when an archive is read or added to.
inline constexpr int ARC_MAX_DEPTH = 1024;

class CArcNode;
class CArcBranch;
class CArcRoot;
class CArcFolder;
class CArcFile;
class CArcItem;
class CArcContainer;
class CArcReader;
class CRawFile;

// Told about long work; both front ends may set one on a root. It changes nothing else.
class CArcObserver {
public:
    virtual ~CArcObserver() = default;
    // Content bytes moved so far in the current operation, of total: once when it starts, then
    // after every ARC_PROGRESS_STEP bytes or so (also within one long content), and once all is
    // moved. Returning false cancels the operation, which then ends with AR_CANCELLED: a
    // change (add, delete, check-in) leaves archive, backup and tree as they were and no
    // temporary file; an extraction or check-out stops, and the files it had written before
    // stay (a node-wide check-out undoes its own check-outs, as on any failure).
    virtual bool OnProgress(std::int64_t done, std::int64_t total) {
        (void)done;
        (void)total;
        return true;
    }
    // An entry that ExtractAll could not write (ExtractAll itself still returns AR_OK).
    virtual void OnEntryFailed(const char* diskPath, int code) {
        (void)diskPath;
        (void)code;
    }
    // The same with the whole reason (its path is the one the failing step concerned: the
    // entry's disk path, a folder above it, or the archive); by default passes diskPath and the
    // code on to the form above.
    virtual void OnEntryFailed(const char* diskPath, const ArFailure& failure) {
        OnEntryFailed(diskPath, failure.nCode);
    }
    // A file that an earlier rewrite of this archive left when it was interrupted (its
    // temporary file or a spare name beside the archive), removed by the rewrite under way.
    virtual void OnLeftoverRemoved(const char* diskPath) { (void)diskPath; }
};

// An entry to delete: a file or a folder (with everything below it) by its name, in parent or,
// when parent is none, in the node the deletion is called on. parent may be any node of the
// same archive. With entry given (the CArcFolder or CArcItem itself, as a pointer to const
// void), that very entry is meant, also where parent holds two of its name; name is then only
// for messages.
struct ArcEntryRef {
    std::string name;
    bool isFolder = false;
    CArcNode* parent = nullptr;
    const void* entry = nullptr;
};

// The root or a folder: the node that a front end keeps as its current one.
class CArcNode {
public:
    virtual ~CArcNode() = default;
    // Closes the whole archive (deletes the root and its tree). With force false it refuses
    // with AR_CHECKED_OUT while any file is checked out.
    [[nodiscard]] virtual int Close(bool force) = 0;
    virtual CArcFolder* FindFolder(const char* name) = 0;
    virtual CArcItem* FindFile(const char* name) = 0;
    virtual std::int32_t GetFolderCount() const = 0;
    virtual CArcFolder* GetFolder(std::uint32_t index) = 0;
    virtual std::int32_t GetFileCount() const = 0;
    virtual CArcItem* GetFile(std::uint32_t index) = 0;
    [[nodiscard]] virtual int AddFile(const char* path) = 0;
    [[nodiscard]] virtual int AddFolder(const char* path) = 0;
    [[nodiscard]] virtual int DeleteFile(const char* name) = 0;
    [[nodiscard]] virtual int DeleteFolder(const char* name) = 0;
    // Adds every disk path (a folder with everything below it, or a file) into this node in one
    // rewrite, so the backup then holds the archive as it was before. Every path is checked and
    // scanned before anything changes: a missing path gives AR_NOT_FOUND, a name that the node
    // holds already or that an earlier path brings AR_NAME_TAKEN, and nothing is added. On a
    // failure failed (when given) is set to the index of the path concerned, or to
    // paths.size() when the failure concerns no path in particular.
    [[nodiscard]] virtual int AddPaths(const std::vector<std::string>& paths,
                                       std::size_t* failed) = 0;
    // Deletes every entry in one rewrite. Every entry is looked up before anything changes: one
    // that is not there gives AR_NOT_FOUND (failed set to its index) and nothing is deleted. An
    // entry named twice, or lying inside a folder that is deleted too, goes once. Of two entries
    // of one name and kind, the first is meant, as with DeleteFile and DeleteFolder.
    [[nodiscard]] virtual int DeleteEntries(const std::vector<ArcEntryRef>& entries,
                                            std::size_t* failed) = 0;
    [[nodiscard]] virtual int UndoCheckOutAll(bool recurse) = 0;
    [[nodiscard]] virtual int CheckOutAll(const char* folder, bool recurse) = 0;
    [[nodiscard]] virtual int CheckInAll(bool recurse) = 0;
    [[nodiscard]] virtual int ExtractAll(const char* folder) = 0;
    virtual CArcNode* GetParent() = 0;
    virtual CArcRoot* GetArchive() = 0;
    virtual const char* GetName() const = 0;
    // A folder's: the sum of the sizes of every file entry below it; the root's: 0.
    virtual std::int64_t GetSize() const = 0;
    virtual std::int32_t GetTime() const = 0;
    virtual bool IsCheckedOut() const = 0;
    virtual std::uint32_t GetAttrib() const = 0;
};

// A file entry.
class CArcItem {
public:
    virtual ~CArcItem() = default;
    [[nodiscard]] virtual int UndoCheckOut() = 0;
    [[nodiscard]] virtual int CheckOut(const char* folder) = 0;
    [[nodiscard]] virtual int CheckIn() = 0;
    [[nodiscard]] virtual int Extract(const char* folder) = 0;
    virtual const char* GetName() const = 0;
    // The content's length in bytes, and where the format placed it in the archive file (each
    // as wide as any format stores; format 1's fit in 31 bits).
    virtual std::int64_t GetSize() const = 0;
    virtual std::int32_t GetTime() const = 0;
    virtual bool IsCheckedOut() const = 0;

    virtual std::uint32_t GetAttrib() const = 0;
    virtual std::int64_t GetOffset() const = 0;
    // The path of the checked-out copy; meaningful while IsCheckedOut().
    virtual const char* GetCheckOutPath() const = 0;
    // Writes the content to an open file at its current offset.
    [[nodiscard]] virtual int ExtractTo(CRawFile& target) = 0;
    // The same through the read stream of an operation that reads many contents (CArcReader
    // on this entry's root), which is opened only once for all of them.
    [[nodiscard]] virtual int ExtractTo(CRawFile& target, CArcReader& reader) = 0;
};

// What a format keeps of its own for one file entry beyond the fields of the tree (a salt, a
// tag); none for a format that needs nothing. Carried with the entry by a copy of the tree.
class CArcEntryExtra {
public:
    virtual ~CArcEntryExtra() = default;
    virtual std::unique_ptr<CArcEntryExtra> Clone() const = 0;
};

using FolderList = std::vector<std::unique_ptr<CArcFolder>>;
using FileList = std::vector<std::unique_ptr<CArcFile>>;

// The root or a folder: a node with folders and file entries below it. Every tree operation of
// a node is written here once; the root and a folder differ only in what they are (name,
// parent, where an extraction of the node lands).
// An entry's name field held at its length: its bytes up to the last one that is not zero
// (the name, and in a field read from a file another program wrote, whatever followed the
// terminator there), written back zero-padded to ARC_NAME_LEN bytes, so that a rewrite gives
// every record the bytes it was read with.
class CEntryName {
public:
    // The name: the field's text up to its terminator.
    const char* Text() const { return m_bytes.c_str(); }
    // False for a field read without a terminator in its ARC_NAME_LEN bytes.
    bool IsTerminated() const;
    // Takes field as it stands; IsTerminated() of the result.
    bool SetField(const char (&field)[ARC_NAME_LEN]);
    void SetText(const char* name); // as SetNameField does
    void GetField(char (&field)[ARC_NAME_LEN]) const;

private:
    std::string m_bytes;
};

class CArcBranch : public CArcNode {
public:
    CArcBranch(const CArcBranch&) = delete;
    CArcBranch& operator=(const CArcBranch&) = delete;
    ~CArcBranch() override;

    [[nodiscard]] int Close(bool force) override;
    CArcFolder* FindFolder(const char* name) override;
    CArcItem* FindFile(const char* name) override;
    std::int32_t GetFolderCount() const override;
    CArcFolder* GetFolder(std::uint32_t index) override;
    std::int32_t GetFileCount() const override;
    CArcItem* GetFile(std::uint32_t index) override;
    [[nodiscard]] int AddFile(const char* path) override;
    [[nodiscard]] int AddFolder(const char* path) override;
    [[nodiscard]] int DeleteFile(const char* name) override;
    [[nodiscard]] int DeleteFolder(const char* name) override;
    [[nodiscard]] int AddPaths(const std::vector<std::string>& paths, std::size_t* failed) override;
    [[nodiscard]] int DeleteEntries(const std::vector<ArcEntryRef>& entries,
                                    std::size_t* failed) override;
    [[nodiscard]] int UndoCheckOutAll(bool recurse) override;
    [[nodiscard]] int CheckOutAll(const char* folder, bool recurse) override;
    [[nodiscard]] int CheckInAll(bool recurse) override;
    [[nodiscard]] int ExtractAll(const char* folder) override;
    CArcRoot* GetArchive() override { return m_pRoot; }
    CArcRoot* GetRoot() const { return m_pRoot; }
    bool IsCheckedOut() const override;

    // The folder this branch is; none for the root.
    virtual CArcFolder* AsFolder() = 0;
    virtual const CArcFolder* AsFolder() const = 0;
    // Level in the tree: 0 for the root, 1 for a top-level folder.
    int Depth() const;
    // The container of the archive this branch belongs to.
    CArcContainer& Container() const;
    bool IsEmpty() const { return m_folders.empty() && m_files.empty(); }

    // The children, for walks; changed only through the calls below.
    const FolderList& Folders() const { return m_folders; }
    const FileList& Files() const { return m_files; }
    // Appends a child made for this branch (its root and parent are this branch's).
    CArcFolder& AppendFolder(std::unique_ptr<CArcFolder> folder);
    CArcFile& AppendFile(std::unique_ptr<CArcFile> file);
    // Sets room aside for so many more children of each kind.
    void ReserveChildren(std::size_t folders, std::size_t files);
    // Takes out the child at index, and puts one in at index; the order of the others stays.
    std::unique_ptr<CArcFolder> TakeFolder(std::size_t index);
    std::unique_ptr<CArcFile> TakeFile(std::size_t index);
    // Takes out the children at indices (each once) in one pass over the list; out gets them
    // in the order of indices.
    void TakeFolders(const std::vector<std::size_t>& indices, FolderList& out);
    void TakeFiles(const std::vector<std::size_t>& indices, FileList& out);
    void InsertFolder(std::size_t index, std::unique_ptr<CArcFolder> folder);
    void InsertFile(std::size_t index, std::unique_ptr<CArcFile> file);
    // The offset and size words of this node's record as read or last laid out (the root's
    // are its root block's: 0 and the laid-out length as this system writes them).
    std::int64_t GetOffsetWord() const { return m_nOffset; }
    std::int64_t GetSizeWord() const { return m_nSize; }
    void SetLayoutWords(std::int64_t offset, std::int64_t size) {
        m_nOffset = offset;
        m_nSize = size;
    }
    // Removes every child.
    void ClearChildren();
    // Puts the offsets and sizes of everything below back to those of source, an equal-shaped
    // branch (a snapshot of this one); this branch's own words too.
    void RestoreLayout(const CArcBranch& source);

protected:
    explicit CArcBranch(CArcRoot* root) : m_pRoot(root) {}
    // A deep copy of source's children into this branch, of the tree of root.
    void CopyChildren(const CArcBranch& source, CArcRoot* root);
    CArcRoot* m_pRoot;
    std::int64_t m_nOffset = 0;
    std::int64_t m_nSize = 0;

private:
    FolderList m_folders;
    FileList m_files;
};

class CArcFolder final : public CArcBranch {
public:
    CArcFolder(CArcRoot* root, CArcFolder* parent);
    // Deep copy into another tree (check-out state is not carried; the entry id is).
    CArcFolder(const CArcFolder& source, CArcRoot* root, CArcFolder* parent);
    ~CArcFolder() override;

    CArcNode* GetParent() override;
    const char* GetName() const override { return m_name.Text(); }
    std::int64_t GetSize() const override { return m_nSize; }
    std::int32_t GetTime() const override { return m_nTime; }
    std::uint32_t GetAttrib() const override { return m_nAttrib; }
    CArcFolder* AsFolder() override { return this; }
    const CArcFolder* AsFolder() const override { return this; }
    // The offset word of the folder's record (0 as this system writes it).
    std::int64_t GetOffset() const { return m_nOffset; }
    // The folder that holds this one, none for a top-level folder.
    const CArcFolder* GetParentFolder() const { return m_pParent; }
    // The name field as stored (CEntryName).
    const CEntryName& NameField() const { return m_name; }
    // False for a field without a terminator (kept as it stands all the same).
    bool SetNameField(const char (&field)[ARC_NAME_LEN]) { return m_name.SetField(field); }
    std::uint64_t GetId() const { return m_nId; }

    void SetName(const char* name);
    void SetTime(std::int32_t time) { m_nTime = time; }
    void SetAttrib(std::uint32_t bits) { m_nAttrib = bits; }

private:
    CEntryName m_name;
    std::int32_t m_nTime = 0;
    std::uint32_t m_nAttrib = 0;
    CArcFolder* m_pParent;
    // In-memory identity, carried by the deep copy: pairs an entry with its own snapshot entry.
    std::uint64_t m_nId;
};

class CArcFile final : public CArcItem {
public:
    explicit CArcFile(CArcRoot* root);
    CArcFile(const CArcFile& source, CArcRoot* root);
    ~CArcFile() override;
    CArcFile(const CArcFile&) = delete;
    CArcFile& operator=(const CArcFile&) = delete;

    [[nodiscard]] int UndoCheckOut() override;
    [[nodiscard]] int CheckOut(const char* folder) override;
    [[nodiscard]] int CheckIn() override;
    [[nodiscard]] int Extract(const char* folder) override;
    const char* GetName() const override { return m_name.Text(); }
    std::int64_t GetSize() const override { return m_nSize; }
    std::int32_t GetTime() const override { return m_nTime; }
    bool IsCheckedOut() const override { return m_bCheckedOut; }
    std::uint32_t GetAttrib() const override { return m_nAttrib; }
    std::int64_t GetOffset() const override { return m_nOffset; }
    const char* GetCheckOutPath() const override {
        return m_pCheckOut ? m_pCheckOut->path.c_str() : "";
    }
    [[nodiscard]] int ExtractTo(CRawFile& target) override;
    [[nodiscard]] int ExtractTo(CRawFile& target, CArcReader& reader) override;

    const CEntryName& NameField() const { return m_name; }
    // False for a field without a terminator (kept as it stands all the same).
    bool SetNameField(const char (&field)[ARC_NAME_LEN]) { return m_name.SetField(field); }
    std::uint64_t GetId() const { return m_nId; }
    CArcRoot* GetRoot() const { return m_pRoot; }
    CArcContainer& Container() const;

    void SetName(const char* name);
    void SetSize(std::int64_t size) { m_nSize = size; }
    void SetOffset(std::int64_t offset) { m_nOffset = offset; }
    void SetTime(std::int32_t time) { m_nTime = time; }
    void SetAttrib(std::uint32_t bits) { m_nAttrib = bits; }

    // Check-out state: the live copy's path and its stamp when it was written.
    const FileStamp& GetCopyStamp() const;
    void MarkCheckedOut(const char* path, const FileStamp& written);
    void SetCheckedOut(bool checkedOut) { m_bCheckedOut = checkedOut; }

    // The format's own data for this entry, none when its format keeps nothing.
    const CArcEntryExtra* GetExtra() const { return m_extra.get(); }
    CArcEntryExtra* GetExtra() { return m_extra.get(); }
    void SetExtra(std::unique_ptr<CArcEntryExtra> extra) { m_extra = std::move(extra); }

    // Entries are many and small: they come from blocks that hold many of them.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

private:
    // Held apart: most entries are never checked out, and a snapshot copies every entry.
    struct CheckOutState {
        std::string path;
        // The checked-out copy as it was when written, to tell whether it was edited since.
        FileStamp stamp;
    };

    CEntryName m_name;
    std::int32_t m_nTime = 0;
    std::uint32_t m_nAttrib = 0;
    std::int64_t m_nOffset = 0;
    std::int64_t m_nSize = 0;
    bool m_bCheckedOut = false;
    std::unique_ptr<CheckOutState> m_pCheckOut;
    CArcRoot* m_pRoot;
    std::uint64_t m_nId;
    std::unique_ptr<CArcEntryExtra> m_extra;
};

class CBackupRelease;

// The top of an archive's tree. It owns the container of the archive file (engine/
// ArcContainer.h), whose front-end calls it passes on; a snapshot of the tree (the copy a
// rewrite keeps) shares its source's container and owns none.
// What the archive path holds after a rewrite: the version before it (for a new archive: no
// file of the rewrite's), the new version, or neither that can be told.
enum class ArcVersionLeft { Unchanged, Changed, Unknown };

class CArcRoot final : public CArcBranch {
public:
    // A root that owns container; the container is told this root is its tree.
    explicit CArcRoot(std::unique_ptr<CArcContainer> container);
    // A snapshot: a deep copy of source's tree on source's container.
    CArcRoot(const CArcRoot& source);
    ~CArcRoot() override; // closes the container (wipes the key)
    CArcRoot& operator=(const CArcRoot&) = delete;

    CArcNode* GetParent() override { return nullptr; }
    const char* GetName() const override;
    std::int64_t GetSize() const override { return 0; }
    std::int32_t GetTime() const override { return 0; }
    std::uint32_t GetAttrib() const override { return 0; }
    CArcFolder* AsFolder() override { return nullptr; }
    const CArcFolder* AsFolder() const override { return nullptr; }

    CArcContainer& Container() const { return *m_pContainer; }
    // Deletes this root with its tree and container; refused with AR_CHECKED_OUT while a file
    // is checked out, unless force.
    [[nodiscard]] int CloseArchive(bool force);

    // What front ends ask of the archive, passed on to the container (see there).
    const char* GetPath() const;
    std::int32_t GetVersion() const;
    std::int32_t GetCipherType() const;
    const FileStamp& GetStamp() const;
    const ArFailure& GetLastFailure() const;
    void SetObserver(CArcObserver* observer);
    CArcObserver* GetObserver() const;
    void SetDeferBackupRelease(bool defer);
    void SetReplaceExisting(bool replace);
    void SetAddUnlisted(bool addUnlisted);
    [[nodiscard]] CBackupRelease TakeBackupRelease();
    [[nodiscard]] int ReleaseOldBackup();
    const std::string& GetContentDamage() const;
    ArcVersionLeft GetLastOutcome() const;
    void SetLastOutcome(ArcVersionLeft outcome);
    // The password matched the digest only in its CP936 form (see engine/PasswordEncoding.h).
    bool UsedCp936Password() const;

private:
    std::unique_ptr<CArcContainer> m_pOwned;
    CArcContainer* m_pContainer;
};

// A fresh in-memory identity for a new folder or file entry.
std::uint64_t NextEntryId();
// Copies at most 259 bytes of name, terminates it and zeroes the rest of the 260-byte field.
void SetNameField(char (&field)[ARC_NAME_LEN], const char* name);
// True when name is safe to write as one path component on any platform: not empty, not "."
// or "..", and free of "/" and "\".
bool IsSafeEntryName(const char* name);
