#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/Platform.h"

// Path utilities over the platform's file functions. Result codes as in ArResult.h.

class CRawFile;

// True when the status query succeeds: an existing file or folder.
bool FileExists(const char* path);
bool IsFolder(const char* path);
// True for a regular file (a symbolic link is followed).
bool IsRegularFile(const char* path);
// Size in bytes, -1 when the status query fails.
std::int64_t FileSize(const char* path);
// Renames source over target in one step: target names its old file or source's, never
// nothing. AR_OK or AR_RENAME.
[[nodiscard]] int ReplaceFile(const char* source, const char* target);
// Deletes a file; AR_OK or AR_REMOVE (a missing file is a failure).
[[nodiscard]] int RemoveFile(const char* path);
// Makes a hard link; AR_OK, or AR_RENAME when the file system refuses.
[[nodiscard]] int LinkFile(const char* existing, const char* newPath);
// Flushes a folder's entries (after a rename into it) to stable storage; AR_OK or AR_SYNC.
[[nodiscard]] int SyncFolder(const char* path);
// Creates a folder (mode 0700); AR_OK or AR_WRITE.
[[nodiscard]] int MakeFolder(const char* path);

// Cuts path at its last PATH_SEP: folder gets what comes before, name what comes after, each
// cut to its buffer size (always terminated). AR_OK, or AR_NOT_FOUND with both outputs
// untouched when path has no separator.
[[nodiscard]] int SplitPath(const char* path, char* folder, std::size_t folderSize, char* name,
                            std::size_t nameSize);
// Forms "a/b" in out; AR_OK, or AR_PATH_TOO_LONG (out then holds an empty text).
[[nodiscard]] int JoinPath(char* out, std::size_t outSize, const char* a, const char* b);
// Forms base followed by suffix ("A.bak") in out; AR_OK, or AR_PATH_TOO_LONG rather than a
// shortened path.
[[nodiscard]] int JoinSuffix(char (&out)[DISK_PATH_MAX], const char* base, const char* suffix);

// Creates a new, empty file whose name is base followed by a unique suffix, in base's folder,
// with mode 0600. Fills out with its path; AR_OK, or AR_WRITE / AR_PATH_TOO_LONG.
[[nodiscard]] int CreateUniqueFile(const char* base, char* out, std::size_t outSize);
// The same, giving the descriptor of the exclusive create to file (open for reading and
// writing): the file is written through it and never opened again by its name, which another
// user of the folder may have pointed elsewhere meanwhile.
[[nodiscard]] int CreateUniqueFile(const char* base, char* out, std::size_t outSize,
                                   CRawFile& file);
// The same with a marked suffix: base, a dot, mark and five letters or digits, as long as the
// unmarked one, so that names of this kind can be told from any other without a longer path.
[[nodiscard]] int CreateMarkedFile(const char* base, char mark, char* out, std::size_t outSize,
                                   CRawFile& file);

// Last-write time (nanoseconds), size and identity of a file, to tell whether it changed.
struct FileStamp {
    std::int64_t mtimeNs = 0;
    std::int64_t size = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
bool GetFileStamp(const char* path, FileStamp& out);
// True when path, its last component not followed, names the file of stamp (the same device
// and inode): checked before a name made by this process is renamed, so that a link or another
// file put at that name is never moved into place.
bool NamesFile(const char* path, const FileStamp& stamp);
// The stamp of what stands at path, a link there not followed. False when nothing does.
bool GetNameStamp(const char* path, FileStamp& out);
// Renames source to target only when nothing stands at target, in one step where the file
// system can (else by a hard link and the removal of source). AR_OK, or AR_RENAME with the
// error EEXIST when something stands at target.
[[nodiscard]] int RenameNoReplace(const char* source, const char* target);
// Exchanges the files that a and b name, in one step (neither name is ever without a file).
// AR_OK, or AR_RENAME; the error is EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot
// exchange names.
[[nodiscard]] int ExchangeFiles(const char* a, const char* b);

// What stands at a path, the path's last component not followed when it is a link.
enum class DiskKind { None, File, Folder, Link, Other };
DiskKind KindOf(const char* path);

// A disk folder held open by its descriptor. Names below it are looked up from the descriptor,
// one component at a time and never through a link, so that nothing a path passes through can
// be swapped underneath an operation. The descriptor closes with the object.
class CDiskFolder {
public:
    CDiskFolder() = default;
    ~CDiskFolder();
    CDiskFolder(const CDiskFolder&) = delete;
    CDiskFolder& operator=(const CDiskFolder&) = delete;

    // Opens the folder at path. A link there is followed: whoever names the path chose it.
    // AR_OK, or AR_NO_FOLDER.
    [[nodiscard]] int Open(const char* path);
    // Opens the folder name inside parent, making it (mode 0700) when nothing stands there.
    // A link, a file or a special file at name is never followed nor opened: AR_NOT_REGULAR.
    // AR_WRITE when the folder can be neither made nor opened.
    [[nodiscard]] int OpenChild(const CDiskFolder& parent, const char* name);
    // Closes the descriptor but remembers which folder this was, for Resume.
    void Suspend();
    // Opens this folder again as the parent of child, its subfolder, and only when that parent
    // is still the folder it was (it was not moved away meanwhile). AR_OK or AR_NO_FOLDER.
    [[nodiscard]] int Resume(const CDiskFolder& child);
    void Close();
    // Opens a second descriptor of this folder into copy, for use beside this one (on another
    // thread, or after this one is suspended). AR_OK, or AR_NO_FOLDER.
    [[nodiscard]] int Duplicate(CDiskFolder& copy) const;
    bool IsOpen() const { return m_nFile >= 0; }
    // True when this is the folder of stamp (the same device and inode).
    bool IsFolder(const FileStamp& stamp) const {
        return m_nDevice == stamp.device && m_nInode == stamp.inode;
    }

    // What stands at name in this folder (a link is not followed), with its stamp when
    // something does.
    DiskKind KindAt(const char* name, FileStamp& stamp) const;
    // Creates a new file under a fresh temporary name in this folder, mode 0600 and never over
    // anything that exists, and gives it to file, open for writing. temp receives the name.
    // AR_OK or AR_WRITE.
    [[nodiscard]] int CreateTemp(CRawFile& file, std::string& temp) const;
    // Creates the file name in this folder, mode 0600, only when nothing stands there (a link
    // at name is neither followed nor replaced), and gives it to file, open for writing. AR_OK,
    // or AR_WRITE with taken set when something stands at name.
    [[nodiscard]] int CreateNew(CRawFile& file, const char* name, bool& taken) const;
    // Renames from over to in one step: whatever stood at to (a link included) is replaced,
    // never written through. AR_OK or AR_RENAME.
    [[nodiscard]] int Replace(const char* from, const char* to) const;
    // Deletes the file name (a link itself, not what it points to); AR_OK or AR_REMOVE.
    [[nodiscard]] int Remove(const char* name) const;

private:
    int m_nFile = -1;
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
};

// The names in the folder at path that begin with prefix, unsorted, from the listing alone (no
// query per item). 0, or -1 when the folder cannot be listed.
int ListNamesWithPrefix(const char* path, const char* prefix, std::vector<std::string>& out);

// False when this user may not rename over or remove the file at path because its folder has
// the sticky bit and neither the folder nor the file belongs to this user (error EPERM);
// true otherwise, and when nothing stands at path.
bool MayReplaceName(const char* path);

// One item of a folder listing, with the facts of the item itself (links are not followed).
struct FolderItem {
    std::string name;
    bool isFolder = false;
    std::uint32_t attrib = 0; // 0x10 folder, 0x20 file, +0x01 owner may not write, +0x02 dot name
    std::int32_t time = 0;    // last-write time, seconds since 1970-01-01 UTC
    std::int64_t size = 0;    // 0 for folders
};
// Lists a folder's regular files and folders, sorted by name byte for byte, without "." and
// "..". Symbolic links and special files (devices, pipes, sockets) are left out. AR_OK, or
// AR_READ when the folder cannot be listed, not to its end, or an item in it cannot be looked
// at (out then keeps what was found).
[[nodiscard]] int ListFolder(const char* path, std::vector<FolderItem>& out);
