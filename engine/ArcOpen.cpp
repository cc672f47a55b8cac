// Creating a new archive in memory and opening an archive file with its whole tree.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "crypto/Wipe.h"
#include "engine/Archive.h"

namespace {

// Where an open failed and why; handed to the caller's out-parameter when there is one.
int Refuse(ArFailure& failure, int code, ArStep step, const char* path, int error) {
    failure.nCode = code;
    failure.nError = error;
    failure.strPath = path != nullptr ? path : "";
    failure.step = step;
    return code;
}

// The archive's path resolved once (links, relative parts), so that every rewrite replaces the
// file that a link points to, beside it.
int ResolveArchivePath(const char* path, char (&real)[DISK_PATH_MAX], ArFailure& failure) {
    if (path == nullptr || strnlen(path, DISK_PATH_MAX) >= DISK_PATH_MAX)
        return Refuse(failure, AR_PATH_TOO_LONG, ArStep::OpenArchive, path, ENAMETOOLONG);
    if (ResolveFilePath(path, real) != AR_OK)
        return Refuse(failure, AR_PATH_TOO_LONG, ArStep::OpenArchive, path, ENAMETOOLONG);
    return AR_OK;
}

// How the file at path can be opened for reading: AR_OK, or why not.
int OpenArchiveFile(CRawFile& file, const char* path, ArFailure& failure) {
    if (file.Open(path, OPEN_READ) == AR_OK)
        return AR_OK;
    const int error = LastSystemError();
    // A folder cannot be read as a file; a pipe, device or socket is no archive (and is never
    // waited on).
    if (file.OpenError() == AR_NOT_REGULAR && error != EISDIR)
        return Refuse(failure, AR_NOT_ARCHIVE, ArStep::OpenArchive, path, 0);
    return Refuse(failure, AR_OPEN_MISSING, ArStep::OpenArchive, path, error);
}

// Reads the tree of the archive open as file, whose format has been read and checked, into
// root; records the stamp of the file read.
int ReadTree(CArcRoot& root, CRawFile& file, ArFailure& failure) {
    const char* path = root.GetPath();
    FileStamp stamp;
    if (!GetFileStamp(file, stamp))
        return Refuse(failure, AR_OPEN_MISSING, ArStep::OpenArchive, path, LastSystemError());
    NoteSystemError(0);
    const int rc = root.Container().Format().ReadTree(file, root);
    if (rc != AR_OK) {
        // A read that the system refused is a file that cannot be read; one that ran past the
        // end, or a record that fails its checks, is damage.
        const int error = rc == AR_DAMAGED ? 0 : LastSystemError();
        return Refuse(failure, error != 0 ? AR_OPEN_MISSING : AR_DAMAGED, ArStep::ReadTree, path,
                      error);
    }
    root.Container().SetStamp(stamp);
    return AR_OK;
}

// Reads the header of the archive open as file and checks it: against the password, or (with
// none) against the key of expected's format. The format read on success.
int CheckHeader(CRawFile& file, const char* path, const char* password, const char* keyFile,
                const CArcRoot* expected, std::unique_ptr<CArcFormat>& format, ArFailure& failure) {
    ArcProbe probe;
    int rc = ProbeArchive(file, probe);
    if (rc == AR_OK)
        rc = password != nullptr ? OpenFormat(probe, file, password, format, keyFile)
                                 : expected->Container().Format().Reopen(probe, file, format);
    if (rc == AR_KEY_FILE)
        return Refuse(failure, rc, ArStep::ReadHeader, keyFile, LastSystemError());
    if (rc == AR_READ)
        return Refuse(failure, AR_OPEN_MISSING, ArStep::ReadHeader, path, LastSystemError());
    if (rc != AR_OK)
        return Refuse(failure, rc, ArStep::ReadHeader, path, 0);
    return AR_OK;
}

// Opens the archive at the resolved path real into a new root: format, key and tree. lock,
// when given, is the writers' lock taken on it already, which the new container keeps.
int OpenInto(ArcRootPtr& root, const char* real, const char* password, const char* keyFile,
             const CArcRoot* expected, CFileLock* lock, ArFailure& failure) {
    CRawFile file;
    int rc = OpenArchiveFile(file, real, failure);
    if (rc != AR_OK)
        return rc;
    std::unique_ptr<CArcFormat> format;
    if ((rc = CheckHeader(file, real, password, keyFile, expected, format, failure)) != AR_OK)
        return rc;
    auto container =
        std::unique_ptr<CArcContainer>(new (std::nothrow) CArcContainer(real, std::move(format)));
    if (container)
        root.reset(new (std::nothrow) CArcRoot(std::move(container)));
    if (!root)
        return Refuse(failure, AR_NO_MEMORY, ArStep::ReadTree, real, ENOMEM);
    if (lock != nullptr)
        root->Container().HeldLock().Swap(*lock);
    return ReadTree(*root, file, failure);
}

void Report(ArFailure* out, ArFailure& failure) {
    if (out != nullptr)
        *out = std::move(failure);
}

// A content as laid out in the file; the folder that holds its entry is looked up only for a
// message, so that the list of every content stays small.
struct ContentSpan {
    std::int64_t offset;
    std::int64_t size;
    const CArcFile* file;
    std::int64_t End() const { return offset + size; }
};

// Each folder of a tree with what it holds, without recursion: the tree may be as deep as an
// archive allows.
template <class Visit> void ForEachFolder(const CArcRoot& root, Visit visit) {
    visit(static_cast<const CArcFolder*>(nullptr), root.Files());
    std::vector<const CArcFolder*> pending;
    for (const auto& folder : root.Folders())
        pending.push_back(folder.get());
    while (!pending.empty()) {
        const CArcFolder* folder = pending.back();
        pending.pop_back();
        visit(folder, folder->Files());
        for (const auto& child : folder->Folders())
            pending.push_back(child.get());
    }
}

// The path of an entry in the archive, for a message.
std::string EntryPathOf(const CArcRoot& root, const CArcFile* file) {
    const CArcFolder* holder = nullptr;
    ForEachFolder(root, [&](const CArcFolder* folder, const FileList& files) {
        for (const auto& f : files)
            if (f.get() == file)
                holder = folder;
    });
    std::string path = file->GetName();
    for (const CArcFolder* f = holder; f != nullptr; f = f->GetParentFolder())
        path = std::string(f->GetName()) + "/" + path;
    return path;
}

// Every content of a tree that holds bytes, in the order of the layout (each folder's
// subfolders, then its files; without recursion), so that the contents of a file laid out as
// it was written come in order already. visit(span) returns false to stop.
template <class Visit> void ForEachSpan(const CArcRoot& root, Visit visit) {
    struct Level {
        const CArcBranch* node;
        std::size_t next; // the next subfolder to go into
    };
    std::vector<Level> levels{{&root, 0}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.node->Folders().size()) {
            const CArcBranch* child = level.node->Folders()[level.next++].get();
            levels.push_back({child, 0});
            continue;
        }
        for (const auto& file : level.node->Files())
            if (file->GetSize() > 0 &&
                !visit(ContentSpan{file->GetOffset(), file->GetSize(), file.get()}))
                return;
        levels.pop_back();
    }
}

bool SpanBefore(const ContentSpan& a, const ContentSpan& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.End() < b.End();
}

} // namespace

void CArcContainer::CheckContentOverlap() {
    CContentScan scan;
    ForEachSpan(*m_pRoot, [&](const ContentSpan& span) {
        scan.Next(span.offset, span.size, span.file);
        return scan.InOrder();
    });
    CheckContentOverlap(scan);
}

void CArcContainer::CheckContentOverlap(const CContentScan& scan) {
    m_strContentDamage.clear();
    // In the order of the layout first, with no list: the contents of an archive laid out as
    // it was written come in order. Only when one comes out of order are they listed and
    // sorted, and the overlap told is the first in that order.
    const CArcFile* first = scan.First();
    const CArcFile* second = scan.Second();
    if (!scan.InOrder()) {
        std::size_t count = 0;
        ForEachFolder(*m_pRoot,
                      [&](const CArcFolder*, const FileList& files) { count += files.size(); });
        std::vector<ContentSpan> spans;
        spans.reserve(count);
        ForEachSpan(*m_pRoot, [&](const ContentSpan& span) {
            spans.push_back(span);
            return true;
        });
        std::sort(spans.begin(), spans.end(), SpanBefore);
        CContentScan sorted;
        for (const ContentSpan& span : spans)
            sorted.Next(span.offset, span.size, span.file);
        first = sorted.First();
        second = sorted.Second();
    }
    if (second != nullptr)
        m_strContentDamage = "the contents of \"" + EntryPathOf(*m_pRoot, first) + "\" and \"" +
                             EntryPathOf(*m_pRoot, second) + "\" overlap";
}

CArcRoot* CreateArchive(const char* path, const char* password, int cipherType,
                        ArFailure* failure) {
    ArcNewFormat kind;
    kind.cipherType = cipherType;
    return CreateArchive(path, password, kind, failure);
}

CArcRoot* CreateArchive(const char* path, const char* password, const ArcNewFormat& kind,
                        ArFailure* failure) {
    ArFailure why;
    char real[DISK_PATH_MAX];
    if (ResolveArchivePath(path, real, why) != AR_OK) {
        Report(failure, why);
        return nullptr;
    }
    if (password == nullptr) {
        Refuse(why, AR_OPEN_MISSING, ArStep::OpenArchive, real, EINVAL);
        Report(failure, why);
        return nullptr;
    }
    std::unique_ptr<CArcFormat> format;
    if (const int rc = CreateFormat(kind, password, format); rc != AR_OK) {
        if (rc == AR_KEY_FILE)
            Refuse(why, rc, ArStep::None, kind.keyFile.c_str(), LastSystemError());
        else
            Refuse(why, rc, ArStep::None, real, 0);
        Report(failure, why);
        return nullptr;
    }
    auto container =
        std::unique_ptr<CArcContainer>(new (std::nothrow) CArcContainer(real, std::move(format)));
    CArcRoot* root = container ? new (std::nothrow) CArcRoot(std::move(container)) : nullptr;
    if (root == nullptr)
        Refuse(why, AR_NO_MEMORY, ArStep::None, real, ENOMEM);
    Report(failure, why);
    return root;
}

CArcRoot* OpenArchive(const char* path, const char* password, ArFailure* failure) {
    return OpenArchive(path, password, nullptr, failure);
}

CArcRoot* OpenArchive(const char* path, const char* password, const char* keyFile,
                      ArFailure* failure) {
    ArFailure why;
    char real[DISK_PATH_MAX];
    if (ResolveArchivePath(path, real, why) != AR_OK) {
        Report(failure, why);
        return nullptr;
    }
    ArcRootPtr root;
    if (password == nullptr) {
        Refuse(why, AR_OPEN_MISSING, ArStep::OpenArchive, real, EINVAL);
        Report(failure, why);
        return nullptr;
    }
    if (OpenInto(root, real, password, keyFile, nullptr, nullptr, why) != AR_OK) {
        Report(failure, why);
        return nullptr;
    }
    Report(failure, why);
    return root.release();
}

CArcRoot* ReopenArchive(const CArcRoot& previous, bool holdLock, ArFailure* failure) {
    ArFailure why;
    const char* path = previous.GetPath();
    CFileLock lock;
    FileFacts locked;
    int rc = AR_OK;
    if (holdLock && (rc = lock.Lock(path, locked)) != AR_OK) {
        Refuse(why, rc == AR_NOT_FOUND ? AR_OPEN_MISSING : AR_READ, ArStep::Lock, path,
               LastSystemError());
        Report(failure, why);
        return nullptr;
    }
    ArcRootPtr root;
    if ((rc = OpenInto(root, path, nullptr, nullptr, &previous, holdLock ? &lock : nullptr, why)) !=
        AR_OK) {
        Report(failure, why);
        return nullptr;
    }
    // Read under the lock: the tree is the locked file's, which no writer can replace now.
    if (holdLock && !(root->GetStamp() == locked.stamp)) {
        Refuse(why, AR_CHANGED, ArStep::CheckStamp, path, 0);
        Report(failure, why);
        return nullptr;
    }
    Report(failure, why);
    return root.release();
}
