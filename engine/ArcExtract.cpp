// Extraction, check-out, check-in and their node-wide forms.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ArcBatch.h"
#include "engine/ArcWrite.h"
#include "stream/NewFileQueue.h"

namespace {

// True when the name field holds a terminated name that is safe as one path component.
bool IsWritableName(const CEntryName& name) {
    return name.IsTerminated() && IsSafeEntryName(name.Text());
}

// A readable text for an entry's disk path, also where none could be formed.
std::string DisplayPath(const char* folder, const CEntryName& name) {
    std::string text(folder != nullptr ? folder : "");
    text += PATH_SEP;
    text += name.Text();
    return text;
}

// The disk path of an entry inside folder, or why there is none (recorded on root).
int EntryPath(CArcContainer& root, const CEntryName& name, const char* folder, char* out) {
    if (folder == nullptr)
        return root.Fail(AR_NO_FOLDER, ArStep::OpenTarget, "", EINVAL);
    if (!IsWritableName(name))
        return root.Fail(AR_UNSAFE_NAME, ArStep::WriteTarget, DisplayPath(folder, name).c_str(), 0);
    const int rc = JoinPath(out, DISK_PATH_MAX, folder, name.Text());
    if (rc != AR_OK)
        return root.Fail(rc, ArStep::WriteTarget, DisplayPath(folder, name).c_str(), ENAMETOOLONG);
    return AR_OK;
}

// Moves the content through the reader to target, whose disk path is shown (empty: a
// descriptor of the caller's).
int CopyOut(const CArcFile& file, CArcContentReader& reader, CRawFile& target, const char* shown) {
    CArcContainer& root = file.Container();
    return reader.ReadContent(file, [&](const std::uint8_t* data, std::size_t n) {
        if (const int rc = target.Write(data, static_cast<std::uint32_t>(n)); rc != AR_OK)
            return root.Fail(rc, ArStep::WriteTarget, shown);
        return AR_OK;
    });
}

// A record whose offset or size cannot describe content fails before any file is touched.
int CheckRecord(const CArcFile& file) {
    CArcContainer& root = file.Container();
    return root.Format().CheckEntry(file, root);
}

// The live copies of a tree's checked-out entries, for one operation: found by their path text
// or by being the file that stands at the target (another spelling of the path).
// Built once, so that node-wide operations do not walk the tree for every entry.
class LiveCopies {
public:
    explicit LiveCopies(CArcBranch& root) { Collect(root); }

    // The checked-out entry whose live copy is at path, or none; standing is the file that
    // stands there, if any.
    CArcFile* Owner(const char* path, const FileStamp* standing) const {
        if (m_byEntry.empty())
            return nullptr;
        if (const auto it = m_byPath.find(path); it != m_byPath.end())
            return it->second;
        if (m_byFile.empty() || standing == nullptr)
            return nullptr;
        const auto it = m_byFile.find({standing->device, standing->inode});
        return it != m_byFile.end() ? it->second : nullptr;
    }

    // Records the entry's copy after a check-out, in place of an earlier one.
    void Add(CArcFile& file, const FileStamp* stamp) {
        if (const auto it = m_byEntry.find(&file); it != m_byEntry.end()) {
            EraseIf(m_byPath, it->second.path, &file);
            if (it->second.known)
                EraseIf(m_byFile, it->second.id, &file);
            m_byEntry.erase(it);
        }
        Record record{file.GetCheckOutPath(), {}, stamp != nullptr};
        if (stamp != nullptr)
            record.id = {stamp->device, stamp->inode};
        m_byPath.emplace(record.path, &file);
        if (record.known)
            m_byFile.emplace(record.id, &file);
        m_byEntry.emplace(&file, std::move(record));
    }

private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;
    struct Record {
        std::string path;
        FileId id;
        bool known;
    };
    struct FileIdHash {
        std::size_t operator()(const FileId& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };

    template <class Map, class Key> static void EraseIf(Map& map, const Key& key, CArcFile* file) {
        if (const auto it = map.find(key); it != map.end() && it->second == file)
            map.erase(it);
    }

    void Collect(CArcBranch& node) {
        for (const auto& folder : node.Folders())
            Collect(*folder);
        for (const auto& file : node.Files()) {
            if (!file->IsCheckedOut())
                continue;
            FileStamp stamp;
            Add(*file, GetFileStamp(file->GetCheckOutPath(), stamp) ? &stamp : nullptr);
        }
    }

    std::unordered_map<std::string, CArcFile*> m_byPath;
    std::unordered_map<FileId, CArcFile*, FileIdHash> m_byFile;
    std::unordered_map<const CArcFile*, Record> m_byEntry;
};

// What every target of one extraction or check-out is checked against: the archive file and
// its backup, which are never written over, and the live copies of checked-out entries. The
// pair is the archive and its backup whichever of the two was opened; both are protected by
// their names (a target of one of those names in the archive's folder) and by the files those
// names hold at the moment of each check, since a writer may commit a new version meanwhile.
class TargetGuard {
public:
    explicit TargetGuard(CArcRoot& root) : copies(root) {
        std::string opened = root.GetPath();
        constexpr std::size_t kSuffix = sizeof ARC_BACKUP_SUFFIX - 1;
        if (opened.size() > kSuffix &&
            opened.compare(opened.size() - kSuffix, kSuffix, ARC_BACKUP_SUFFIX) == 0)
            opened.resize(opened.size() - kSuffix);
        m_paths[0] = opened;
        m_paths[1] = opened + ARC_BACKUP_SUFFIX;
        const std::size_t cut = opened.rfind(PATH_SEP);
        const std::string folder = cut == std::string::npos ? std::string(".")
                                   : cut == 0               ? std::string(PATH_SEP_TEXT)
                                                            : opened.substr(0, cut);
        m_names[0] = cut == std::string::npos ? opened : opened.substr(cut + 1);
        m_names[1] = m_names[0] + ARC_BACKUP_SUFFIX;
        m_folderKnown = GetFileStamp(folder.c_str(), m_folder);
    }

    // True when name in folder, where stamp stands (none: nothing), is the archive or its
    // backup, as the names stand now.
    bool IsArchive(const CDiskFolder& folder, const char* name, const FileStamp* stamp) const {
        if (m_folderKnown && folder.IsFolder(m_folder) &&
            (m_names[0] == name || m_names[1] == name))
            return true;
        if (stamp == nullptr)
            return false;
        FileStamp now;
        for (const std::string& path : m_paths)
            if (GetFileStamp(path.c_str(), now) && now.device == stamp->device &&
                now.inode == stamp->inode)
                return true;
        return false;
    }

    LiveCopies copies;

private:
    std::string m_paths[2];
    std::string m_names[2];
    FileStamp m_folder;
    bool m_folderKnown = false;
};

// A temporary file of an extraction, removed when it goes unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const CDiskFolder& folder) : m_folder(folder) {}
    ~TempFile() {
        if (!name.empty())
            (void)m_folder.Remove(name.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string name;

private:
    const CDiskFolder& m_folder;
};

// Writes the entry's content to a new file under a temporary name in folder and renames that
// to name once it is complete: a failure half-way leaves whatever stood at name as it was, and
// a link at name is replaced, never written through. The target is created only once the read
// stream is open. shown is the target's disk path; written, when given, receives the new
// file's stamp. given, when there, holds the content read already (its first size bytes).
int WriteEntry(CArcFile& file, const CDiskFolder& folder, const char* name, const char* shown,
               CArcReader& reader, const TargetGuard& guard, FileStamp* written,
               const CNewFileQueue::Outcome* given = nullptr) {
    CArcContainer& root = file.Container();
    int rc = AR_OK;
    CArcContentReader* stream = nullptr;
    if (given == nullptr) {
        if ((rc = CheckRecord(file)) != AR_OK)
            return rc;
        if ((stream = reader.Get(rc)) == nullptr)
            return rc;
    }
    TempFile temp(folder);
    CRawFile target;
    if ((rc = folder.CreateTemp(target, temp.name)) != AR_OK)
        return root.Fail(rc, ArStep::WriteTarget, shown);
    if (given != nullptr) {
        if (given->size > 0 &&
            (rc = target.Write(given->bytes.get(), static_cast<std::uint32_t>(given->size))) !=
                AR_OK)
            return root.Fail(rc, ArStep::WriteTarget, shown);
    } else if ((rc = CopyOut(file, *stream, target, shown)) != AR_OK) {
        return rc;
    }
    // The last bytes reach the file only now; a failure there is a failed extraction.
    FileStamp made;
    if (target.Flush() != AR_OK || !GetFileStamp(target, made) || target.Close() != AR_OK)
        return root.Fail(AR_WRITE, ArStep::WriteTarget, shown);
    // Anything but the file just written there was put in its place by someone else: it is
    // neither moved into place nor removed.
    FileStamp now;
    const DiskKind kind = folder.KindAt(temp.name.c_str(), now);
    if (kind != DiskKind::File || now.device != made.device || now.inode != made.inode) {
        const int error = kind == DiskKind::None ? LastSystemError() : 0;
        temp.name.clear();
        return root.Fail(AR_SWAPPED, ArStep::WriteTarget, shown, error);
    }
    if (written != nullptr)
        *written = now;
    // A writer may have committed a new version of the archive at the target meanwhile.
    const DiskKind standing = folder.KindAt(name, now);
    if (guard.IsArchive(folder, name, standing != DiskKind::None ? &now : nullptr))
        return root.Fail(AR_IS_ARCHIVE, ArStep::WriteTarget, shown, 0);
    if ((rc = folder.Replace(temp.name.c_str(), name)) != AR_OK)
        return root.Fail(rc, ArStep::RenameTarget, shown);
    temp.name.clear();
    return AR_OK;
}

// Writes the entry's content to a new file at name, made there only when nothing stands at name
// (never over anything, never through a link): the common case of a target folder that does
// not hold the entry yet, with one name and no rename. taken tells that something stands at
// name and nothing was done; the caller then goes by WriteEntry. A failure after the file was
// made removes it: it held nothing before. shown is the target's disk path; written, when
// given, receives the new file's stamp.
int WriteNewEntry(CArcFile& file, const CDiskFolder& folder, const char* name, const char* shown,
                  CArcReader& reader, FileStamp* written, bool& taken) {
    CArcContainer& root = file.Container();
    taken = false;
    int rc = CheckRecord(file);
    if (rc != AR_OK)
        return rc;
    CArcContentReader* stream = reader.Get(rc);
    if (stream == nullptr)
        return rc;
    CRawFile target;
    if ((rc = folder.CreateNew(target, name, taken)) != AR_OK)
        return taken ? rc : root.Fail(rc, ArStep::WriteTarget, shown);
    rc = CopyOut(file, *stream, target, shown);
    // The last bytes reach the file only at the flush; its stamp is taken after them.
    if (rc == AR_OK && target.Flush() != AR_OK)
        rc = root.Fail(AR_WRITE, ArStep::WriteTarget, shown);
    if (rc == AR_OK && written != nullptr && !GetFileStamp(target, *written))
        rc = root.Fail(AR_WRITE, ArStep::WriteTarget, shown);
    if (target.Close() != AR_OK && rc == AR_OK)
        rc = root.Fail(AR_WRITE, ArStep::WriteTarget, shown);
    if (rc != AR_OK)
        (void)folder.Remove(name);
    return rc;
}

// What stands at a target, and whether anything may replace it: a folder cannot be, and the
// archive or its backup must not be. owner is the entry whose live copy stands there, if any.
struct TargetFacts {
    DiskKind kind = DiskKind::None;
    FileStamp stamp;
    CArcFile* owner = nullptr;
};

int LookAtTarget(CArcContainer& root, const TargetGuard& guard, const CDiskFolder& folder,
                 const char* name, const char* path, TargetFacts& facts) {
    facts.kind = folder.KindAt(name, facts.stamp);
    if (facts.kind == DiskKind::Folder)
        return root.Fail(AR_WRITE, ArStep::WriteTarget, path, EISDIR);
    if (guard.IsArchive(folder, name, facts.kind != DiskKind::None ? &facts.stamp : nullptr))
        return root.Fail(AR_IS_ARCHIVE, ArStep::WriteTarget, path, 0);
    facts.owner = guard.copies.Owner(path, facts.kind == DiskKind::File ? &facts.stamp : nullptr);
    return AR_OK;
}

// Extraction for viewing or of a whole node: never over the live copy of a checked-out entry.
int ExtractEntry(CArcFile& file, const CDiskFolder& folder, const char* path,
                 const TargetGuard& guard, CArcReader& reader) {
    CArcContainer& root = file.Container();
    // Where a live copy was written, it is never written over, even when it is gone; where
    // nothing stands, nothing else needs a look.
    if (guard.copies.Owner(path, nullptr) != nullptr)
        return root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
    bool taken = false;
    int rc = WriteNewEntry(file, folder, file.GetName(), path, reader, nullptr, taken);
    if (!taken)
        return rc;
    TargetFacts facts;
    rc = LookAtTarget(root, guard, folder, file.GetName(), path, facts);
    if (rc != AR_OK)
        return rc;
    if (facts.owner != nullptr)
        return root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
    return WriteEntry(file, folder, file.GetName(), path, reader, guard, nullptr);
}

// Records a written copy as the entry's live copy.
int MarkCheckedOut(CArcFile& file, const char* path, const FileStamp& written, TargetGuard& guard) {
    file.MarkCheckedOut(path, written);
    guard.copies.Add(file, &file.GetCopyStamp());
    return AR_OK;
}

int CheckOutEntry(CArcFile& file, const CDiskFolder& disk, const char* folder, TargetGuard& guard,
                  CArcReader& reader) {
    CArcContainer& root = file.Container();
    char path[DISK_PATH_MAX];
    int rc = EntryPath(root, file.NameField(), folder, path);
    if (rc != AR_OK)
        return rc;
    // Another entry's live copy is never written over, even when it is gone. Where nothing
    // stands, the file is written at once.
    const CArcFile* recorded = guard.copies.Owner(path, nullptr);
    if (recorded != nullptr && recorded != &file)
        return root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
    FileStamp written;
    bool taken = false;
    rc = WriteNewEntry(file, disk, file.GetName(), path, reader, &written, taken);
    if (!taken)
        return rc != AR_OK ? rc : MarkCheckedOut(file, path, written, guard);
    TargetFacts facts;
    if ((rc = LookAtTarget(root, guard, disk, file.GetName(), path, facts)) != AR_OK)
        return rc;
    // A live copy at this path belongs to its entry. This entry's own copy is refreshed only
    // while it is as written; edits (or another entry's copy) are never overwritten.
    if (facts.owner != nullptr && (facts.owner != &file || (facts.kind != DiskKind::None &&
                                                            !(facts.stamp == file.GetCopyStamp()))))
        return root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
    // A failure leaves the copy that stood there, and the entry's mark, as they were.
    if ((rc = WriteEntry(file, disk, file.GetName(), path, reader, guard, &written)) != AR_OK)
        return rc;
    return MarkCheckedOut(file, path, written, guard);
}

// Sum of the content sizes that a walk over node moves, for progress.
std::int64_t ContentTotal(const CArcBranch& node, bool recurse) {
    std::int64_t total = 0;
    if (recurse)
        for (const auto& folder : node.Folders())
            total += ContentTotal(*folder, recurse);
    for (const auto& file : node.Files())
        if (file->GetSize() > 0)
            total += file->GetSize();
    return total;
}

// The target folder of a node-wide extraction's files, shared by its entries whose results
// are still to be told.
struct FolderTarget {
    explicit FolderTarget(const char* path, std::size_t& live) : shown(path), m_live(live) {
        ++m_live;
    }
    ~FolderTarget() { --m_live; }
    FolderTarget(const FolderTarget&) = delete;
    FolderTarget& operator=(const FolderTarget&) = delete;

    std::string shown;
    // A descriptor of the folder of its own, made for the first file that goes to the queue:
    // the walk's own one is closed while it is below.
    std::shared_ptr<CDiskFolder> disk;
    bool noDisk = false; // none could be had: the files are written in turn
    // A second entry of a name already extracted here is refused, never written over the
    // first (which is the one that reading by name finds). names holds the folders made and
    // the files written; queued the files whose writing has not been told yet.
    std::unordered_set<std::string_view> names;
    std::unordered_multiset<std::string_view> queued;

private:
    std::size_t& m_live;
};

std::string_view NameOf(const CEntryName& name) {
    return name.Text();
}

// Tells the observer of an entry that could not be written, shown at its disk path, with the
// failure recorded for it (none: the path alone).
void TellFailure(CArcContainer& root, const std::string& folder, const CEntryName& name,
                 ArFailure failure, int code) {
    const std::string shown = DisplayPath(folder.c_str(), name);
    if (failure.nCode == AR_OK)
        failure.strPath = shown;
    failure.nCode = code;
    if (CArcObserver* observer = root.GetObserver())
        observer->OnEntryFailed(shown.c_str(), failure);
}

// The files of a node-wide extraction in flight. The walk reads and deciphers contents in the
// archive's order; small files go whole to a queue whose threads make and write them, those of
// different folders at once; large ones, and any file whose target needs a closer look, are
// written by the walk itself as by ExtractEntry. Results are told in the order of the walk:
// each entry waits in m_order until those before it are told.
class ExtractPipe {
public:
    // Contents up to this size go to the queue whole; the queue holds at most kBudget bytes of
    // them, and the walk at most kMaxFolders folders with files in flight (one descriptor each).
    static constexpr std::int32_t kQueuedMax = 256 << 10;
    static constexpr std::size_t kBudget = 8u << 20;
    static constexpr std::size_t kMaxFolders = 64;

    ExtractPipe(CArcContainer& root, TargetGuard& guard, CArcReader& reader)
        : m_root(root), m_guard(guard), m_reader(reader), m_queue(NewFileThreads(), kBudget) {}
    // Every result is told (Settle) before the pipe goes; the queue then ends its threads.
    ~ExtractPipe() = default;

    std::shared_ptr<FolderTarget> Target(const char* shown) {
        return std::make_shared<FolderTarget>(shown, m_nLive);
    }

    // An entry that could not be written, code with the failure recorded for it.
    int Failed(const std::shared_ptr<FolderTarget>& target, const CEntryName& name, int code) {
        Entry entry;
        entry.target = target;
        entry.name = &name;
        entry.code = code;
        entry.failure = m_root.TakeFailure();
        m_order.push_back(std::move(entry));
        return Settle(false);
    }

    // Writes file at path in here, the walk's folder of target. AR_OK when it was written or
    // went to the queue; AR_CANCELLED; or the file's failure, recorded.
    int Extract(const std::shared_ptr<FolderTarget>& target, CDiskFolder& here, CArcFile& file,
                const char* path) {
        FolderTarget& at = *target;
        // A second entry of a name whose writing has not been told yet is written in its turn.
        if (at.queued.count(NameOf(file.NameField())) != 0) {
            Entry entry;
            entry.target = target;
            entry.file = &file;
            entry.name = &file.NameField();
            entry.path = path;
            entry.deferred = true;
            m_order.push_back(std::move(entry));
            return Settle(false);
        }
        if (m_guard.copies.Owner(path, nullptr) != nullptr)
            return m_root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
        if (file.GetSize() < 0 || file.GetSize() > kQueuedMax || !HasDisk(at, here)) {
            const int rc = ExtractEntry(file, here, path, m_guard, m_reader);
            if (rc == AR_OK)
                at.names.insert(NameOf(file.NameField()));
            return rc;
        }
        int rc = CheckRecord(file);
        if (rc != AR_OK)
            return rc;
        CArcContentReader* stream = m_reader.Get(rc);
        if (stream == nullptr)
            return rc;
        const auto size = static_cast<std::size_t>(file.GetSize());
        std::size_t room = 0;
        AlignedBuffer bytes = m_queue.Borrow(size, room);
        if (!bytes)
            return m_root.Fail(AR_NO_MEMORY, ArStep::WriteTarget, path, ENOMEM);
        std::size_t filled = 0;
        rc = stream->ReadContent(file, [&](const std::uint8_t* data, std::size_t n) {
            if (n > size - filled)
                return m_root.Fail(AR_DAMAGED, ArStep::ReadContent, m_root.GetPath(), 0);
            std::memcpy(bytes.get() + filled, data, n);
            filled += n;
            return AR_OK;
        });
        if (rc != AR_OK)
            return rc;
        Entry entry;
        entry.target = target;
        entry.file = &file;
        entry.name = &file.NameField();
        entry.path = path;
        entry.ticket = m_queue.Submit(at.disk, file.GetName(), std::move(bytes), filled, room);
        at.queued.insert(NameOf(file.NameField()));
        m_order.push_back(std::move(entry));
        return Settle(false);
    }

    // Tells the results at the front whose writing has ended (all, when wait), writing the
    // entries that wait for their turn. AR_OK, or AR_CANCELLED when one of those was cancelled
    // (the others are told all the same).
    int Settle(bool wait) {
        int result = AR_OK;
        while (!m_order.empty()) {
            Entry& entry = m_order.front();
            if (!wait && entry.ticket && !m_queue.IsDone(entry.ticket))
                break;
            const Entry taken = std::move(entry);
            m_order.pop_front();
            if (Tell(taken) == AR_CANCELLED) {
                result = AR_CANCELLED;
                wait = true; // what was given is told, nothing more is written
            }
        }
        return result;
    }

private:
    struct Entry {
        std::shared_ptr<FolderTarget> target;
        const CEntryName* name = nullptr;
        CArcFile* file = nullptr; // none: a failure decided
        std::string path;
        CNewFileQueue::Ticket ticket; // given to the queue
        bool deferred = false;        // to be written in its turn
        int code = AR_OK;
        ArFailure failure;
    };

    // The target's own descriptor, made now when none was: false when none can be had (the
    // files are then written by the walk), or after waiting for older folders to be told.
    bool HasDisk(FolderTarget& at, const CDiskFolder& here) {
        if (at.disk || at.noDisk)
            return !at.noDisk;
        while (m_nLive > kMaxFolders && !m_order.empty())
            (void)Settle(true);
        auto disk = std::make_shared<CDiskFolder>();
        if (here.Duplicate(*disk) != AR_OK) {
            (void)m_root.TakeFailure();
            at.noDisk = true;
            return false;
        }
        at.disk = std::move(disk);
        return true;
    }

    int Tell(const Entry& entry) {
        FolderTarget& at = *entry.target;
        if (entry.file == nullptr) {
            TellFailure(m_root, at.shown, *entry.name, entry.failure, entry.code);
            return AR_OK;
        }
        int rc = AR_OK;
        if (entry.ticket) {
            CNewFileQueue::Outcome outcome = m_queue.Take(entry.ticket);
            at.queued.erase(at.queued.find(NameOf(*entry.name)));
            if (outcome.taken)
                rc = WriteOver(entry, outcome);
            else if (outcome.code != AR_OK)
                rc = m_root.Fail(outcome.code, ArStep::WriteTarget, entry.path.c_str(),
                                 outcome.error);
        } else if (at.names.count(NameOf(*entry.name)) != 0) {
            rc = m_root.Fail(AR_NAME_TAKEN, ArStep::WriteTarget,
                             DisplayPath(at.shown.c_str(), *entry.name).c_str(), 0);
        } else {
            rc = ExtractEntry(*entry.file, *at.disk, entry.path.c_str(), m_guard, m_reader);
        }
        if (rc == AR_OK)
            at.names.insert(NameOf(*entry.name));
        else if (rc != AR_CANCELLED)
            TellFailure(m_root, at.shown, *entry.name, m_root.TakeFailure(), rc);
        return rc;
    }

    // Something stood at the name of a file from the queue: it is replaced where it may be, as
    // ExtractEntry does, with the content read already.
    int WriteOver(const Entry& entry, const CNewFileQueue::Outcome& content) {
        FolderTarget& at = *entry.target;
        const char* name = entry.file->GetName();
        const char* path = entry.path.c_str();
        TargetFacts facts;
        if (const int rc = LookAtTarget(m_root, m_guard, *at.disk, name, path, facts); rc != AR_OK)
            return rc;
        if (facts.owner != nullptr)
            return m_root.Fail(AR_COPY_CONFLICT, ArStep::WriteTarget, path, 0);
        return WriteEntry(*entry.file, *at.disk, name, path, m_reader, m_guard, nullptr, &content);
    }

    CArcContainer& m_root;
    TargetGuard& m_guard;
    CArcReader& m_reader;
    std::size_t m_nLive = 0; // folder targets alive
    std::deque<Entry> m_order;
    CNewFileQueue m_queue; // last: it goes first, once every job has ended
};

// Extracts node's folders and files into here, whose path is shown; entries that cannot be
// written are told and skipped (in the pipe's order), and only a cancel ends the walk, with
// AR_CANCELLED. Only the current level's folder is held open by the walk: going down, the
// parent is closed, and going back up it is opened again, as the parent of the subfolder, only
// when it is still the folder it was (the queue writes through descriptors of its own).
int ExtractChildren(CArcBranch& node, CDiskFolder& here, const char* shown, ExtractPipe& pipe,
                    CArcReader& reader) {
    CArcContainer& root = node.Container();
    const std::shared_ptr<FolderTarget> target = pipe.Target(shown);
    auto lostFolder = [&] { return root.Fail(AR_NO_FOLDER, ArStep::OpenTarget, shown, ENOENT); };
    // One path buffer per level, on the heap: folder trees may be deep.
    auto path = std::make_unique<char[]>(DISK_PATH_MAX);
    bool lost = false; // here was moved away while a subfolder was written
    auto duplicate = [&](const CEntryName& name) -> int {
        if (target->names.count(NameOf(name)) == 0)
            return AR_OK;
        return root.Fail(AR_NAME_TAKEN, ArStep::WriteTarget, DisplayPath(shown, name).c_str(), 0);
    };
    for (const auto& folder : node.Folders()) {
        int rc = lost ? lostFolder() : EntryPath(root, folder->NameField(), shown, path.get());
        if (rc == AR_OK)
            rc = duplicate(folder->NameField());
        // No folder is made for entries whose contents cannot be read (they overlap).
        if (int readable = AR_OK;
            rc == AR_OK && reader.Get(readable) == nullptr && readable == AR_DAMAGED)
            rc = readable;
        CDiskFolder child;
        if (rc == AR_OK && (rc = child.OpenChild(here, folder->GetName())) != AR_OK)
            rc = root.Fail(rc, ArStep::MakeFolder, path.get());
        if (rc != AR_OK) {
            if (pipe.Failed(target, folder->NameField(), rc) == AR_CANCELLED)
                return AR_CANCELLED;
            continue;
        }
        target->names.insert(NameOf(folder->NameField()));
        here.Suspend();
        const int below = ExtractChildren(*folder, child, path.get(), pipe, reader);
        lost = here.Resume(child) != AR_OK;
        if (below == AR_CANCELLED)
            return below;
    }
    for (const auto& file : node.Files()) {
        int rc = lost ? lostFolder() : EntryPath(root, file->NameField(), shown, path.get());
        if (rc == AR_OK)
            rc = duplicate(file->NameField());
        if (rc == AR_OK)
            rc = pipe.Extract(target, here, *file, path.get());
        if (rc != AR_OK && rc != AR_CANCELLED)
            rc = pipe.Failed(target, file->NameField(), rc);
        if (rc == AR_CANCELLED)
            return rc;
    }
    return AR_OK;
}

// Opens the read stream of a node-wide extraction before it writes anything: AR_CHANGED when
// the archive file is no longer the version the tree describes; AR_OK otherwise (any other
// failure to open it, such as contents that overlap, is then each entry's own).
int RefuseChanged(CArcContainer& root, CArcReader& reader) {
    if (reader.Open() == AR_CHANGED)
        return AR_CHANGED;
    (void)root.TakeFailure(); // each entry meets any other failure on its own
    return AR_OK;
}

int ExtractAllInto(CArcBranch& node, CDiskFolder& target, const char* shown, CArcReader& reader) {
    CArcContainer& root = node.Container();
    if (const int rc = root.BeginProgress(ContentTotal(node, true)); rc != AR_OK)
        return rc;
    TargetGuard guard(*node.GetArchive());
    ExtractPipe pipe(root, guard, reader);
    const int rc = ExtractChildren(node, target, shown, pipe, reader);
    const int told = pipe.Settle(true);
    return rc != AR_OK ? rc : told;
}

// Checks out every file of node (and below it when recurse) into the one folder disk, at
// path folder; on a failure undoes what the walk had checked out before it, as the marks stand.
int CheckOutTree(CArcBranch& node, const CDiskFolder& disk, const char* folder, bool recurse,
                 TargetGuard& guard, CArcReader& reader) {
    if (recurse) {
        for (std::size_t k = 0; k < node.Folders().size(); ++k) {
            const int rc = CheckOutTree(*node.Folders()[k], disk, folder, recurse, guard, reader);
            if (rc != AR_OK) {
                for (std::size_t j = 0; j < k; ++j)
                    (void)node.Folders()[j]->UndoCheckOutAll(recurse);
                return rc;
            }
        }
    }
    for (std::size_t k = 0; k < node.Files().size(); ++k) {
        const int rc = CheckOutEntry(*node.Files()[k], disk, folder, guard, reader);
        if (rc != AR_OK) {
            if (recurse)
                for (const auto& sub : node.Folders())
                    (void)sub->UndoCheckOutAll(recurse);
            for (std::size_t j = 0; j < k; ++j)
                (void)node.Files()[j]->UndoCheckOut();
            return rc;
        }
    }
    return AR_OK;
}

// The state a check-in may change, to put back when its rewrite fails.
struct SavedEntry {
    CArcFile* file;
    std::int64_t size;
    bool checkedOut;
};

void CollectCheckIns(const CArcBranch& node, bool recurse, std::vector<SavedEntry>& out) {
    if (recurse)
        for (const auto& folder : node.Folders())
            CollectCheckIns(*folder, recurse, out);
    for (const auto& file : node.Files())
        if (file->IsCheckedOut())
            out.push_back({file.get(), file->GetSize(), file->IsCheckedOut()});
}

// A copy that can be checked in: present, a regular file (a link or a pipe put in its place is
// neither followed nor read), and within the format's length.
int CheckCopy(const CArcFile& file) {
    CArcContainer& root = file.Container();
    const char* path = file.GetCheckOutPath();
    const DiskKind kind = KindOf(path);
    if (kind == DiskKind::None)
        return root.Fail(AR_COPY_MISSING, ArStep::CheckIn, path);
    if (kind != DiskKind::File)
        return root.Fail(kind == DiskKind::Folder ? AR_COPY_MISSING : AR_NOT_REGULAR,
                         ArStep::CheckIn, path, kind == DiskKind::Folder ? EISDIR : 0);
    const std::int64_t size = FileSize(path);
    if (size < 0)
        return root.Fail(AR_COPY_MISSING, ArStep::CheckIn, path);
    if (size > root.Format().MaxLength())
        return root.Fail(AR_TOO_LARGE, ArStep::CheckIn, path, 0);
    return AR_OK;
}

// The size of the checked-out copy becomes the entry's, for the layout of the check-in.
int RefreshSize(CArcFile& file) {
    CArcContainer& root = file.Container();
    const char* path = file.GetCheckOutPath();
    const std::int64_t size = FileSize(path);
    if (size < 0)
        return root.Fail(AR_COPY_MISSING, ArStep::CheckIn, path);
    if (size > root.Format().MaxLength())
        return root.Fail(AR_TOO_LARGE, ArStep::CheckIn, path, 0);
    file.SetSize(size);
    return AR_OK;
}

// Checks in every saved entry in one rewrite, refusing first when a copy cannot be read: the
// change takes each copy's size, the finishing step writes each copy as its content, in the
// order of the new file, so that the writer goes one way.
int CheckInRewrite(CArcContainer& root, const std::vector<SavedEntry>& saved) {
    for (const SavedEntry& entry : saved) {
        const int rc = CheckCopy(*entry.file);
        if (rc != AR_OK)
            return rc;
    }
    RewriteSteps steps;
    steps.change = [&saved] {
        for (const SavedEntry& entry : saved)
            if (const int rc = RefreshSize(*entry.file); rc != AR_OK)
                return rc;
        return AR_OK;
    };
    steps.finish = [&saved](CArcVersionWriter& writer) {
        std::vector<CArcFile*> order;
        order.reserve(saved.size());
        for (const SavedEntry& entry : saved)
            order.push_back(entry.file);
        std::stable_sort(order.begin(), order.end(), [](const CArcFile* a, const CArcFile* b) {
            return a->GetOffset() < b->GetOffset();
        });
        for (CArcFile* file : order)
            if (const int rc = WriteCheckedOutCopy(writer, *file); rc != AR_OK)
                return rc;
        return AR_OK;
    };
    steps.undo = [&saved] {
        for (const SavedEntry& entry : saved) {
            entry.file->SetSize(entry.size);
            entry.file->SetCheckedOut(entry.checkedOut);
        }
    };
    return root.RewriteArchive(steps);
}

// The start of writing one entry into folder: its disk path in path, the folder open as disk,
// and the progress of its content begun.
int StartEntryWrite(CArcFile& file, const char* folder, char (&path)[DISK_PATH_MAX],
                    CDiskFolder& disk) {
    CArcContainer& root = file.Container();
    const int rc = EntryPath(root, file.NameField(), folder, path);
    if (rc != AR_OK)
        return rc;
    if (disk.Open(folder) != AR_OK)
        return root.Fail(AR_WRITE, ArStep::OpenTarget, folder);
    return root.BeginProgress(file.GetSize() > 0 ? file.GetSize() : 0);
}

} // namespace

// ---- File entries ----

int CArcFile::Extract(const char* folder) {
    CArcContainer& root = Container();
    CArcOperation op(root);
    char path[DISK_PATH_MAX];
    CDiskFolder disk;
    int rc = StartEntryWrite(*this, folder, path, disk);
    if (rc != AR_OK)
        return op.Done(rc);
    CArcReader reader(m_pRoot);
    return op.Done(ExtractEntry(*this, disk, path, TargetGuard(*m_pRoot), reader));
}

int CArcFile::ExtractTo(CRawFile& target) {
    CArcReader reader(m_pRoot);
    return ExtractTo(target, reader);
}

int CArcFile::ExtractTo(CRawFile& target, CArcReader& reader) {
    CArcContainer& root = Container();
    CArcOperation op(root);
    int rc = CheckRecord(*this);
    if (rc != AR_OK)
        return op.Done(rc);
    CArcContentReader* stream = reader.Get(rc);
    if (stream == nullptr || (rc = root.BeginProgress(m_nSize)) != AR_OK)
        return op.Done(rc);
    if ((rc = CopyOut(*this, *stream, target, "")) != AR_OK)
        return op.Done(rc);
    if ((rc = target.Flush()) != AR_OK)
        return op.Done(root.Fail(rc, ArStep::WriteTarget, ""));
    return op.Done(AR_OK);
}

int CArcFile::CheckOut(const char* folder) {
    CArcContainer& root = Container();
    CArcOperation op(root);
    char path[DISK_PATH_MAX];
    CDiskFolder disk;
    int rc = StartEntryWrite(*this, folder, path, disk);
    if (rc != AR_OK)
        return op.Done(rc);
    TargetGuard guard(*m_pRoot);
    CArcReader reader(m_pRoot);
    return op.Done(CheckOutEntry(*this, disk, folder, guard, reader));
}

int CArcFile::UndoCheckOut() {
    CArcOperation op(Container());
    if (m_bCheckedOut) {
        // A copy that is gone already, or cannot be deleted, changes nothing.
        (void)RemoveFile(GetCheckOutPath());
        m_bCheckedOut = false;
    }
    return op.Done(AR_OK);
}

int CArcFile::CheckIn() {
    CArcOperation op(Container());
    if (!m_bCheckedOut)
        return op.Done(AR_NOT_CHECKED_OUT);
    const std::vector<SavedEntry> saved{{this, m_nSize, m_bCheckedOut}};
    return op.Done(CheckInRewrite(Container(), saved));
}

// ---- Branches: the root and folders ----

int CArcBranch::ExtractAll(const char* folder) {
    CArcContainer& root = Container();
    CArcOperation op(root);
    CDiskFolder base;
    if (folder == nullptr || base.Open(folder) != AR_OK)
        return op.Done(root.Fail(AR_NO_FOLDER, ArStep::OpenTarget, folder));
    CArcReader reader(m_pRoot);
    const CArcFolder* self = AsFolder();
    if (self == nullptr) {
        // The root's entries land in the folder itself.
        if (const int rc = RefuseChanged(root, reader); rc != AR_OK)
            return op.Done(rc);
        return op.Done(ExtractAllInto(*this, base, folder, reader));
    }
    // A folder lands as a folder of its name there: one that exists already is used as it is;
    // a link or file of its name is refused.
    char path[DISK_PATH_MAX];
    int rc = EntryPath(root, self->NameField(), folder, path);
    if (rc != AR_OK || (rc = RefuseChanged(root, reader)) != AR_OK)
        return op.Done(rc);
    CDiskFolder target;
    if ((rc = target.OpenChild(base, self->GetName())) != AR_OK)
        return op.Done(root.Fail(rc, ArStep::MakeFolder, path));
    base.Close();
    return op.Done(ExtractAllInto(*this, target, path, reader));
}

int CArcBranch::CheckOutAll(const char* folder, bool recurse) {
    CArcContainer& root = Container();
    CArcOperation op(root);
    CDiskFolder disk;
    if (folder == nullptr || disk.Open(folder) != AR_OK)
        return op.Done(root.Fail(AR_NO_FOLDER, ArStep::OpenTarget, folder));
    if (const int rc = root.BeginProgress(ContentTotal(*this, recurse)); rc != AR_OK)
        return op.Done(rc);
    TargetGuard guard(*m_pRoot);
    CArcReader reader(m_pRoot);
    return op.Done(CheckOutTree(*this, disk, folder, recurse, guard, reader));
}

int CArcBranch::UndoCheckOutAll(bool recurse) {
    CArcOperation op(Container());
    if (recurse)
        for (const auto& folder : Folders())
            (void)folder->UndoCheckOutAll(recurse);
    for (const auto& file : Files())
        (void)file->UndoCheckOut();
    return op.Done(AR_OK);
}

int CArcBranch::CheckInAll(bool recurse) {
    CArcOperation op(Container());
    if (!IsCheckedOut())
        return op.Done(AR_NOT_CHECKED_OUT);
    std::vector<SavedEntry> saved;
    CollectCheckIns(*this, recurse, saved);
    return op.Done(CheckInRewrite(Container(), saved));
}

// ---- Entries chosen one by one ----

namespace {

// The file entry behind an item of root, or none.
CArcFile* FileOf(CArcRoot& root, CArcItem* item) {
    auto* file = dynamic_cast<CArcFile*>(item);
    return file != nullptr && file->GetRoot() == &root ? file : nullptr;
}

// Hands the failure recorded for one entry to the observer, shown at path; the walk goes on
// with none recorded.
void ReportEntry(CArcContainer& root, const std::string& shown, int code) {
    ArFailure failure = root.TakeFailure();
    if (failure.nCode == AR_OK)
        failure.strPath = shown;
    failure.nCode = code;
    if (CArcObserver* observer = root.GetObserver())
        observer->OnEntryFailed(shown.c_str(), failure);
}

} // namespace

int CheckOutEntries(CArcRoot& tree, const std::vector<ArcCopyTarget>& targets) {
    CArcContainer& root = tree.Container();
    CArcOperation op(root);
    std::int64_t total = 0;
    for (const ArcCopyTarget& target : targets)
        if (const CArcFile* file = FileOf(tree, target.file);
            file != nullptr && file->GetSize() > 0)
            total += file->GetSize();
    CArcReader reader(&tree);
    if (const int rc = RefuseChanged(root, reader); rc != AR_OK)
        return op.Done(rc);
    if (const int rc = root.BeginProgress(total); rc != AR_OK)
        return op.Done(rc);
    TargetGuard guard(tree);
    // Targets of one folder mostly come together: its folder stays open for them.
    CDiskFolder disk;
    const std::string* opened = nullptr;
    bool open = false;
    for (const ArcCopyTarget& target : targets) {
        CArcFile* file = FileOf(tree, target.file);
        if (file == nullptr) {
            ReportEntry(root, target.folder, root.Fail(AR_NOT_FOUND, ArStep::None, "", 0));
            continue;
        }
        if (opened == nullptr || *opened != target.folder) {
            disk.Close();
            open = disk.Open(target.folder.c_str()) == AR_OK;
            opened = &target.folder;
        }
        const int rc = open ? CheckOutEntry(*file, disk, target.folder.c_str(), guard, reader)
                            : root.Fail(AR_NO_FOLDER, ArStep::OpenTarget, target.folder.c_str());
        if (rc == AR_CANCELLED)
            return op.Done(rc);
        if (rc != AR_OK)
            ReportEntry(root, DisplayPath(target.folder.c_str(), file->NameField()), rc);
    }
    return op.Done(AR_OK);
}

int CheckInEntries(CArcRoot& tree, const std::vector<CArcItem*>& files) {
    CArcContainer& root = tree.Container();
    CArcOperation op(root);
    std::vector<SavedEntry> saved;
    std::unordered_map<const CArcFile*, bool> seen;
    for (CArcItem* item : files) {
        CArcFile* file = FileOf(tree, item);
        if (file == nullptr || !file->IsCheckedOut() || !seen.emplace(file, true).second)
            continue;
        if (const int rc = CheckCopy(*file); rc != AR_OK) {
            ReportEntry(root, file->GetCheckOutPath(), rc);
            continue;
        }
        saved.push_back({file, file->GetSize(), true});
    }
    if (saved.empty())
        return op.Done(AR_NOT_CHECKED_OUT);
    return op.Done(CheckInRewrite(root, saved));
}

ArcCopyState CopyStateOf(const CArcItem& item) {
    const auto* file = dynamic_cast<const CArcFile*>(&item);
    if (file == nullptr || !file->IsCheckedOut())
        return ArcCopyState::NotCheckedOut;
    FileStamp now;
    const DiskKind kind = KindOf(file->GetCheckOutPath());
    if (kind == DiskKind::None)
        return ArcCopyState::Missing;
    if (kind != DiskKind::File || !GetFileStamp(file->GetCheckOutPath(), now))
        return ArcCopyState::Edited;
    return now == file->GetCopyStamp() ? ArcCopyState::AsWritten : ArcCopyState::Edited;
}

FileStamp CopyStampOf(const CArcItem& item) {
    const auto* file = dynamic_cast<const CArcFile*>(&item);
    return file != nullptr ? file->GetCopyStamp() : FileStamp{};
}

int ResumeCheckOut(CArcItem& item, const char* path, const FileStamp& stamp) {
    auto* file = dynamic_cast<CArcFile*>(&item);
    if (file == nullptr || path == nullptr)
        return AR_NOT_FOUND;
    if (file->IsCheckedOut())
        return AR_CHECKED_OUT;
    file->MarkCheckedOut(path, stamp);
    return AR_OK;
}
