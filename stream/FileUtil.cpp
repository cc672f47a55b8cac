#include "stream/FileUtil.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"
#include "stream/Platform.h"
#include "stream/RawFile.h"

namespace {

// Copies at most size - 1 bytes of text[0, n) into out and terminates it.
void CopyBounded(char* out, std::size_t size, const char* text, std::size_t n) {
    if (size == 0)
        return;
    n = std::min(n, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Notes the system's error number of a failed call for LastSystemError, and returns code.
int Failed(int code) {
    NoteSystemError(errno);
    return code;
}

// The same for a failure that no system call reported, with the error it stands for.
int FailedWith(int code, int error) {
    NoteSystemError(error);
    return code;
}

// A status query of path; false, with the error noted, when it fails.
bool StatOf(const char* path, struct stat& st, bool follow = true) {
    if (path == nullptr)
        return FailedWith(0, EINVAL) != 0;
    if ((follow ? stat(path, &st) : lstat(path, &st)) == 0)
        return true;
    NoteSystemError(errno);
    return false;
}

std::int32_t ClampTime(std::int64_t seconds) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

void StampFromStat(const struct stat& st, FileStamp& out) {
    out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.size = static_cast<std::int64_t>(st.st_size);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
}

DiskKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode))
        return DiskKind::File;
    if (S_ISDIR(mode))
        return DiskKind::Folder;
    if (S_ISLNK(mode))
        return DiskKind::Link;
    return DiskKind::Other;
}

// Opens the folder name below dir (or the path itself when dir is AT_FDCWD) for lookups only.
int OpenFolderAt(int dir, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (!follow)
        flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A name for a temporary file, short so that it fits beside any name. It need not be secret:
// the file is created only where nothing stands, and another name is drawn when one does.
void TempName(std::string& out) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 rng{
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32)};
    out = ".tessor-";
    std::uint64_t bits = rng();
    for (int i = 0; i < 12; ++i, bits /= 36)
        out += kLetters[bits % 36];
    out += ".tmp";
}

} // namespace

bool FileExists(const char* path) {
    struct stat st;
    return StatOf(path, st);
}

bool IsFolder(const char* path) {
    struct stat st;
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char* path) {
    struct stat st;
    return StatOf(path, st) && S_ISREG(st.st_mode);
}

std::int64_t FileSize(const char* path) {
    struct stat st;
    if (!StatOf(path, st))
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int ReplaceFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr || fault::Hit(FaultKind::Rename))
        return Failed(AR_RENAME);
    return rename(source, target) == 0 ? AR_OK : Failed(AR_RENAME);
}

int RemoveFile(const char* path) {
    if (path == nullptr || fault::Hit(FaultKind::Remove))
        return Failed(AR_REMOVE);
    return unlink(path) == 0 ? AR_OK : Failed(AR_REMOVE);
}

int LinkFile(const char* existing, const char* newPath) {
    if (existing == nullptr || newPath == nullptr || fault::Hit(FaultKind::Link))
        return Failed(AR_RENAME);
    return link(existing, newPath) == 0 ? AR_OK : Failed(AR_RENAME);
}

int SyncFolder(const char* path) {
    if (path == nullptr || fault::Hit(FaultKind::Open))
        return Failed(AR_SYNC);
    int fd;
    do {
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failed(AR_SYNC);
    int r = -1;
    if (!fault::Hit(FaultKind::Sync)) {
        do {
            r = fsync(fd);
        } while (r < 0 && errno == EINTR);
    }
    close(fd);
    return r == 0 ? AR_OK : Failed(AR_SYNC);
}

int MakeFolder(const char* path) {
    if (path == nullptr || fault::Hit(FaultKind::MakeDir))
        return Failed(AR_WRITE);
    return mkdir(path, 0700) == 0 ? AR_OK : Failed(AR_WRITE);
}

int SplitPath(const char* path, char* folder, std::size_t folderSize, char* name,
              std::size_t nameSize) {
    if (path == nullptr)
        return AR_NOT_FOUND;
    const std::size_t length = std::strlen(path);
    std::size_t n = length;
    while (n > 0 && path[n - 1] != PATH_SEP)
        --n;
    if (n == 0)
        return AR_NOT_FOUND;
    --n; // index of the last separator
    CopyBounded(folder, folderSize, path, n);
    CopyBounded(name, nameSize, path + n + 1, length - n - 1);
    return AR_OK;
}

int JoinPath(char* out, std::size_t outSize, const char* a, const char* b) {
    if (out == nullptr || outSize == 0)
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    out[0] = '\0';
    if (a == nullptr || b == nullptr)
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    const std::size_t limit = std::min(outSize, DISK_PATH_MAX);
    if (la + 1 + lb + 1 > limit)
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    std::memcpy(out, a, la);
    out[la] = PATH_SEP;
    std::memcpy(out + la + 1, b, lb);
    out[la + 1 + lb] = '\0';
    return AR_OK;
}

int JoinSuffix(char (&out)[DISK_PATH_MAX], const char* base, const char* suffix) {
    out[0] = '\0';
    const std::size_t lb = base != nullptr ? std::strlen(base) : 0;
    const std::size_t ls = suffix != nullptr ? std::strlen(suffix) : 0;
    if (base == nullptr || lb + ls + 1 > DISK_PATH_MAX)
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    std::memcpy(out, base, lb);
    std::memcpy(out + lb, suffix != nullptr ? suffix : "", ls + 1);
    return AR_OK;
}

int CreateUniqueFile(const char* base, char* out, std::size_t outSize) {
    CRawFile file;
    return CreateUniqueFile(base, out, outSize, file);
}

namespace {

// What both unique creates do first: file closed, base copied into out with room for a suffix
// of the given length and the terminator, and the fault seam's chance to fail the create.
// Gives base's length; on failure out holds the empty text.
int BeginUniqueName(const char* base, std::size_t suffix, char* out, std::size_t outSize,
                    CRawFile& file, std::size_t& lb) {
    (void)file.Close();
    if (out == nullptr || outSize == 0)
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    out[0] = '\0';
    if (base == nullptr)
        return Failed(AR_WRITE);
    lb = std::strlen(base);
    if (lb + suffix + 1 > std::min(outSize, DISK_PATH_MAX))
        return FailedWith(AR_PATH_TOO_LONG, ENAMETOOLONG);
    if (fault::Hit(FaultKind::Open))
        return Failed(AR_WRITE);
    std::memcpy(out, base, lb);
    out[lb] = '\0';
    return AR_OK;
}

} // namespace

int CreateUniqueFile(const char* base, char* out, std::size_t outSize, CRawFile& file) {
    static constexpr char kSuffix[] = ".XXXXXX";
    std::size_t lb = 0;
    if (const int rc = BeginUniqueName(base, sizeof kSuffix - 1, out, outSize, file, lb);
        rc != AR_OK)
        return rc;
    std::memcpy(out + lb, kSuffix, sizeof kSuffix);
    // mkostemp creates the file with mode 0600 and O_EXCL.
    const int fd = mkostemp(out, O_CLOEXEC);
    if (fd < 0) {
        out[0] = '\0';
        return Failed(AR_WRITE);
    }
    file.Attach(fd, true);
    return AR_OK;
}

int CreateMarkedFile(const char* base, char mark, char* out, std::size_t outSize, CRawFile& file) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr std::size_t kRandom = 5;
    std::size_t lb = 0;
    // ".", mark and the letters.
    if (const int rc = BeginUniqueName(base, 2 + kRandom, out, outSize, file, lb); rc != AR_OK)
        return rc;
    const std::size_t total = lb + 2 + kRandom + 1;
    out[lb] = '.';
    out[lb + 1] = mark;
    out[total - 1] = '\0';
    // Another name is drawn while one stands; O_EXCL makes the create fail rather than take a
    // file (or a link) that is there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Drawn from the kernel each time: a generator's state would be copied into a forked
        // child, which would then pick the very names its parent picks next.
        std::uint64_t bits = 0;
        if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
            bits = static_cast<std::uint64_t>(
                       std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<std::uint64_t>(getpid()) << 32) ^
                   static_cast<std::uint64_t>(attempt);
        for (std::size_t i = 0; i < kRandom; ++i, bits /= sizeof kLetters - 1)
            out[lb + 2 + i] = kLetters[bits % (sizeof kLetters - 1)];
        int fd;
        do {
            fd = ::open(out, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file.Attach(fd, true);
            return AR_OK;
        }
        if (errno != EEXIST)
            break;
    }
    out[0] = '\0';
    return Failed(AR_WRITE);
}

bool GetFileStamp(const char* path, FileStamp& out) {
    struct stat st;
    if (!StatOf(path, st))
        return false;
    StampFromStat(st, out);
    return true;
}

bool GetNameStamp(const char* path, FileStamp& out) {
    struct stat st;
    if (!StatOf(path, st, false))
        return false;
    StampFromStat(st, out);
    return true;
}

bool NamesFile(const char* path, const FileStamp& stamp) {
    struct stat st;
    if (!StatOf(path, st, false))
        return false;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != stamp.device ||
        static_cast<std::uint64_t>(st.st_ino) != stamp.inode)
        return FailedWith(0, 0) != 0;
    return true;
}

int RenameNoReplace(const char* source, const char* target) {
    if (source == nullptr || target == nullptr || fault::Hit(FaultKind::Rename))
        return Failed(AR_RENAME);
    if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return AR_OK;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Failed(AR_RENAME);
    // A file system without the flag: a hard link is made only where nothing stands.
    if (link(source, target) != 0)
        return Failed(AR_RENAME);
    (void)unlink(source);
    return AR_OK;
}

int ExchangeFiles(const char* a, const char* b) {
    if (a == nullptr || b == nullptr || fault::Hit(FaultKind::Rename))
        return Failed(AR_RENAME);
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? AR_OK : Failed(AR_RENAME);
}

DiskKind KindOf(const char* path) {
    struct stat st;
    if (!StatOf(path, st, false))
        return DiskKind::None;
    return KindOfMode(st.st_mode);
}

// ---- CDiskFolder ----

CDiskFolder::~CDiskFolder() {
    Close();
}

void CDiskFolder::Close() {
    if (m_nFile >= 0)
        close(m_nFile);
    m_nFile = -1;
}

int CDiskFolder::Duplicate(CDiskFolder& copy) const {
    copy.Close();
    if (m_nFile < 0 || fault::Hit(FaultKind::Open))
        return Failed(AR_NO_FOLDER);
    const int fd = fcntl(m_nFile, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Failed(AR_NO_FOLDER);
    copy.m_nFile = fd;
    copy.m_nDevice = m_nDevice;
    copy.m_nInode = m_nInode;
    return AR_OK;
}

void CDiskFolder::Suspend() {
    Close();
}

int CDiskFolder::Open(const char* path) {
    Close();
    if (path == nullptr || fault::Hit(FaultKind::Open))
        return Failed(AR_NO_FOLDER);
    const int fd = OpenFolderAt(AT_FDCWD, path, true);
    struct stat st;
    if (fd < 0)
        return Failed(AR_NO_FOLDER);
    if (fstat(fd, &st) != 0) {
        close(fd);
        return Failed(AR_NO_FOLDER);
    }
    m_nFile = fd;
    m_nDevice = static_cast<std::uint64_t>(st.st_dev);
    m_nInode = static_cast<std::uint64_t>(st.st_ino);
    return AR_OK;
}

int CDiskFolder::OpenChild(const CDiskFolder& parent, const char* name) {
    Close();
    if (name == nullptr || parent.m_nFile < 0)
        return Failed(AR_WRITE);
    struct stat st;
    if (fstatat(parent.m_nFile, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Failed(AR_WRITE);
        // A folder that exists already is used as it is; one made meanwhile as well.
        if (fault::Hit(FaultKind::MakeDir) ||
            (mkdirat(parent.m_nFile, name, 0700) != 0 && errno != EEXIST))
            return Failed(AR_WRITE);
    } else if (!S_ISDIR(st.st_mode)) {
        // The error tells what stands there: a file (ENOTDIR), a link (ELOOP), anything else.
        return FailedWith(AR_NOT_REGULAR, S_ISREG(st.st_mode)   ? ENOTDIR
                                          : S_ISLNK(st.st_mode) ? ELOOP
                                                                : 0);
    }
    if (fault::Hit(FaultKind::Open))
        return Failed(AR_WRITE);
    const int fd = OpenFolderAt(parent.m_nFile, name, false);
    if (fd < 0)
        return Failed(errno == ELOOP || errno == ENOTDIR ? AR_NOT_REGULAR : AR_WRITE);
    if (fstat(fd, &st) != 0) {
        close(fd);
        return Failed(AR_WRITE);
    }
    m_nFile = fd;
    m_nDevice = static_cast<std::uint64_t>(st.st_dev);
    m_nInode = static_cast<std::uint64_t>(st.st_ino);
    return AR_OK;
}

int CDiskFolder::Resume(const CDiskFolder& child) {
    Close();
    if (child.m_nFile < 0 || fault::Hit(FaultKind::Open))
        return Failed(AR_NO_FOLDER);
    const int fd = OpenFolderAt(child.m_nFile, "..", false);
    if (fd < 0)
        return Failed(AR_NO_FOLDER);
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != m_nDevice ||
        static_cast<std::uint64_t>(st.st_ino) != m_nInode) {
        close(fd);
        return Failed(AR_NO_FOLDER);
    }
    m_nFile = fd;
    return AR_OK;
}

DiskKind CDiskFolder::KindAt(const char* name, FileStamp& stamp) const {
    struct stat st;
    if (m_nFile < 0 || name == nullptr || fstatat(m_nFile, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        NoteSystemError(m_nFile < 0 ? EBADF : name == nullptr ? EINVAL : errno);
        return DiskKind::None;
    }
    StampFromStat(st, stamp);
    return KindOfMode(st.st_mode);
}

int CDiskFolder::CreateTemp(CRawFile& file, std::string& temp) const {
    (void)file.Close();
    temp.clear();
    if (m_nFile < 0)
        return Failed(AR_WRITE);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        TempName(name);
        if (fault::Hit(FaultKind::Open))
            return Failed(AR_WRITE);
        int fd;
        do {
            fd = openat(m_nFile, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file.Attach(fd, true);
            temp = std::move(name);
            return AR_OK;
        }
        if (errno != EEXIST)
            return Failed(AR_WRITE);
    }
    return Failed(AR_WRITE);
}

int CDiskFolder::CreateNew(CRawFile& file, const char* name, bool& taken) const {
    (void)file.Close();
    taken = false;
    if (m_nFile < 0 || name == nullptr || fault::Hit(FaultKind::Open))
        return Failed(AR_WRITE);
    int fd;
    do {
        fd = openat(m_nFile, name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        taken = errno == EEXIST;
        return Failed(AR_WRITE);
    }
    file.Attach(fd, true);
    return AR_OK;
}

int CDiskFolder::Replace(const char* from, const char* to) const {
    if (m_nFile < 0 || from == nullptr || to == nullptr || fault::Hit(FaultKind::Rename))
        return Failed(AR_RENAME);
    return renameat(m_nFile, from, m_nFile, to) == 0 ? AR_OK : Failed(AR_RENAME);
}

int CDiskFolder::Remove(const char* name) const {
    if (m_nFile < 0 || name == nullptr || fault::Hit(FaultKind::Remove))
        return Failed(AR_REMOVE);
    return unlinkat(m_nFile, name, 0) == 0 ? AR_OK : Failed(AR_REMOVE);
}

int ListFolder(const char* path, std::vector<FolderItem>& out) {
    out.clear();
    if (path == nullptr || fault::Hit(FaultKind::List))
        return Failed(AR_READ);
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return Failed(AR_READ);
    const int dfd = dirfd(dir);
    int result = AR_OK;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            if (errno != 0)
                result = Failed(AR_READ); // keep what was found so far
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing saw it; or it cannot be looked at (a folder that may be
            // read but not searched), which fails the listing.
            if (errno != ENOENT)
                result = Failed(AR_READ);
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode))
            continue; // links and special files
        FolderItem item;
        item.name = name;
        item.isFolder = folder;
        item.attrib = folder ? 0x10u : 0x20u;
        if ((st.st_mode & S_IWUSR) == 0)
            item.attrib |= 0x01u;
        if (name[0] == '.')
            item.attrib |= 0x02u;
        item.time = ClampTime(st.st_mtim.tv_sec);
        item.size = folder ? 0 : static_cast<std::int64_t>(st.st_size);
        out.push_back(std::move(item));
    }
    closedir(dir);
    // std::string compares as unsigned bytes.
    std::sort(out.begin(), out.end(),
              [](const FolderItem& x, const FolderItem& y) { return x.name < y.name; });
    return result;
}

int ListNamesWithPrefix(const char* path, const char* prefix, std::vector<std::string>& out) {
    out.clear();
    if (path == nullptr || prefix == nullptr)
        return Failed(-1);
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return Failed(-1);
    const std::size_t n = std::strlen(prefix);
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            if (errno != 0)
                result = Failed(AR_READ);
            break;
        }
        if (std::strncmp(e->d_name, prefix, n) == 0)
            out.emplace_back(e->d_name);
    }
    closedir(dir);
    return result;
}

bool MayReplaceName(const char* path) {
    char folder[DISK_PATH_MAX];
    char name[DISK_PATH_MAX];
    if (SplitPath(path, folder, sizeof folder, name, sizeof name) != 0)
        std::memcpy(folder, ".", 2);
    else if (folder[0] == '\0')
        std::memcpy(folder, PATH_SEP_TEXT, 2);
    struct stat dir;
    struct stat file;
    if (stat(folder, &dir) != 0 || (dir.st_mode & S_ISVTX) == 0 || lstat(path, &file) != 0)
        return true;
    // The kernel's rule for a sticky folder; a process with the right to override it (here
    // taken to be the superuser) passes.
    const uid_t me = geteuid();
    if (me == 0 || dir.st_uid == me || file.st_uid == me)
        return true;
    return FailedWith(0, EPERM) != 0;
}
