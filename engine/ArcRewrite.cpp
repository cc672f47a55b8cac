// Writing the archive anew around a change, the first write of an archive that holds nothing,
// and adding disk files and folder trees.
//
// The archive file is never written in place: the new version goes to a temporary file beside
// it, is flushed, and only then takes the archive's name, while the previous version becomes
// the backup. docs/rewrite.md gives the steps and what holds on disk after each of them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/ArcWrite.h"

namespace {

// The spare name that keeps the old backup until it is released, beside the temporary file.
constexpr char kSpareSuffix[] = ".old";
static_assert(sizeof kSpareSuffix == sizeof ARC_BACKUP_SUFFIX);

// True for the errors of a file system that has no hard links; any other failure of a link
// is a failure of the rewrite.
bool LinksUnsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
           error == EXDEV;
}

// The folder that holds path, for flushing its entries after a rename.
void FolderOf(const char* path, char (&folder)[DISK_PATH_MAX]) {
    char name[DISK_PATH_MAX];
    if (SplitPath(path, folder, sizeof folder, name, sizeof name) != AR_OK)
        std::memcpy(folder, ".", 2); // a bare name lies in the working folder
    else if (folder[0] == '\0')
        std::memcpy(folder, PATH_SEP_TEXT, 2);
}

// A name of the rewrite's own that is removed when it goes, unless it was moved into place. Once
// the file it must name is known (Own), the name is removed, and moved, only while it still
// names that file: in a folder that others may write, another user may have put a link there.
class ScratchFile {
public:
    ScratchFile() { m_szPath[0] = '\0'; }
    ~ScratchFile() {
        if (m_szPath[0] != '\0' && (!m_bKnown || NamesFile(m_szPath, m_file)))
            (void)RemoveFile(m_szPath);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    char (&Buffer())[DISK_PATH_MAX] { return m_szPath; }
    const char* Path() const { return m_szPath; }
    // The name now belongs to another file (or to none): nothing to remove.
    void Forget() { m_szPath[0] = '\0'; }
    // The file that the name must name.
    void Own(const FileStamp& file) {
        m_file = file;
        m_bKnown = true;
    }
    // True while the name still names that file (always, when none is known).
    bool Intact() const { return !m_bKnown || NamesFile(m_szPath, m_file); }
    const FileStamp& File() const { return m_file; }

private:
    char m_szPath[DISK_PATH_MAX];
    FileStamp m_file;
    bool m_bKnown = false;
};

// Fails with AR_SWAPPED, and forgets the name, when it no longer names the file the rewrite
// made or linked there: whatever stands there now is never moved into place.
int CheckIntact(CArcContainer& root, ScratchFile& name) {
    if (name.Intact())
        return AR_OK;
    const int error = LastSystemError();
    root.Fail(AR_SWAPPED, ArStep::Rename, name.Path(), error);
    name.Forget();
    return AR_SWAPPED;
}

// Passes a spare name of the old backup on to the release, which frees the file when it runs.
void HandOver(ScratchFile& spare, CBackupRelease& freed) {
    if (spare.Path()[0] == '\0')
        return;
    FileStamp stamp;
    freed.Add(spare.Path(), GetFileStamp(spare.Path(), stamp) ? &stamp : nullptr);
    spare.Forget();
}

// The archive path, its backup and its folder, formed before anything is written.
struct RewritePaths {
    char archive[DISK_PATH_MAX];
    char backup[DISK_PATH_MAX];
    char folder[DISK_PATH_MAX];
};

// The mark of the temporary names a rewrite makes beside the archive: T is the archive's name, a
// dot, this mark and five letters or digits. Only names that carry it are ever removed as
// leftovers, never a user's "A.backup" or "A.before"; T is no longer than an unmarked unique name.
constexpr char kTempMark = '~';

// The longest names a rewrite makes beside the archive: T.bak and T.old, the archive's name
// followed by ".~XXXXX.bak" or ".~XXXXX.old".
constexpr std::size_t kLongestSuffix = sizeof ".~XXXXX" - 1 + sizeof ARC_BACKUP_SUFFIX - 1;

int FormPaths(const char* archive, RewritePaths& paths) {
    // Every name the rewrite will need must fit, in the whole path and as one folder entry,
    // before anything is written.
    const std::size_t length = std::strlen(archive);
    const char* cut = std::strrchr(archive, PATH_SEP);
    const std::size_t name = cut != nullptr ? std::strlen(cut + 1) : length;
    if (length + kLongestSuffix + 1 > DISK_PATH_MAX || name + kLongestSuffix > DISK_NAME_MAX)
        return AR_PATH_TOO_LONG;
    int rc = JoinSuffix(paths.archive, archive, "");
    if (rc == AR_OK)
        rc = JoinSuffix(paths.backup, archive, ARC_BACKUP_SUFFIX);
    if (rc == AR_OK)
        FolderOf(archive, paths.folder);
    return rc;
}

// The file a rewrite replaces: locked for the rewrite (unless the root holds the lock), and
// what it is now.
struct RewriteTarget {
    CFileLock lock;
    FileFacts facts;
    bool exists = false;
};

// True for a name that a rewrite of the archive called name makes beside it: name, a dot, the
// mark, the five letters or digits of CreateMarkedFile, and nothing, ".bak" or ".old".
bool IsRewriteName(const std::string& entry, std::size_t nameLength) {
    constexpr std::size_t kUnique = 5;
    const std::size_t start = nameLength + 2;
    if (entry.size() < start + kUnique || entry[nameLength] != '.' ||
        entry[nameLength + 1] != kTempMark)
        return false;
    for (std::size_t i = start; i < start + kUnique; ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    const std::string rest = entry.substr(start + kUnique);
    return rest.empty() || rest == ARC_BACKUP_SUFFIX || rest == kSpareSuffix;
}

// Removes what interrupted rewrites of this archive left beside it: their temporary files and
// spare names, which only a rewrite can have made and none uses any more, since the writers'
// lock (which the caller holds) proves that no other rewrite of this archive runs. A name that
// a writer still holds locked, or that is not this user's regular file, is left alone. Each
// removal is told to the observer.
void RemoveLeftovers(CArcContainer& root, const RewritePaths& paths) {
    const char* cut = std::strrchr(paths.archive, PATH_SEP);
    const std::string name = cut != nullptr ? cut + 1 : paths.archive;
    std::vector<std::string> found;
    (void)ListNamesWithPrefix(paths.folder, (name + ".").c_str(), found);
    char path[DISK_PATH_MAX];
    for (const std::string& entry : found) {
        if (!IsRewriteName(entry, name.size()) ||
            JoinPath(path, sizeof path, paths.folder, entry.c_str()) != AR_OK)
            continue;
        if (RemoveLeftover(path) == AR_OK && root.GetObserver() != nullptr)
            root.GetObserver()->OnLeftoverRemoved(path);
    }
}

// Locks the archive file and checks, with the lock held, that it is still the version the tree
// describes, that this user may write it, and that the commit's renames over the archive and
// its backup can succeed (a sticky folder lets only their owners replace them). A root that
// never read or wrote a file accepts whatever stands at its path, or nothing, unless it may not
// replace a file there. With the lock held, what interrupted rewrites left goes.
int PrepareTarget(CArcContainer& root, const RewritePaths& paths, RewriteTarget& target) {
    const char* archive = paths.archive;
    const bool stamped = root.GetStamp().size >= 0;
    CFileLock& held = root.HeldLock();
    const int rc = held.IsLocked() ? held.Check(archive, target.facts)
                                   : target.lock.Lock(archive, target.facts);
    if (rc == AR_NOT_FOUND) {
        if (!stamped)
            return AR_OK;
        // The file the tree describes is gone, or another one took its name.
        return root.Fail(AR_CHANGED, ArStep::Lock, archive);
    }
    if (rc != AR_OK)
        return root.Fail(rc, ArStep::Lock, archive);
    target.exists = true;
    if (!stamped && !root.ReplacesExisting())
        return root.Fail(AR_APPEARED, ArStep::Lock, archive, EEXIST);
    if (stamped && !(target.facts.stamp == root.GetStamp()))
        return root.Fail(AR_CHANGED, ArStep::CheckStamp, archive, 0);
    if (!target.facts.writable)
        return root.Fail(AR_NOT_WRITABLE, ArStep::CheckStamp, archive, target.facts.writeError);
    for (const char* name : {paths.archive, static_cast<const char*>(paths.backup)})
        if (!MayReplaceName(name))
            return root.Fail(AR_NOT_WRITABLE, ArStep::CheckStamp, name, EPERM);
    if ((held.IsLocked() ? held : target.lock).IsExclusive())
        RemoveLeftovers(root, paths);
    return AR_OK;
}

// The bytes of every content below node: what a rewrite moves.
std::int64_t ContentBytes(const CArcBranch& node) {
    std::int64_t total = 0;
    for (const auto& folder : node.Folders())
        total += ContentBytes(*folder);
    for (const auto& file : node.Files())
        total += file->GetSize();
    return total;
}

} // namespace

namespace {

// The branches (node and every folder below it) and the file entries below node.
void CountNodes(const CArcBranch& node, std::size_t& branches, std::size_t& files) {
    ++branches;
    files += node.Files().size();
    for (const auto& folder : node.Folders())
        CountNodes(*folder, branches, files);
}

} // namespace

CLayoutSnapshot::CLayoutSnapshot(const CArcBranch& root) {
    // Counted first (folders are few beside entries), so that neither list grows by copying.
    std::size_t branches = 0;
    std::size_t files = 0;
    CountNodes(root, branches, files);
    m_branches.reserve(branches);
    m_files.reserve(files);
    Take(root);
}

void CLayoutSnapshot::Take(const CArcBranch& node) {
    m_branches.push_back({node.GetOffsetWord(), node.GetSizeWord()});
    for (const auto& folder : node.Folders())
        Take(*folder);
    for (const auto& file : node.Files()) {
        const std::uint64_t id = file->GetId();
        if (!m_files.empty() && id <= m_files.back().id)
            m_bSorted = false;
        m_nMaxId = std::max(m_nMaxId, id);
        m_files.push_back({id, {file->GetOffset(), file->GetSize()}});
    }
}

void CLayoutSnapshot::Restore(CArcBranch& root) const {
    std::size_t branch = 0;
    std::size_t file = 0;
    Put(root, branch, file);
}

void CLayoutSnapshot::Put(CArcBranch& node, std::size_t& branch, std::size_t& file) const {
    if (branch < m_branches.size()) {
        node.SetLayoutWords(m_branches[branch].offset, m_branches[branch].size);
        ++branch;
    }
    for (const auto& folder : node.Folders())
        Put(*folder, branch, file);
    for (const auto& entry : node.Files()) {
        if (file == m_files.size())
            return;
        entry->SetOffset(m_files[file].words.offset);
        entry->SetSize(m_files[file].words.size);
        ++file;
    }
}

bool CLayoutSnapshot::Find(std::uint64_t id, std::int64_t& offset, std::int64_t& size) const {
    std::size_t at = m_nNext;
    if (at >= m_files.size() || m_files[at].id != id) {
        if (id > m_nMaxId)
            return false;
        if (m_bSorted) {
            const auto it = std::lower_bound(
                m_files.begin(), m_files.end(), id,
                [](const Entry& entry, std::uint64_t value) { return entry.id < value; });
            if (it == m_files.end() || it->id != id)
                return false;
            at = static_cast<std::size_t>(it - m_files.begin());
        } else {
            if (m_byId.empty() && !m_files.empty()) {
                m_byId.reserve(m_files.size());
                for (std::size_t i = 0; i < m_files.size(); ++i)
                    m_byId.emplace(m_files[i].id, i);
            }
            const auto it = m_byId.find(id);
            if (it == m_byId.end())
                return false;
            at = it->second;
        }
    }
    m_nNext = at + 1;
    offset = m_files[at].words.offset;
    size = m_files[at].words.size;
    return true;
}

int CarryUnchanged(const CArcBranch& node, const CLayoutSnapshot& previous,
                   CArcVersionWriter& writer, CArcReader& source) {
    for (const auto& folder : node.Folders()) {
        const int rc = CarryUnchanged(*folder, previous, writer, source);
        if (rc != AR_OK)
            return rc;
    }
    for (const auto& file : node.Files()) {
        std::int64_t offset = 0;
        std::int64_t size = 0;
        // A content whose size changed is new and is written by the change itself.
        if (!previous.Find(file->GetId(), offset, size) || size != file->GetSize())
            continue;
        int rc = AR_OK;
        CArcContentReader* reader = source.Get(rc);
        if (reader == nullptr)
            return rc != AR_OK ? rc : AR_NO_STREAM;
        if ((rc = writer.CarryContent(*file, offset, *reader)) != AR_OK)
            return rc;
    }
    return AR_OK;
}

namespace {

// Writes the laid-out tree of the container's root as a complete file at temp: what comes
// before the contents, the unchanged contents read from the previous version (the snapshot
// previous; none on a first write), the finishing step, what follows the contents; gives it the
// previous file's mode, flushes it to stable storage and records its stamp in written. The
// writer (which takes file's descriptor) is closed before it returns.
int WriteVersion(CArcContainer& root, const CLayoutSnapshot* previous, const RewriteSteps& steps,
                 std::int64_t contentBytes, CRawFile& file, const char* temp,
                 const RewriteTarget& target, FileStamp& written) {
    // Written through the descriptor that created it: the name may be another user's by now.
    std::unique_ptr<CArcVersionWriter> writer;
    const CArcFormat& format = steps.format != nullptr ? *steps.format : root.Format();
    if (format.OpenWriter(root, root.Root(), file, writer) != AR_OK)
        return root.Fail(AR_NO_STREAM, ArStep::CreateTemp, temp);
    // The file is flushed at the end: let the system write it back as it grows.
    writer->File().SetEarlyWriteback(true);
    int rc = root.BeginProgress(contentBytes);
    if (rc == AR_OK)
        rc = writer->Begin();
    // The unchanged contents are read from the version the tree describes; reading records
    // why that failed.
    if (rc == AR_OK && previous != nullptr && steps.carry) {
        CArcReader source(&root.Root());
        rc = CarryUnchanged(root.Root(), *previous, *writer, source);
        if (rc == AR_OK)
            rc = writer->EndCarry();
    }
    if (rc == AR_OK && steps.finish)
        rc = steps.finish(*writer);
    if (rc == AR_OK)
        rc = writer->Finish();
    // Steps that read (the archive, a disk file) recorded their failures; what is left failed
    // writing the new version.
    if (rc == AR_CANCELLED)
        return rc;
    if (rc != AR_OK)
        return root.Fail(rc, ArStep::WriteTemp, temp);
    if (target.exists)
        KeepFileFacts(writer->File(), target.facts);
    if ((rc = writer->File().Sync()) != AR_OK)
        return root.Fail(rc, rc == AR_SYNC ? ArStep::SyncTemp : ArStep::WriteTemp, temp);
    if (!GetFileStamp(writer->File(), written))
        return root.Fail(AR_READ, ArStep::SyncTemp, temp);
    if ((rc = writer->Close()) != AR_OK)
        return root.Fail(rc, ArStep::WriteTemp, temp);
    return AR_OK;
}

// Gives the previous version at the archive path a second name beside temp, so that the archive
// path never goes missing while the new version takes it. AR_OK with the name in linked; when
// the link failed, its errno in error and the name still in linked, for a spare. The name made
// must be the locked file: a file that another program put at the archive path without the
// lock fails the rewrite (AR_CHANGED), as one found there in step 1 does.
int LinkPrevious(CArcContainer& root, const RewritePaths& paths, const ScratchFile& temp,
                 const RewriteTarget& target, ScratchFile& linked, int& error) {
    error = 0;
    int rc = JoinSuffix(linked.Buffer(), temp.Path(), ARC_BACKUP_SUFFIX);
    if (rc != AR_OK) {
        linked.Forget();
        return root.Fail(rc, ArStep::Link, temp.Path(), ENAMETOOLONG);
    }
    if ((rc = LinkFile(paths.archive, linked.Path())) == AR_OK) {
        linked.Own(target.facts.stamp);
        if (linked.Intact())
            return AR_OK;
        // The name made is a second name of whatever stood at the archive path: only the name goes.
        (void)RemoveFile(linked.Path());
        linked.Forget();
        error = ENOENT;
        return root.Fail(AR_CHANGED, ArStep::Link, paths.archive, 0);
    }
    error = LastSystemError();
    // The archive is gone: another program removed or renamed it while this one was written.
    if (error == ENOENT)
        return root.Fail(AR_CHANGED, ArStep::Link, paths.archive, error);
    if (!LinksUnsupported(error))
        return root.Fail(rc, ArStep::Link, paths.archive, error);
    return rc;
}

// A rename of a version into place from a name of the rewrite's own, which must still name the
// file the rewrite put there (AR_SWAPPED otherwise, and nothing is moved); a failure names the
// file that did not get its name.
int Rename(CArcContainer& root, ScratchFile& from, const char* to) {
    if (const int rc = CheckIntact(root, from); rc != AR_OK)
        return rc;
    const int rc = ReplaceFile(from.Path(), to);
    if (rc == AR_OK)
        return rc;
    const int error = LastSystemError();
    return root.Fail(error == ENOENT ? AR_CHANGED : rc, ArStep::Rename, to, error);
}

// The same from a name that is not the rewrite's own (the archive, its backup), which must name
// the file given.
int RenameNamed(CArcContainer& root, const char* from, const FileStamp& file, const char* to) {
    if (!NamesFile(from, file))
        return root.Fail(AR_CHANGED, ArStep::Rename, from, 0);
    const int rc = ReplaceFile(from, to);
    if (rc == AR_OK)
        return rc;
    const int error = LastSystemError();
    return root.Fail(error == ENOENT ? AR_CHANGED : rc, ArStep::Rename, to, error);
}

// Puts a version back at to from its name from, provided from still names it. False when it
// could not be put back.
bool PutBack(const ScratchFile& from, const char* to) {
    return from.Path()[0] != '\0' && from.Intact() && ReplaceFile(from.Path(), to) == AR_OK;
}

int SyncArchiveFolder(CArcContainer& root, const RewritePaths& paths) {
    const int rc = SyncFolder(paths.folder);
    return rc == AR_OK ? rc : root.Fail(rc, ArStep::SyncFolder, paths.folder);
}

// The commit where the file system has no hard links: the previous version can only move to
// the backup name, so the old backup first moves aside to the spare name, and the archive path
// is empty until the new version follows. Every failure moves each file back to its own name;
// the old backup is removed only once the new version is in place.
int CommitByRenames(CArcContainer& root, const RewritePaths& paths, ScratchFile& temp,
                    const RewriteTarget& target, ScratchFile& spare, bool& replaced,
                    CBackupRelease& freed) {
    FileStamp oldBackup;
    const bool hadBackup = GetNameStamp(paths.backup, oldBackup);
    int rc;
    if (hadBackup && (rc = RenameNamed(root, paths.backup, oldBackup, spare.Path())) != AR_OK) {
        spare.Forget();
        return rc;
    }
    if (!hadBackup)
        spare.Forget();
    else
        spare.Own(oldBackup);
    // Puts the old backup back under its name. Should that fail it stays at the spare name,
    // which is then never removed: it holds the only copy of the old backup.
    auto restoreBackup = [&] {
        if (hadBackup)
            (void)PutBack(spare, paths.backup);
        spare.Forget();
    };
    auto restoreArchive = [&] {
        return NamesFile(paths.backup, target.facts.stamp) &&
               ReplaceFile(paths.backup, paths.archive) == AR_OK;
    };
    if ((rc = RenameNamed(root, paths.archive, target.facts.stamp, paths.backup)) != AR_OK) {
        restoreBackup();
        return rc;
    }
    if ((rc = Rename(root, temp, paths.archive)) != AR_OK) {
        if (restoreArchive())
            restoreBackup();
        else
            spare.Forget();
        return rc;
    }
    temp.Forget();
    if ((rc = SyncArchiveFolder(root, paths)) != AR_OK) {
        replaced = !restoreArchive();
        if (!replaced)
            restoreBackup();
        else
            spare.Forget();
        return rc;
    }
    // The spare name now holds only the old backup, which the new backup has replaced: the
    // release removes it.
    HandOver(spare, freed);
    return AR_OK;
}

// Gives the old backup, where there is one, a spare name before the backup name is replaced:
// the rename that replaces it then only drops a name, and the file is freed when the spare
// goes, which the release may do later. AR_OK with spare left empty when there is none.
int SpareOldBackup(CArcContainer& root, const char* backup, const char (&spareName)[DISK_PATH_MAX],
                   ScratchFile& spare) {
    FileStamp stamp;
    if (!GetNameStamp(backup, stamp))
        return AR_OK;
    const int rc = LinkFile(backup, spareName);
    if (rc != AR_OK)
        return root.Fail(rc, ArStep::Link, backup);
    std::memcpy(spare.Buffer(), spareName, sizeof spareName);
    spare.Own(stamp);
    return rc;
}

// Makes the new version at temp the archive and the previous one its backup; the old backup
// goes to freed. Every failure puts the previous version back at the archive path and leaves
// the old backup as it was; only when putting it back fails too does the new version stay,
// and replaced tells so.
int CommitWithBackup(CArcContainer& root, const RewritePaths& paths, ScratchFile& temp,
                     const RewriteTarget& target, bool& replaced, CBackupRelease& freed) {
    ScratchFile linked;
    int error = 0;
    int rc = LinkPrevious(root, paths, temp, target, linked, error);
    if (rc != AR_OK) {
        if (error == ENOENT || !LinksUnsupported(error)) {
            linked.Forget();
            return rc;
        }
        return CommitByRenames(root, paths, temp, target, linked, replaced, freed);
    }
    // A backup that is a second name of the archive's file (a hard link made by hand): renaming
    // the previous version's second name over it would do nothing and leave that name behind.
    // It already names the previous version, which it keeps; only the second name goes.
    const bool backupIsArchive = NamesFile(paths.backup, target.facts.stamp);
    char spareName[DISK_PATH_MAX];
    if ((rc = JoinSuffix(spareName, temp.Path(), kSpareSuffix)) != AR_OK)
        return root.Fail(rc, ArStep::Link, temp.Path(), ENAMETOOLONG);
    if ((rc = Rename(root, temp, paths.archive)) != AR_OK)
        return rc;
    temp.Forget();
    // The new version is in place; the backup name is replaced last, so that up to here a
    // failure can still put the previous version back without touching the old backup. Until
    // then the spare is only a second name of the old backup, removed on a failure.
    ScratchFile spare;
    spare.Forget();
    if ((rc = SyncArchiveFolder(root, paths)) == AR_OK &&
        (backupIsArchive || (rc = SpareOldBackup(root, paths.backup, spareName, spare)) == AR_OK)) {
        if (backupIsArchive) {
            if ((rc = RemoveFile(linked.Path())) != AR_OK)
                root.Fail(rc, ArStep::Remove, linked.Path());
        } else {
            rc = Rename(root, linked, paths.backup);
        }
        if (rc == AR_OK) {
            linked.Forget();
            HandOver(spare, freed);
            return AR_OK;
        }
    }
    replaced = !PutBack(linked, paths.archive);
    // Either way the previous version has no other name left: never remove it.
    linked.Forget();
    return rc;
}

// Puts the new version at temp in place of whatever the archive path holds; no backup. A file
// that stood there (an archive that deletions emptied) keeps a second name until the new
// version is known to be stored, and is put back when it is not. Where nothing stood when the
// rewrite began, nothing is replaced: a file that appeared there meanwhile fails the commit
// (AR_APPEARED) and stays as it is.
int CommitWithoutBackup(CArcContainer& root, const RewritePaths& paths, ScratchFile& temp,
                        const RewriteTarget& target, bool& replaced) {
    ScratchFile linked;
    int error = 0;
    int rc = AR_OK;
    const bool existed = target.exists;
    if (existed && (rc = LinkPrevious(root, paths, temp, target, linked, error)) != AR_OK) {
        linked.Forget();
        if (error == ENOENT || !LinksUnsupported(error))
            return rc;
    }
    const FileStamp written = temp.File();
    if (existed) {
        if ((rc = Rename(root, temp, paths.archive)) != AR_OK)
            return rc;
    } else {
        if ((rc = CheckIntact(root, temp)) != AR_OK)
            return rc;
        if ((rc = RenameNoReplace(temp.Path(), paths.archive)) != AR_OK) {
            error = LastSystemError();
            return root.Fail(error == EEXIST ? AR_APPEARED : rc, ArStep::Rename, paths.archive,
                             error);
        }
    }
    temp.Forget();
    if ((rc = SyncArchiveFolder(root, paths)) == AR_OK) {
        // The previous file held no entries: its second name goes. Should that fail, the
        // previous file is put back so that the failure leaves the archive as it was.
        if (linked.Path()[0] == '\0' || (rc = RemoveFile(linked.Path())) == AR_OK) {
            linked.Forget();
            return AR_OK;
        }
        root.Fail(rc, ArStep::Remove, linked.Path());
    }
    // Not known to be stored: the previous file goes back, or, where there was none, the new
    // one is taken away again. Without hard links the new version has to stay.
    if (linked.Path()[0] != '\0')
        replaced = !PutBack(linked, paths.archive);
    else if (existed)
        replaced = true;
    else
        replaced = !NamesFile(paths.archive, written) || RemoveFile(paths.archive) != AR_OK;
    linked.Forget();
    return rc;
}

// The steps that both kinds of rewrite share, from the change to the commit. previous is the
// snapshot whose contents the new version carries over, or none. On success, and when the
// rewrite failed but the new version could not be taken away again (replaced), written is the
// new file's stamp and newLock (for a root that holds its lock) locks the new file.
int Rewrite(CArcContainer& root, const CLayoutSnapshot* previous, const RewriteSteps& steps,
            const RewritePaths& paths, const RewriteTarget& target, CFileLock& newLock,
            FileStamp& written, bool& replaced, CBackupRelease& freed) {
    int rc = AR_OK;
    if (steps.change && (rc = steps.change()) != AR_OK)
        return rc;
    std::int64_t length = 0;
    const CArcFormat& format = steps.format != nullptr ? *steps.format : root.Format();
    format.Layout(root.Root(), length);
    // Refused before anything is written; an entry too large for the format by its name.
    if (length > format.MaxLength())
        return FailTooLarge(root, FirstEntryAbove(root.Root(), format.MaxLength()));

    ScratchFile temp;
    CRawFile file;
    if ((rc = CreateMarkedFile(paths.archive, kTempMark, temp.Buffer(), DISK_PATH_MAX, file)) !=
        AR_OK) {
        temp.Forget();
        return root.Fail(rc, ArStep::CreateTemp, paths.archive);
    }
    // The lock passes to the new version before it takes the archive's name, so that no other
    // writer finds the new file unlocked.
    if (root.HeldLock().IsLocked() && (rc = newLock.TryLock(file)) != AR_OK)
        return root.Fail(rc, ArStep::Lock, temp.Path());
    if ((rc = WriteVersion(root, previous, steps, ContentBytes(root.Root()), file, temp.Path(),
                           target, written)) != AR_OK)
        return rc;
    temp.Own(written);
    return previous != nullptr ? CommitWithBackup(root, paths, temp, target, replaced, freed)
                               : CommitWithoutBackup(root, paths, temp, target, replaced);
}

// Runs a rewrite; on a failure undoes the change and puts the tree's offsets and sizes back,
// so that the tree describes the file on disk again. (When the new version had to stay, the
// changed tree is the one that describes it.) The archive file is locked throughout. The old
// backup that the new one replaced goes to freed.
int RewriteOrRestore(CArcContainer& root, const RewriteSteps& steps, bool carryContents,
                     CBackupRelease& freed) {
    root.SetLastOutcome(ArcVersionLeft::Unchanged);
    RewritePaths paths;
    int rc = FormPaths(root.GetPath(), paths);
    if (rc != AR_OK)
        return root.Fail(rc, ArStep::CreateTemp, root.GetPath(), ENAMETOOLONG);
    // Contents that overlap would be copied once for every entry that points at them.
    if (carryContents && !root.GetContentDamage().empty()) {
        ArFailure damaged;
        damaged.nCode = AR_DAMAGED;
        damaged.step = ArStep::ReadContent;
        damaged.strPath = root.GetPath();
        damaged.strDetail = root.GetContentDamage();
        return root.Fail(damaged);
    }
    RewriteTarget target;
    if ((rc = PrepareTarget(root, paths, target)) != AR_OK)
        return rc;
    const CLayoutSnapshot snapshot(root.Root());
    CFileLock newLock;
    FileStamp written;
    bool replaced = false;
    rc = Rewrite(root, carryContents ? &snapshot : nullptr, steps, paths, target, newLock, written,
                 replaced, freed);
    // What a failure left at the archive path is looked at there, not inferred from the steps:
    // the new version (the change is in after all), the version before (or, for a new
    // archive, no file of this rewrite), or neither, when other programs or failures in the
    // middle of a commit leave it to a test to tell.
    ArcVersionLeft outcome = rc == AR_OK ? ArcVersionLeft::Changed : ArcVersionLeft::Unchanged;
    if (rc != AR_OK && written.inode != 0) {
        if (NamesFile(paths.archive, written))
            outcome = ArcVersionLeft::Changed;
        else if (!target.exists || NamesFile(paths.archive, target.facts.stamp))
            outcome = ArcVersionLeft::Unchanged;
        else
            outcome = ArcVersionLeft::Unknown;
        replaced = outcome == ArcVersionLeft::Changed;
    }
    root.SetLastOutcome(outcome);
    const CArcFormat& format = steps.format != nullptr ? *steps.format : root.Format();
    if (rc == AR_OK || replaced) {
        root.SetStamp(written);
        if (root.HeldLock().IsLocked())
            root.HeldLock().Swap(newLock);
        format.EndRewrite(root.Root(), true);
    } else {
        if (steps.undo)
            steps.undo();
        snapshot.Restore(root.Root());
        format.EndRewrite(root.Root(), false);
    }
    return rc;
}

// ---- Adding ----

// The entry name for a disk path: its last non-empty component ("a/b/" and "b" give "b").
int EntryNameOf(const char* path, char (&name)[ARC_NAME_LEN]) {
    std::size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == PATH_SEP)
        --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != PATH_SEP)
        --start;
    char text[ARC_NAME_LEN];
    const std::size_t length = std::min<std::size_t>(end - start, ARC_NAME_LEN - 1);
    std::memcpy(text, path + start, length);
    text[length] = '\0';
    SetNameField(name, text);
    // A path of separators only, "." or "..": no name that could be extracted again.
    return IsSafeEntryName(name) ? AR_OK : AR_UNSAFE_NAME;
}

// Fills folder, at level depth, from the disk folder at path. AR_OK, also when a listing failed
// (the folders concerned keep what was found; each is told to the observer, counted in
// unlisted, and the first is recorded on the root); or the code that refuses the whole add,
// recorded with the disk path concerned: a path past the platform's limit, a tree deeper than
// an archive may hold, a file larger than an archive may hold, or a name that could never be
// extracted again.
int ScanTree(CArcFolder& folder, const char* path, int depth, int& unlisted) {
    std::vector<FolderItem> items;
    if (ListFolder(path, items) != AR_OK) {
        // A folder that cannot be listed, or whose items cannot be looked at, would go in
        // short: it is told to the observer, and the add fails unless it is to go on.
        ++unlisted;
        CArcContainer& root = folder.Container();
        ArFailure failure;
        failure.nCode = AR_READ;
        failure.nError = LastSystemError();
        failure.strPath = path;
        failure.step = ArStep::Scan;
        if (root.GetObserver() != nullptr)
            root.GetObserver()->OnEntryFailed(path, failure);
        (void)root.Fail(failure);
    }
    if (items.empty())
        return AR_OK;
    auto childPath = std::make_unique<char[]>(DISK_PATH_MAX);
    CArcContainer& root = folder.Container();
    CArcRoot* tree = folder.GetArchive();
    for (const FolderItem& item : items) {
        if (const int rc = JoinPath(childPath.get(), DISK_PATH_MAX, path, item.name.c_str());
            rc != AR_OK)
            return root.Fail(rc, ArStep::Scan, path, ENAMETOOLONG);
        if (!IsSafeEntryName(item.name.c_str()))
            return root.Fail(AR_UNSAFE_NAME, ArStep::Scan, childPath.get(), 0);
        if (item.isFolder) {
            if (depth + 1 > ARC_MAX_DEPTH)
                return root.Fail(AR_TOO_DEEP, ArStep::Scan, childPath.get(), 0);
            auto child = std::make_unique<CArcFolder>(tree, &folder);
            child->SetName(item.name.c_str());
            child->SetTime(item.time);
            child->SetAttrib(item.attrib);
            CArcFolder& added = folder.AppendFolder(std::move(child));
            if (const int rc = ScanTree(added, childPath.get(), depth + 1, unlisted); rc != AR_OK)
                return rc;
        } else {
            if (item.size > root.Format().MaxLength())
                return root.Fail(AR_TOO_LARGE, ArStep::Scan, childPath.get(), 0);
            auto file = std::make_unique<CArcFile>(tree);
            file->SetAttrib(item.attrib);
            file->SetName(item.name.c_str());
            file->SetSize(item.size);
            file->SetTime(item.time);
            folder.AppendFile(std::move(file));
        }
    }
    return AR_OK;
}

// One disk path of an add, checked (and a folder scanned) before anything changes: the entry
// it brings waits here until the change appends it, and comes back here when the change is
// undone.
struct PendingAdd {
    const char* path = nullptr;
    std::unique_ptr<CArcFile> file;
    std::unique_ptr<CArcFolder> folder;
    CArcFile* addedFile = nullptr;
    CArcFolder* addedFolder = nullptr;
    const char* Name() const { return file ? file->GetName() : folder->GetName(); }
};

// True when the disk path resolved as real is the file at archive, or a folder that holds it.
bool Holds(const char* real, const char* archive) {
    const std::size_t n = std::strlen(real);
    if (std::strncmp(real, archive, n) != 0)
        return false;
    return archive[n] == '\0' || archive[n] == PATH_SEP || (n == 1 && real[0] == PATH_SEP);
}

// Adding the archive into itself would read the file that the rewrite replaces: a disk path
// that is the archive or its backup (by identity, so that a link or another spelling is
// found too), or a folder that holds either, is refused.
int RefuseArchive(CArcContainer& root, const char* path, bool isFolder) {
    const char* archive = root.GetPath();
    char backup[DISK_PATH_MAX];
    if (JoinSuffix(backup, archive, ARC_BACKUP_SUFFIX) != AR_OK)
        backup[0] = '\0';
    if (isFolder) {
        char real[DISK_PATH_MAX];
        if (ResolveFilePath(path, real) == AR_OK &&
            (Holds(real, archive) || (backup[0] != '\0' && Holds(real, backup))))
            return root.Fail(AR_HOLDS_ARCHIVE, ArStep::Scan, path, 0);
        return AR_OK;
    }
    FileStamp source;
    FileStamp other;
    if (!GetFileStamp(path, source))
        return AR_OK;
    for (const char* name : {archive, static_cast<const char*>(backup)}) {
        if (name[0] != '\0' && GetFileStamp(name, other) && other.device == source.device &&
            other.inode == source.inode)
            return root.Fail(AR_HOLDS_ARCHIVE, ArStep::Scan, path, 0);
    }
    return AR_OK;
}

int PrepareFile(CArcBranch& node, const char* path, PendingAdd& out) {
    CArcContainer& root = node.Container();
    if (path == nullptr || !FileExists(path))
        return root.Fail(AR_NOT_FOUND, ArStep::Scan, path);
    // Only a regular file (a link is followed) can be read for its size: a folder has none, a
    // pipe or device would block or run without end.
    if (!IsRegularFile(path))
        return root.Fail(AR_NOT_REGULAR, ArStep::Scan, path, IsFolder(path) ? EISDIR : 0);
    const std::int64_t size = FileSize(path);
    if (size < 0)
        return root.Fail(AR_NOT_FOUND, ArStep::Scan, path);
    if (size > root.Format().MaxLength())
        return root.Fail(AR_TOO_LARGE, ArStep::Scan, path, 0);
    char name[ARC_NAME_LEN];
    if (const int rc = EntryNameOf(path, name); rc != AR_OK)
        return root.Fail(rc, ArStep::Scan, path, 0);
    if (const int rc = RefuseArchive(root, path, false); rc != AR_OK)
        return rc;
    out.path = path;
    out.file = std::make_unique<CArcFile>(node.GetArchive());
    out.file->SetNameField(name);
    out.file->SetSize(size);
    return AR_OK;
}

int PrepareFolder(CArcBranch& node, const char* path, PendingAdd& out) {
    CArcContainer& root = node.Container();
    if (path == nullptr || !IsFolder(path))
        return root.Fail(AR_NOT_FOUND, ArStep::Scan, path, FileExists(path) ? ENOTDIR : ENOENT);
    char name[ARC_NAME_LEN];
    if (const int rc = EntryNameOf(path, name); rc != AR_OK)
        return root.Fail(rc, ArStep::Scan, path, 0);
    if (const int rc = RefuseArchive(root, path, true); rc != AR_OK)
        return rc;
    const int depth = node.Depth() + 1;
    if (depth > ARC_MAX_DEPTH)
        return root.Fail(AR_TOO_DEEP, ArStep::Scan, path, 0);
    // The whole disk tree is scanned before anything is written.
    auto folder = std::make_unique<CArcFolder>(node.GetArchive(), node.AsFolder());
    folder->SetNameField(name);
    int unlisted = 0;
    if (const int rc = ScanTree(*folder, path, depth, unlisted); rc != AR_OK)
        return rc;
    // A folder that could not be listed: the first one is the failure, unless the add is to
    // take what could be listed.
    if (unlisted > 0) {
        if (!root.AddsUnlisted())
            return AR_READ;
        (void)root.TakeFailure();
    }
    out.path = path;
    out.folder = std::move(folder);
    return AR_OK;
}

// A disk file read into a new content: opened at the first read (a link followed only when
// followLink: a path the user named directly), which must find a regular file; a failure is
// recorded with the path. A file that has shrunk fails its read (no error number: it ended
// early); one that has grown gives only the recorded size.
class CDiskSource final : public CArcContentSource {
public:
    CDiskSource(CArcContainer& container, const char* path, bool followLink)
        : m_container(container), m_path(path), m_bFollowLink(followLink) {}

    int Read(std::uint8_t* buffer, std::size_t n) override {
        if (!m_file.IsOpen()) {
            // Where a scan found a file, or a copy was written, a link or pipe may stand by
            // now: it is neither followed nor waited on.
            if (m_file.Open(m_path, m_bFollowLink ? OPEN_READ : OPEN_READ | OPEN_NOFOLLOW) != AR_OK)
                return m_container.Fail(m_file.OpenError() == AR_NOT_REGULAR ? AR_NOT_REGULAR
                                                                             : AR_READ,
                                        ArStep::ReadSource, m_path);
            // Read straight into the writer's buffer, with no buffering of the handle's own.
            (void)m_file.SetBuffering(false);
        }
        if (m_file.Read(buffer, static_cast<std::uint32_t>(n)) != AR_OK)
            return m_container.Fail(AR_READ, ArStep::ReadSource, m_path);
        return AR_OK;
    }

private:
    CArcContainer& m_container;
    const char* m_path;
    bool m_bFollowLink;
    CRawFile m_file;
};

// Writes the content of file from the disk file at path.
int WriteDiskContent(CArcVersionWriter& writer, CArcFile& file, const char* path, bool followLink) {
    CArcContainer& root = file.Container();
    if (file.GetSize() < 0)
        return root.Fail(AR_READ, ArStep::ReadSource, path, 0);
    CDiskSource source(root, path, followLink);
    return writer.WriteContent(file, source);
}

// Writes the contents of a scanned folder from the disk folder at path: everything below its
// subfolders first, then its own files, as the layout orders them.
int WriteDiskContents(CArcVersionWriter& writer, const CArcFolder& folder, const char* path) {
    auto childPath = std::make_unique<char[]>(DISK_PATH_MAX);
    for (const auto& sub : folder.Folders()) {
        int rc = JoinPath(childPath.get(), DISK_PATH_MAX, path, sub->GetName());
        if (rc == AR_OK)
            rc = WriteDiskContents(writer, *sub, childPath.get());
        if (rc != AR_OK)
            return rc;
    }
    for (const auto& file : folder.Files()) {
        int rc = JoinPath(childPath.get(), DISK_PATH_MAX, path, file->GetName());
        if (rc == AR_OK)
            rc = WriteDiskContent(writer, *file, childPath.get(), false);
        if (rc != AR_OK)
            return rc;
    }
    return AR_OK;
}

// Appends every prepared entry to node in one rewrite and writes their contents. The first
// add to a root that holds nothing writes the file without a backup. failed: the index of
// the item whose content failed, or items.size().
int AddPrepared(CArcBranch& node, std::vector<PendingAdd>& items, std::size_t* failed) {
    if (items.empty())
        return AR_OK;
    RewriteSteps steps;
    steps.change = [&node, &items] {
        for (PendingAdd& item : items) {
            if (item.folder)
                item.addedFolder = &node.AppendFolder(std::move(item.folder));
            else
                item.addedFile = &node.AppendFile(std::move(item.file));
        }
        return AR_OK;
    };
    // Takes each entry back from the end of its list, where the change appended it.
    steps.undo = [&node, &items] {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const FolderList& folders = node.Folders();
            if (it->addedFolder != nullptr && !folders.empty() &&
                folders.back().get() == it->addedFolder)
                it->folder = node.TakeFolder(folders.size() - 1);
            it->addedFolder = nullptr;
            const FileList& files = node.Files();
            if (it->addedFile != nullptr && !files.empty() && files.back().get() == it->addedFile)
                it->file = node.TakeFile(files.size() - 1);
            it->addedFile = nullptr;
        }
    };
    // Folders first: their contents lie before the node's files, so the file grows in order.
    steps.finish = [&items, failed](CArcVersionWriter& writer) -> int {
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                const PendingAdd& item = items[i];
                int rc = AR_OK;
                if (pass == 0 && item.addedFolder != nullptr)
                    rc = WriteDiskContents(writer, *item.addedFolder, item.path);
                else if (pass == 1 && item.addedFile != nullptr)
                    // Named directly: a link there is followed, as when it was measured.
                    rc = WriteDiskContent(writer, *item.addedFile, item.path, true);
                if (rc != AR_OK) {
                    if (failed != nullptr)
                        *failed = i;
                    return rc;
                }
            }
        }
        return AR_OK;
    };
    if (failed != nullptr)
        *failed = items.size();
    CArcContainer& root = node.Container();
    if (node.AsFolder() == nullptr && node.IsEmpty())
        return root.WriteNewArchive(steps);
    return root.RewriteArchive(steps);
}

bool HoldsName(const CArcBranch& node, const char* name) {
    for (const auto& file : node.Files())
        if (std::strcmp(file->GetName(), name) == 0)
            return true;
    for (const auto& folder : node.Folders())
        if (std::strcmp(folder->GetName(), name) == 0)
            return true;
    return false;
}

int AddPathsTo(CArcBranch& node, const std::vector<std::string>& paths, std::size_t* failed) {
    std::vector<PendingAdd> items(paths.size());
    std::unordered_set<std::string> names;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const char* path = paths[i].c_str();
        int rc = IsFolder(path) ? PrepareFolder(node, path, items[i])
                                : PrepareFile(node, path, items[i]);
        // One name per node: a second entry of a name could never be told from the first.
        if (rc == AR_OK &&
            (HoldsName(node, items[i].Name()) || !names.insert(items[i].Name()).second))
            rc = node.Container().Fail(AR_NAME_TAKEN, ArStep::Scan, path, 0);
        if (rc != AR_OK) {
            if (failed != nullptr)
                *failed = i;
            return rc;
        }
    }
    return AddPrepared(node, items, failed);
}

} // namespace

// ---- The rewrite ----

int CArcContainer::RewriteArchive(const RewriteSteps& steps) {
    CArcOperation op(*this);
    // What an earlier rewrite left and nobody took goes first: one old backup waits at most.
    (void)m_release.Run();
    CBackupRelease freed;
    const FileStamp previous = m_stamp;
    const int rc = RewriteOrRestore(*this, steps, true, freed);
    if (m_lastOutcome == ArcVersionLeft::Changed)
        m_backupStamp = rc == AR_OK ? previous : FileStamp{};
    // Not deferred, the old backup is freed here, as the rewrite's last step; a removal that
    // fails leaves the name to the next try and fails nothing: the rewrite is complete.
    if (!m_bDeferRelease)
        (void)freed.Run();
    m_release.Adopt(std::move(freed));
    return op.Done(rc);
}

int CArcContainer::WriteNewArchive(const RewriteSteps& steps) {
    CArcOperation op(*this);
    (void)m_release.Run();
    CBackupRelease freed;
    const int rc = RewriteOrRestore(*this, steps, false, freed);
    if (m_lastOutcome == ArcVersionLeft::Changed)
        m_backupStamp = FileStamp{};
    m_release.Adopt(std::move(freed));
    return op.Done(rc);
}

// ---- Adding ----

int CArcBranch::AddFile(const char* path) {
    CArcOperation op(Container());
    std::vector<PendingAdd> items(1);
    if (const int rc = PrepareFile(*this, path, items[0]); rc != AR_OK)
        return op.Done(rc);
    return op.Done(AddPrepared(*this, items, nullptr));
}

int CArcBranch::AddFolder(const char* path) {
    CArcOperation op(Container());
    std::vector<PendingAdd> items(1);
    if (const int rc = PrepareFolder(*this, path, items[0]); rc != AR_OK)
        return op.Done(rc);
    return op.Done(AddPrepared(*this, items, nullptr));
}

int CArcBranch::AddPaths(const std::vector<std::string>& paths, std::size_t* failed) {
    CArcOperation op(Container());
    return op.Done(AddPathsTo(*this, paths, failed));
}

// The content of a checked-out copy, written in place of the entry's content at check-in.
int WriteCheckedOutCopy(CArcVersionWriter& writer, CArcFile& file) {
    const int rc = WriteDiskContent(writer, file, file.GetCheckOutPath(), false);
    if (rc == AR_OK)
        file.SetCheckedOut(false);
    return rc;
}
