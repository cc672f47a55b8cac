// tessor mount and tessor umount: an archive served read-only through FUSE 3.
//
// The tree is the engine's, read when the archive is opened; a small index over it (folders by
// number, large folders by name) answers the kernel's path lookups. Every call that names a
// path first compares the archive file's stamp with the version served: when another program
// wrote a new version, it is read anew and served from then on, and what the kernel cached of
// the old one is dropped. Open files and folder listings keep the version they were opened on,
// with its readers (descriptors of that version's file), so that a reader never gets bytes of
// two versions. Each read request deciphers only the pieces it covers, with positioned reads,
// through a reader of its own; nothing is written anywhere. Large files bypass the kernel's page
// cache, and a reader that reads one of them in order has the next window of it deciphered on a
// helper thread while the kernel hands over the last one. Requests are taken from the kernel by a
// loop of the mount's own (CMountLoop), which spares a program that asks one thing after another
// a wakeup of the serving thread for each.
#define FUSE_USE_VERSION 312
#include "cli/Mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/Messages.h"
#include "crypto/Wipe.h"
#include "engine/ArcRange.h"

extern char** environ;

namespace {

// Readers one version opens at most: further concurrent reads wait for one.
constexpr std::size_t kMaxReaders = 8;
// Folders with more entries than this are looked up by a hash of the names.
constexpr std::size_t kIndexFrom = 32;
// The file system type the kernel shows: "fuse." and this.
constexpr char kSubtype[] = "tessor";
// Files of at least this size are read with direct requests, past the kernel's page cache:
// caching each page costs the reader more than deciphering it, and none of their plaintext
// stays in the kernel once read. Smaller files go through the cache, where mapping them with
// MAP_SHARED works.
constexpr std::int64_t kDirectFrom = 8 << 20;
// A reader that reads a direct file in order gets the two windows that follow its last read
// deciphered ahead, each as large as that read (at most what the kernel asks at once) and at
// least kWindowMin so that small reads are served from it. All windows together hold at most
// kAheadBudget bytes; kAheadThreads helpers fill them.
constexpr std::uint32_t kWindowMin = 256 << 10;
constexpr std::uint32_t kWindowMax = 1 << 20;
constexpr std::size_t kAheadBudget = 8 << 20;
constexpr int kAheadThreads = 2;

// One entry of a folder as served.
struct MountEntry {
    const char* name = nullptr; // the engine's name field, alive with the version's tree
    bool isDir = false;
    std::uint32_t dir = 0;          // a folder: its index in CMountVersion::m_dirs
    const CArcItem* file = nullptr; // a file
};

struct MountDir {
    std::vector<MountEntry> entries;
    std::unordered_map<std::string_view, std::uint32_t> byName; // only for large folders
    std::int64_t size = 0;
    std::int32_t time = 0;
    std::uint32_t subdirs = 0;
};

// What a path names in a version.
struct MountTarget {
    bool isDir = false;
    std::uint32_t dir = 0;
    const CArcItem* file = nullptr;
};

// One version of the archive file: its tree, the index over it and the read streams on it.
class CMountVersion {
public:
    explicit CMountVersion(ArcRootPtr root) : m_root(std::move(root)) {}
    CMountVersion(const CMountVersion&) = delete;
    CMountVersion& operator=(const CMountVersion&) = delete;

    // A version of nothing: the archive could not be read.
    CMountVersion() = default;

    CArcRoot* Root() const { return m_root.get(); }
    const FileStamp& Stamp() const { return m_stamp; }
    void SetStamp(const FileStamp& stamp) { m_stamp = stamp; }
    const MountDir& Dir(std::uint32_t index) const { return m_dirs[index]; }

    // Builds the index. Entries that extraction would refuse are left out, each added to
    // leftOut as its path (as shown) and why.
    void BuildIndex(std::int32_t rootTime, std::vector<std::string>& leftOut);
    // Opens the first reader, checked against the version the tree describes: AR_OK,
    // AR_CHANGED (the file is another version already) or AR_NO_STREAM.
    int OpenFirstReader();
    // What path ("/a/b") names; false when nothing.
    bool Resolve(const char* path, MountTarget& out) const;
    // Reads a range of a file's content; a negative error number or the bytes placed.
    // rc receives the engine's code of a read that failed.
    int Read(const CArcItem& file, std::int64_t offset, char* buffer, std::size_t size, int& rc);

private:
    ArcRootPtr m_root;
    FileStamp m_stamp;
    std::vector<MountDir> m_dirs;
    // Readers of this version's file (each its own descriptor of it), one per thread that
    // reads at a time, as the engine's readers are made to be used; kept once opened.
    std::unique_ptr<CArcContentReader> Acquire();
    void GiveBack(std::unique_ptr<CArcContentReader> reader);
    std::mutex m_poolLock;
    std::condition_variable m_poolFree;
    std::vector<std::unique_ptr<CArcContentReader>> m_idle;
    std::size_t m_nReaders = 0;
    bool m_bNoMore = false; // the path names another file now: no reader of this version opens
};

bool KeptName(const char* name) {
    return strnlen(name, ARC_NAME_LEN) < ARC_NAME_LEN && IsSafeEntryName(name);
}

std::string ShownPath(const std::string& folder, const char* name) {
    return (folder.empty() ? std::string() : folder + "/") +
           std::string(name, strnlen(name, ARC_NAME_LEN));
}

void CMountVersion::BuildIndex(std::int32_t rootTime, std::vector<std::string>& leftOut) {
    m_dirs.clear();
    m_dirs.emplace_back();
    m_dirs[0].time = rootTime;
    if (!m_root)
        return;
    struct Pending {
        CArcNode* node;
        std::uint32_t dir;
        std::string shown;
    };
    std::vector<Pending> pending{{m_root.get(), 0, std::string()}};
    std::set<std::string_view> seen;
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        CArcNode& node = *at.node;
        seen.clear();
        std::vector<MountEntry> entries;
        std::int64_t content = 0;
        std::uint32_t subdirs = 0;
        auto keep = [&](const char* name) {
            if (!KeptName(name)) {
                leftOut.push_back(Quoted(ShownPath(at.shown, name)) +
                                  ": its name is not one that extraction writes");
                return false;
            }
            if (!seen.insert(std::string_view(name)).second) {
                leftOut.push_back(Quoted(ShownPath(at.shown, name)) +
                                  ": an entry before it has that name");
                return false;
            }
            return true;
        };
        // The order of tessor list: the files, then the folders.
        for (std::int32_t i = 0; i < node.GetFileCount(); ++i) {
            const CArcItem* file = node.GetFile(static_cast<std::uint32_t>(i));
            content += file->GetSize();
            if (keep(file->GetName()))
                entries.push_back({file->GetName(), false, 0, file});
        }
        for (std::int32_t i = 0; i < node.GetFolderCount(); ++i) {
            CArcFolder* folder = node.GetFolder(static_cast<std::uint32_t>(i));
            content += folder->GetSize();
            if (!keep(folder->GetName()))
                continue;
            const auto index = static_cast<std::uint32_t>(m_dirs.size());
            m_dirs.emplace_back();
            m_dirs.back().size = folder->GetSize();
            m_dirs.back().time = folder->GetTime();
            entries.push_back({folder->GetName(), true, index, nullptr});
            pending.push_back({folder, index, ShownPath(at.shown, folder->GetName())});
            ++subdirs;
        }
        MountDir& dir = m_dirs[at.dir];
        if (at.dir == 0)
            dir.size = content; // the root records no size: it holds all content
        dir.subdirs = subdirs;
        dir.entries = std::move(entries);
        if (dir.entries.size() > kIndexFrom) {
            dir.byName.reserve(dir.entries.size());
            for (std::uint32_t i = 0; i < dir.entries.size(); ++i)
                dir.byName.emplace(dir.entries[i].name, i);
        }
    }
}

int CMountVersion::OpenFirstReader() {
    std::unique_ptr<CArcContentReader> reader;
    const int rc = m_root->Container().OpenContentReader(reader);
    if (rc != AR_OK)
        return rc;
    m_idle.push_back(std::move(reader));
    m_nReaders = 1;
    return AR_OK;
}

std::unique_ptr<CArcContentReader> CMountVersion::Acquire() {
    std::unique_lock<std::mutex> lock(m_poolLock);
    for (;;) {
        if (!m_idle.empty()) {
            std::unique_ptr<CArcContentReader> reader = std::move(m_idle.back());
            m_idle.pop_back();
            return reader;
        }
        if (!m_bNoMore && m_nReaders < kMaxReaders) {
            // The engine checks that the file is still this version; when it is not, the
            // readers opened before must do.
            std::unique_ptr<CArcContentReader> reader;
            if (m_root->Container().OpenContentReader(reader) == AR_OK) {
                ++m_nReaders;
                return reader;
            }
            m_bNoMore = true;
        }
        if (m_nReaders == 0)
            return nullptr;
        m_poolFree.wait(lock);
    }
}

void CMountVersion::GiveBack(std::unique_ptr<CArcContentReader> reader) {
    {
        std::lock_guard<std::mutex> lock(m_poolLock);
        m_idle.push_back(std::move(reader));
    }
    m_poolFree.notify_one();
}

bool CMountVersion::Resolve(const char* path, MountTarget& out) const {
    if (m_dirs.empty())
        return false;
    out = MountTarget{true, 0, nullptr};
    std::string_view rest(path);
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const std::size_t cut = std::min(rest.find('/'), rest.size());
        const std::string_view name = rest.substr(0, cut);
        rest.remove_prefix(cut);
        if (!out.isDir)
            return false;
        const MountDir& dir = m_dirs[out.dir];
        const MountEntry* found = nullptr;
        if (!dir.byName.empty()) {
            const auto it = dir.byName.find(name);
            if (it != dir.byName.end())
                found = &dir.entries[it->second];
        } else {
            for (const MountEntry& entry : dir.entries)
                if (name == entry.name) {
                    found = &entry;
                    break;
                }
        }
        if (found == nullptr)
            return false;
        out = MountTarget{found->isDir, found->dir, found->file};
    }
    return true;
}

int CMountVersion::Read(const CArcItem& file, std::int64_t offset, char* buffer, std::size_t size,
                        int& rc) {
    rc = AR_OK;
    if (offset >= file.GetSize() || size == 0)
        return 0;
    std::unique_ptr<CArcContentReader> reader = Acquire();
    if (!reader) {
        rc = AR_NO_STREAM;
        return -EIO;
    }
    std::uint32_t got = 0;
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
    // Every item of the engine's trees is a file entry of its own.
    rc = reader->ReadRange(static_cast<const CArcFile&>(file), offset, buffer, length, got);
    GiveBack(std::move(reader));
    return rc == AR_OK ? static_cast<int>(got) : -EIO;
}

class CMountAhead;

// Called by a request that may wait, before it does: another thread serves the requests that
// come meanwhile (see CMountLoop).
void LetAnotherServe();

// One window of a direct file's content deciphered ahead. The bytes are plaintext: wiped before
// they are freed, unless they are handed to the FUSE library as a read's reply.
struct MountWindow {
    char* bytes = nullptr; // std::malloc'ed, capacity bytes, counted in the helpers' budget
    std::size_t capacity = 0;
    std::int64_t offset = 0;
    std::uint32_t length = 0; // the bytes held, or those being deciphered while filling
    bool filling = false;     // a helper deciphers into bytes: no one else touches them
    bool valid = false;       // bytes hold the content's [offset, offset + length)

    bool Covers(std::int64_t from, std::uint32_t n) const {
        return (filling || valid) && offset <= from && from + n <= offset + length;
    }
};

// What an open direct file keeps between reads: where the last read ended, where the windows
// deciphered ahead end, and the windows, filled by helpers in turn.
struct MountAheadOf {
    explicit MountAheadOf(CMountAhead& ahead_) : ahead(ahead_) {}
    MountAheadOf(const MountAheadOf&) = delete;
    MountAheadOf& operator=(const MountAheadOf&) = delete;
    ~MountAheadOf() {
        for (MountWindow& window : windows)
            Drop(window);
    }
    // Frees a window's bytes (no helper fills it); the lock is held or the windows are no one
    // else's.
    void Drop(MountWindow& window);

    CMountAhead& ahead;
    std::mutex lock;
    std::condition_variable filled;
    MountWindow windows[2];
    std::int64_t next = -1;    // where the last read ended
    std::int64_t frontier = 0; // where the last window asked for ends
};

// The helpers that fill windows, and the budget of bytes that all windows hold.
class CMountAhead {
public:
    CMountAhead() = default;
    CMountAhead(const CMountAhead&) = delete;
    CMountAhead& operator=(const CMountAhead&) = delete;
    ~CMountAhead() { Stop(); }

    // Starts the helpers; without them (a thread cannot be had) nothing is read ahead.
    void Start();
    // Ends the helpers; windows still waiting to be filled are left empty.
    void Stop();
    // Counts n more bytes held: false (nothing counted) when that would pass the budget.
    bool Reserve(std::size_t n);
    void Release(std::size_t n) { m_nHeld.fetch_sub(n); }
    // Has window (of owner, filling set, with room for its length) filled from file's content
    // in version. False when no helper runs.
    bool Fill(std::shared_ptr<CMountVersion> version, const CArcItem& file,
              std::shared_ptr<MountAheadOf> owner, MountWindow& window);

private:
    struct Job {
        std::shared_ptr<CMountVersion> version;
        const CArcItem* file = nullptr;
        std::shared_ptr<MountAheadOf> owner;
        MountWindow* window = nullptr;
    };
    void Run();
    static void Done(const Job& job, std::uint32_t got, bool ok);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Job> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_bStop = false;
    std::atomic<std::size_t> m_nHeld{0};
};

void MountAheadOf::Drop(MountWindow& window) {
    if (window.bytes != nullptr) {
        SecureWipe(window.bytes, window.capacity);
        std::free(window.bytes);
        ahead.Release(window.capacity);
    }
    window.bytes = nullptr;
    window.capacity = 0;
    window.valid = false;
}

void CMountAhead::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = false;
    for (int i = 0; i < kAheadThreads; ++i) {
        try {
            m_threads.emplace_back([this] { Run(); });
        } catch (...) {
            break; // fewer helpers, or none: reads are served as they come
        }
    }
}

void CMountAhead::Stop() {
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
        left.swap(m_jobs);
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    for (const Job& job : left)
        Done(job, 0, false);
}

bool CMountAhead::Reserve(std::size_t n) {
    std::size_t held = m_nHeld.load();
    do {
        if (held + n > kAheadBudget)
            return false;
    } while (!m_nHeld.compare_exchange_weak(held, held + n));
    return true;
}

bool CMountAhead::Fill(std::shared_ptr<CMountVersion> version, const CArcItem& file,
                       std::shared_ptr<MountAheadOf> owner, MountWindow& window) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bStop || m_threads.empty())
            return false;
        m_jobs.push_back(Job{std::move(version), &file, std::move(owner), &window});
    }
    m_work.notify_one();
    return true;
}

void CMountAhead::Done(const Job& job, std::uint32_t got, bool ok) {
    {
        std::lock_guard<std::mutex> lock(job.owner->lock);
        job.window->filling = false;
        job.window->valid = ok;
        job.window->length = ok ? got : 0;
    }
    job.owner->filled.notify_all();
}

void CMountAhead::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_work.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
            if (m_bStop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Alone with the window while filling is set; its offset and length stay until then.
        MountWindow& window = *job.window;
        int rc = AR_OK;
        const int got =
            job.version->Read(*job.file, window.offset, window.bytes, window.length, rc);
        // A failure is not told here: the read that needs the bytes reads them itself, and
        // tells it.
        Done(job, got < 0 ? 0 : static_cast<std::uint32_t>(got),
             got >= 0 && static_cast<std::uint32_t>(got) == window.length);
    }
}

// An open file or folder: the version it was opened on and what it is there.
struct MountHandle {
    std::shared_ptr<CMountVersion> version;
    MountTarget target;
    std::string path;
    std::atomic<bool> told{false};       // a read failure was told already (reads run at once)
    std::shared_ptr<MountAheadOf> ahead; // a direct file's windows
};

class CMountFs {
public:
    CMountFs(ArcRootPtr root, std::string archive)
        : m_strArchive(std::move(archive)), m_strPath(root->GetPath()) {
        m_current = Load(std::move(root));
    }

    // False when the archive changed between its opening and the first stream on it.
    bool Ready() const { return m_current != nullptr; }

    // The handle of a file or folder being opened, nullptr when there is no memory for it. The
    // kernel gives it back when the file is closed (Release); those it never gives back (the
    // mount ended while a program had them open) go with the file system, and with them their
    // versions and keys.
    MountHandle* NewHandle(std::shared_ptr<CMountVersion> version, const MountTarget& target,
                           const char* path);
    void Release(MountHandle* handle);
    // The version the archive file at the path is now, read anew when it changed.
    std::shared_ptr<CMountVersion> Current();
    const std::string& Archive() const { return m_strArchive; }

    // Open files by path and version, to tell when a path is open on two versions at once.
    // True when path is open on another version than this.
    bool Opened(const std::string& path, const CMountVersion* version);
    void Closed(const std::string& path, const CMountVersion* version);

    void Tell(const std::string& sentence) { PrintError(sentence); }

    // Until stopFd becomes readable: watches the archive's folder, wakeFd (the read end of the
    // pipe given to SetWakeFd) and, about once a second, the archive's stamp; each new version read
    // (here or by a call of the kernel's) has the kernel's cached attributes and listings of the
    // paths it changed dropped, so that what the kernel keeps for a second (see OnInit) never
    // outlives the version it came from.
    void Watch(fuse* f, int stopFd, int wakeFd);
    // Where Current tells the watcher of a version it read (the write end of a pipe), or -1.
    void SetWakeFd(int fd) { m_nWakeFd.store(fd); }

private:
    // Drops the kernel's cache of every folder of old, and of every file of old that fresh
    // lacks or shows otherwise.
    static void Invalidate(fuse* f, const CMountVersion& old, const CMountVersion& fresh);

    // A version from a root just read; with its index built and its first stream open, or a
    // version of nothing when the file there is another one already (the caller reads anew).
    std::shared_ptr<CMountVersion> Load(ArcRootPtr root);

public:
    CMountAhead& Ahead() { return m_ahead; }

private:
    CMountAhead m_ahead; // first, so that it goes last: the windows count on it
    std::unordered_map<MountHandle*, std::unique_ptr<MountHandle>> m_handles; // guarded by m_lock
    std::string m_strArchive; // as the user gave it, for messages
    std::string m_strPath;    // the engine's resolved path
    std::mutex m_lock;        // guards m_current, m_lastGood, m_told, m_open
    std::mutex m_reloadLock;  // one reading anew at a time
    std::shared_ptr<CMountVersion> m_current;
    std::shared_ptr<CMountVersion> m_lastGood; // holds the key for reading anew
    std::set<std::string> m_told;
    std::map<std::string, std::vector<std::pair<const CMountVersion*, int>>> m_open;
    // Versions replaced, with what replaced them, whose paths the kernel may still cache.
    std::vector<std::pair<std::shared_ptr<CMountVersion>, std::shared_ptr<CMountVersion>>>
        m_replaced;
    std::atomic<int> m_nWakeFd{-1};
};

MountHandle* CMountFs::NewHandle(std::shared_ptr<CMountVersion> version, const MountTarget& target,
                                 const char* path) {
    try {
        auto handle = std::make_unique<MountHandle>();
        handle->version = std::move(version);
        handle->target = target;
        handle->path = path;
        MountHandle* made = handle.get();
        std::lock_guard<std::mutex> lock(m_lock);
        m_handles.emplace(made, std::move(handle));
        return made;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CMountFs::Release(MountHandle* handle) {
    std::unique_ptr<MountHandle> gone;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_handles.find(handle);
    if (it != m_handles.end()) {
        gone = std::move(it->second);
        m_handles.erase(it);
    }
}

std::shared_ptr<CMountVersion> CMountFs::Load(ArcRootPtr root) {
    FileStamp fileStamp;
    std::int32_t rootTime = 0;
    if (GetFileStamp(m_strPath.c_str(), fileStamp))
        rootTime = static_cast<std::int32_t>(fileStamp.mtimeNs / 1000000000);
    auto version = std::make_shared<CMountVersion>(std::move(root));
    version->SetStamp(version->Root()->GetStamp());
    if (version->OpenFirstReader() != AR_OK)
        return nullptr;
    std::vector<std::string> leftOut;
    version->BuildIndex(rootTime, leftOut);
    // Extraction refuses an archive whose contents overlap, since it would write them many
    // times; reading on demand writes nothing, so the files are served and the damage told.
    std::vector<std::string> sentences;
    sentences.reserve(leftOut.size() + 1);
    for (const std::string& what : leftOut)
        sentences.push_back("leaving out " + what + " (in " + Quoted(m_strArchive) + ")");
    if (const std::string& damage = version->Root()->Container().GetContentDamage();
        !damage.empty())
        sentences.push_back(Quoted(m_strArchive) + " is damaged: " + ShownText(damage) +
                            "; its files are shown as they stand");
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& sentence : sentences)
        if (m_told.insert(sentence).second)
            PrintError(sentence);
    m_lastGood = version;
    return version;
}

std::shared_ptr<CMountVersion> CMountFs::Current() {
    FileStamp now;
    if (!GetFileStamp(m_strPath.c_str(), now))
        now = FileStamp{};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_current && m_current->Stamp() == now)
            return m_current;
    }
    // Reading anew takes a while: other requests are served meanwhile.
    LetAnotherServe();
    std::lock_guard<std::mutex> reload(m_reloadLock);
    std::shared_ptr<CMountVersion> previous;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_current && m_current->Stamp() == now)
            return m_current;
        previous = m_lastGood;
    }
    std::shared_ptr<CMountVersion> fresh;
    ArFailure failure;
    // A writer may put yet another version at the path while this one is read.
    for (int attempt = 0; attempt < 3 && !fresh && previous; ++attempt) {
        ArcRootPtr root(ReopenArchive(*previous->Root(), false, &failure));
        if (!root)
            break;
        fresh = Load(std::move(root));
    }
    if (!fresh) {
        // Nothing is served until the file at the path changes again.
        const std::string reason = !previous ? "no key"
                                   : failure.nCode == AR_WRONG_PASSWORD
                                       ? "it is under another password now"
                                   : failure.nCode == AR_OK ? "it keeps changing"
                                                            : ReasonText(failure, failure.strPath);
        PrintError("cannot read " + Quoted(m_strArchive) + " again after it changed: " + reason +
                   "; the folder shows nothing until it "
                   "can be read");
        fresh = std::make_shared<CMountVersion>();
        std::vector<std::string> none;
        fresh->BuildIndex(0, none);
        fresh->SetStamp(now);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_current) {
        m_replaced.emplace_back(m_current, fresh);
        if (const int fd = m_nWakeFd.load(); fd >= 0)
            (void)!::write(fd, "", 1);
    }
    m_current = fresh;
    return fresh;
}

void CMountFs::Invalidate(fuse* f, const CMountVersion& old, const CMountVersion& fresh) {
    struct Pending {
        std::uint32_t dir;
        std::string path;
    };
    std::vector<Pending> pending{{0, "/"}};
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        // Not there (-ENOENT): the kernel holds nothing of the path.
        (void)fuse_invalidate_path(f, at.path.c_str());
        const std::string prefix = at.path.size() > 1 ? at.path + "/" : at.path;
        for (const MountEntry& entry : old.Dir(at.dir).entries) {
            std::string path = prefix + entry.name;
            if (entry.isDir) {
                pending.push_back({entry.dir, std::move(path)});
                continue;
            }
            MountTarget now;
            if (!fresh.Resolve(path.c_str(), now) || now.isDir ||
                now.file->GetSize() != entry.file->GetSize() ||
                now.file->GetTime() != entry.file->GetTime())
                (void)fuse_invalidate_path(f, path.c_str());
        }
    }
}

void CMountFs::Watch(fuse* f, int stopFd, int wakeFd) {
    const std::size_t cut = m_strPath.rfind('/');
    const std::string folder = cut == 0 ? "/" : m_strPath.substr(0, cut);
    // Without inotify (its limits reached) the stamp is still looked at every second.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(),
                                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                              IN_DELETE | IN_ATTRIB | IN_MODIFY) < 0) {
        ::close(watch);
    }
    for (;;) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {watch, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, 1000);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
            break;
        if (ready > 0 && (fds[2].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(wakeFd, drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            // Whatever changed in the folder, the archive's stamp below tells whether it did.
            alignas(inotify_event) char buffer[4096];
            while (::read(watch, buffer, sizeof buffer) > 0) {
            }
        }
        (void)Current();
        std::vector<std::pair<std::shared_ptr<CMountVersion>, std::shared_ptr<CMountVersion>>>
            replaced;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            replaced.swap(m_replaced);
        }
        for (const auto& [old, fresh] : replaced)
            Invalidate(f, *old, *fresh);
    }
    if (watch >= 0)
        ::close(watch);
}

bool CMountFs::Opened(const std::string& path, const CMountVersion* version) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto& list = m_open[path];
    bool other = false;
    bool counted = false;
    for (auto& [v, count] : list) {
        if (v != version)
            other = true;
        else {
            ++count;
            counted = true;
        }
    }
    if (!counted)
        list.emplace_back(version, 1);
    return other;
}

void CMountFs::Closed(const std::string& path, const CMountVersion* version) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_open.find(path);
    if (it == m_open.end())
        return;
    auto& list = it->second;
    for (auto v = list.begin(); v != list.end(); ++v)
        if (v->first == version && --v->second == 0) {
            list.erase(v);
            break;
        }
    if (list.empty())
        m_open.erase(it);
}

CMountFs& Fs() {
    return *static_cast<CMountFs*>(fuse_get_context()->private_data);
}

MountHandle& Handle(const fuse_file_info* fi) {
    return *reinterpret_cast<MountHandle*>(static_cast<std::uintptr_t>(fi->fh));
}

void FillDirStat(const MountDir& dir, struct stat& st) {
    st.st_mode = S_IFDIR | 0500;
    st.st_nlink = 2 + dir.subdirs;
    st.st_size = dir.size;
    st.st_mtime = st.st_ctime = st.st_atime = dir.time;
}

void FillFileStat(const CArcItem& file, struct stat& st) {
    st.st_mode = S_IFREG | 0400;
    st.st_nlink = 1;
    st.st_size = std::max<std::int64_t>(file.GetSize(), 0);
    st.st_blocks = (st.st_size + 511) / 512;
    st.st_mtime = st.st_ctime = st.st_atime = file.GetTime();
}

void FillStat(const CMountVersion& version, const MountTarget& target, struct stat& st) {
    std::memset(&st, 0, sizeof st);
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    // Programs size their reads by the block size: 1 MiB for a file's content (see kWindowMax),
    // a page for a folder's listing, since the C library reads listings in buffers of that size
    // (at least 32 KiB), each of which the kernel matches with one of its own per request.
    st.st_blksize = target.isDir ? 4096 : 1 << 20;
    if (target.isDir)
        FillDirStat(version.Dir(target.dir), st);
    else
        FillFileStat(*target.file, st);
}

void* OnInit(fuse_conn_info* conn, fuse_config* cfg) {
    // The kernel keeps names and attributes for a second; a new version of the archive has
    // them dropped at once (CMountFs::Watch). Absent names are asked for each time, so that a
    // file just added is seen.
    cfg->entry_timeout = 1;
    cfg->attr_timeout = 1;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->nullpath_ok = 1;
    cfg->use_ino = 0;
    // Cached pages are dropped at each open (no keep_cache), not on every read's check of the
    // times.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Every listing is asked for with attributes (see OnReaddir), not only its first part.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    return fuse_get_context()->private_data;
}

int OnGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi != nullptr && fi->fh != 0) {
        const MountHandle& handle = Handle(fi);
        FillStat(*handle.version, handle.target, *st);
        return 0;
    }
    if (path == nullptr)
        return -ENOENT;
    const std::shared_ptr<CMountVersion> version = Fs().Current();
    MountTarget target;
    if (!version->Resolve(path, target))
        return -ENOENT;
    FillStat(*version, target, *st);
    return 0;
}

int OnAccess(const char* path, int mask) {
    if ((mask & W_OK) != 0)
        return -EROFS;
    MountTarget target;
    return Fs().Current()->Resolve(path, target) ? 0 : -ENOENT;
}

int OnOpendir(const char* path, fuse_file_info* fi) {
    std::shared_ptr<CMountVersion> version = Fs().Current();
    MountTarget target;
    if (!version->Resolve(path, target))
        return -ENOENT;
    if (!target.isDir)
        return -ENOTDIR;
    MountHandle* handle = Fs().NewHandle(std::move(version), target, path);
    if (handle == nullptr)
        return -ENOMEM;
    // The kernel keeps the listing until a new version drops it.
    fi->cache_readdir = 1;
    fi->keep_cache = 1;
    fi->fh = reinterpret_cast<std::uintptr_t>(handle);
    return 0;
}

int OnReaddir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
              fuse_readdir_flags flags) {
    const MountHandle& handle = Handle(fi);
    const MountDir& dir = handle.version->Dir(handle.target.dir);
    // A listing gives the kernel the attributes of the folders in it, so that a walk goes into
    // each without a lookup of its own. Files' are left to a lookup when asked for: each entry
    // given with them costs the kernel an inode and the library a node, for every file of a
    // walk that never looks at them (find). A listing of a version that another has replaced
    // gives none: the kernel would keep them past the dropping of that version's names.
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0 && Fs().Current() == handle.version;
    // Offsets: 1 after ".", 2 after "..", 3 + i after entry i.
    const auto count = static_cast<off_t>(dir.entries.size());
    for (off_t at = offset; at < count + 2; ++at) {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        const char* name = nullptr;
        if (at < 2) {
            name = at == 0 ? "." : "..";
            st.st_mode = S_IFDIR;
        } else {
            const MountEntry& entry = dir.entries[static_cast<std::size_t>(at - 2)];
            name = entry.name;
            if (plus && entry.isDir)
                FillStat(*handle.version, MountTarget{entry.isDir, entry.dir, entry.file}, st);
            else
                st.st_mode = entry.isDir ? S_IFDIR : S_IFREG;
        }
        const auto fill = plus && at >= 2 && dir.entries[static_cast<std::size_t>(at - 2)].isDir
                              ? FUSE_FILL_DIR_PLUS
                              : static_cast<fuse_fill_dir_flags>(0);
        if (filler(buf, name, &st, at + 1, fill) != 0)
            break;
    }
    return 0;
}

int OnReleasedir(const char*, fuse_file_info* fi) {
    Fs().Release(&Handle(fi));
    fi->fh = 0;
    return 0;
}

int OnOpen(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & (O_TRUNC | O_CREAT)) != 0)
        return -EROFS;
    CMountFs& fs = Fs();
    std::shared_ptr<CMountVersion> version = fs.Current();
    MountTarget target;
    if (!version->Resolve(path, target))
        return -ENOENT;
    if (target.isDir)
        return -EISDIR;
    MountHandle* handle = fs.NewHandle(std::move(version), target, path);
    if (handle == nullptr)
        return -ENOMEM;
    // The kernel's page cache belongs to the path, not to the open file: while the path is
    // open on another version as well, this file's reads bypass it, so that neither version's
    // pages reach a reader of the other. Otherwise the pages cached are dropped at this open.
    const bool other = fs.Opened(handle->path, handle->version.get());
    const bool large = target.file->GetSize() >= kDirectFrom;
    fi->direct_io = other || large ? 1 : 0;
    fi->keep_cache = 0;
    if (large)
        handle->ahead = std::make_shared<MountAheadOf>(fs.Ahead());
    fi->noflush = 1;
    fi->fh = reinterpret_cast<std::uintptr_t>(handle);
    return 0;
}

// Has window filled ahead with the length bytes at the frontier of a direct file's windows (as
// far as the file goes), when the budget leaves room, and moves the frontier past them; the
// lock is held and no helper fills window.
void ReadAhead(const MountHandle& handle, MountWindow& window, std::uint32_t length) {
    MountAheadOf& of = *handle.ahead;
    const std::int64_t offset = of.frontier;
    const std::int64_t size = handle.target.file->GetSize();
    window.valid = false;
    if (offset >= size)
        return;
    length = static_cast<std::uint32_t>(std::min<std::int64_t>(length, size - offset));
    if (window.capacity < length) {
        of.Drop(window);
        if (!of.ahead.Reserve(length))
            return;
        window.bytes = static_cast<char*>(std::malloc(length));
        if (window.bytes == nullptr) {
            of.ahead.Release(length);
            return;
        }
        window.capacity = length;
    }
    window.offset = offset;
    window.length = length;
    window.filling = true;
    if (!of.ahead.Fill(handle.version, *handle.target.file, handle.ahead, window)) {
        window.filling = false;
        return;
    }
    of.frontier = offset + length;
}

// The bytes of a read of n bytes at offset that a window of a direct file holds, in bytes
// (std::malloc'ed, for the FUSE library to free); false when none holds them. A reader that
// reads in order has the windows go on ahead of it.
bool FromWindow(const MountHandle& handle, std::int64_t offset, std::uint32_t n, char*& bytes) {
    MountAheadOf& of = *handle.ahead;
    std::unique_lock<std::mutex> lock(of.lock);
    const bool inOrder = offset == of.next;
    of.next = offset + n;
    const std::uint32_t ahead = std::clamp(n, kWindowMin, kWindowMax);
    MountWindow* hit = nullptr;
    for (MountWindow& window : of.windows)
        if (window.Covers(offset, n))
            hit = &window;
    if (hit != nullptr && hit->filling) {
        LetAnotherServe();
        of.filled.wait(lock, [&] { return !hit->filling; });
    }
    if (hit == nullptr || !hit->valid || !hit->Covers(offset, n)) {
        // Read where it asks; from the second read in order on, windows go ahead of it.
        if (inOrder && n <= kWindowMax) {
            of.frontier = offset + n;
            for (MountWindow& window : of.windows)
                if (!window.filling)
                    ReadAhead(handle, window, ahead);
        }
        return false;
    }
    MountWindow& window = *hit;
    const std::int64_t end = window.offset + window.length;
    if (offset == window.offset && n == window.length) {
        // The whole window is the reply: its bytes go to the library as they are.
        bytes = window.bytes;
        of.ahead.Release(window.capacity);
        window.bytes = nullptr;
        window.capacity = 0;
        window.valid = false;
    } else {
        bytes = static_cast<char*>(std::malloc(n));
        if (bytes == nullptr)
            return false;
        std::memcpy(bytes, window.bytes + (offset - window.offset), n);
    }
    // A window read to its end makes room for the next one.
    if (offset + n == end)
        ReadAhead(handle, window, ahead);
    return true;
}

int OnReadBuf(const char*, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* fi) {
    MountHandle& handle = Handle(fi);
    const std::int64_t fileSize = handle.target.file->GetSize();
    const auto n = static_cast<std::uint32_t>(
        offset < 0 || offset >= fileSize
            ? 0
            : std::min<std::int64_t>(
                  {static_cast<std::int64_t>(size), fileSize - offset, std::int64_t{1} << 30}));
    auto* reply = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (reply == nullptr)
        return -ENOMEM;
    *reply = FUSE_BUFVEC_INIT(0);
    int rc = AR_OK;
    int got = 0;
    char* bytes = nullptr;
    if (n > 0 && handle.ahead && FromWindow(handle, offset, n, bytes)) {
        got = static_cast<int>(n);
    } else if (n > 0) {
        bytes = static_cast<char*>(std::malloc(n));
        LetAnotherServe();
        got = bytes == nullptr ? -ENOMEM
                               : handle.version->Read(*handle.target.file, offset, bytes, n, rc);
    }
    if (got < 0) {
        if (bytes != nullptr) {
            SecureWipe(bytes, n);
            std::free(bytes);
        }
        std::free(reply);
    } else {
        reply->buf[0].mem = bytes;
        reply->buf[0].size = static_cast<std::size_t>(got);
        *out = reply;
    }
    if (got < 0 && got != -ENOMEM && !handle.told.exchange(true)) {
        // Told once for each open file; every read of it that fails gives EIO.
        const std::string path = Quoted(handle.path.substr(1));
        Fs().Tell(rc == AR_DAMAGED ? "the content of " + path + " in " + Quoted(Fs().Archive()) +
                                         " is damaged: reading it fails"
                                   : "cannot read " + path + " of " + Quoted(Fs().Archive()) +
                                         ": the archive file ends early or cannot be read");
    }
    return got < 0 ? got : 0;
}

int OnRelease(const char*, fuse_file_info* fi) {
    MountHandle* handle = &Handle(fi);
    CMountFs& fs = Fs();
    fs.Closed(handle->path, handle->version.get());
    fs.Release(handle);
    fi->fh = 0;
    return 0;
}

int OnStatfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_namemax = ARC_NAME_LEN - 1;
    st->f_flag = ST_RDONLY | ST_NOSUID | ST_NODEV;
    return 0;
}

// Every call that would change something.
int Refuse0(const char*) {
    return -EROFS;
}
int RefuseMode(const char*, mode_t) {
    return -EROFS;
}
int RefusePair(const char*, const char*) {
    return -EROFS;
}

fuse_operations MountOperations() {
    fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = OnInit;
    ops.getattr = OnGetattr;
    ops.access = OnAccess;
    ops.opendir = OnOpendir;
    ops.readdir = OnReaddir;
    ops.releasedir = OnReleasedir;
    ops.open = OnOpen;
    ops.read_buf = OnReadBuf;
    ops.release = OnRelease;
    ops.statfs = OnStatfs;
    ops.mkdir = RefuseMode;
    ops.unlink = Refuse0;
    ops.rmdir = Refuse0;
    ops.symlink = RefusePair;
    ops.link = RefusePair;
    ops.rename = [](const char*, const char*, unsigned) { return -EROFS; };
    ops.chmod = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
    ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; };
    ops.truncate = [](const char*, off_t, fuse_file_info*) { return -EROFS; };
    ops.write = [](const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; };
    ops.create = [](const char*, mode_t, fuse_file_info*) { return -EROFS; };
    ops.mknod = [](const char*, mode_t, dev_t) { return -EROFS; };
    ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return -EROFS; };
    ops.setxattr = [](const char*, const char*, const char*, size_t, int) { return -EROFS; };
    ops.removexattr = [](const char*, const char*) { return -EROFS; };
    ops.fallocate = [](const char*, int, off_t, off_t, fuse_file_info*) { return -EROFS; };
    return ops;
}

// The stop signals go back to their default, so that the FUSE library's handlers, which end
// the serving loop, take them; one that was ignored when the tool started stays ignored.
void HandSignalsToFuse() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0)
            continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction def;
        std::memset(&def, 0, sizeof def);
        def.sa_handler = SIG_DFL;
        sigemptyset(&def.sa_mask);
        (void)sigaction(sig, &def, nullptr);
    }
}

// Serves the kernel's requests on threads of its own, one at a time taking them from the
// device: the leader. A round trip costs two wakeups, the serving thread's and the asking
// program's, and a program that asks one thing after another (a walk of the tree) waits for
// both each time. So the leader serves what it takes itself and, after answering, keeps asking
// for the next request a while before it sleeps: the next one is taken as it comes, with no
// thread to wake. Before a request that may wait (a read, reading a new version), it hands the
// device to another thread (LetAnotherServe), so that requests are served side by side; the
// others sleep until their turn, off the device, which then wakes no thread when a request
// comes to a leader that is asking.
class CMountLoop {
public:
    explicit CMountLoop(fuse_session* session) : m_session(session) {}
    CMountLoop(const CMountLoop&) = delete;
    CMountLoop& operator=(const CMountLoop&) = delete;

    // Serves until the session ends (unmounted, or a stop signal, which the calling thread
    // takes: every other thread of the process blocks them, see BlockStopSignals); 0, or a
    // negative error number when the device could not be read.
    int Run();

    // The serving thread that leads stops leading: another one takes the next request.
    static void Handoff();

private:
    void Serve();
    // The next request into buf, as the leader: its size, 0 at the end, a negative error number.
    int Take(fuse_buf& buf, std::chrono::steady_clock::time_point askUntil);
    void Stop();

    fuse_session* m_session;
    int m_nStopFd = -1; // readable once the serving ends
    std::mutex m_lock;  // guards m_bLed, m_bStop
    std::condition_variable m_turn;
    bool m_bLed = false; // a thread leads
    bool m_bStop = false;
    std::atomic<int> m_nError{0};
    // The loop whose leader the thread is, while it serves a request it took.
    static thread_local CMountLoop* t_pLeading;
};

thread_local CMountLoop* CMountLoop::t_pLeading = nullptr;

// Threads that serve requests at once (a read may wait for a reader or a window).
constexpr int kServeThreads = 10;
// How long a leader asks for the next request after answering one before it sleeps.
constexpr std::chrono::microseconds kAskFor{500};

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the stop signals in the calling thread and so in every thread it starts after.
void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals)
        sigaddset(&set, sig);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void LetAnotherServe() {
    CMountLoop::Handoff();
}

void CMountLoop::Handoff() {
    CMountLoop* loop = t_pLeading;
    if (loop == nullptr)
        return;
    t_pLeading = nullptr;
    {
        std::lock_guard<std::mutex> lock(loop->m_lock);
        loop->m_bLed = false;
    }
    loop->m_turn.notify_one();
}

void CMountLoop::Stop() {
    fuse_session_exit(m_session);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_turn.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(m_nStopFd, &one, sizeof one);
}

int CMountLoop::Run() {
    const int fd = fuse_session_fd(m_session);
    const int flags = ::fcntl(fd, F_GETFL);
    m_nStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || m_nStopFd < 0) {
        const int error = errno;
        if (m_nStopFd >= 0)
            ::close(m_nStopFd);
        return -error;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kServeThreads; ++i) {
        try {
            threads.emplace_back([this] { Serve(); });
        } catch (...) {
            break; // fewer threads serve
        }
    }
    if (!threads.empty()) {
        // Waits for the end with the stop signals let through, so that their handlers end it.
        sigset_t open;
        (void)pthread_sigmask(SIG_BLOCK, nullptr, &open);
        for (const int sig : kStopSignals)
            sigdelset(&open, sig);
        while (!fuse_session_exited(m_session)) {
            pollfd stop = {m_nStopFd, POLLIN, 0};
            if (::ppoll(&stop, 1, nullptr, &open) > 0)
                break;
        }
    } else {
        m_nError.store(-EAGAIN);
    }
    Stop();
    for (std::thread& thread : threads)
        thread.join();
    ::close(m_nStopFd);
    return m_nError.load();
}

int CMountLoop::Take(fuse_buf& buf, std::chrono::steady_clock::time_point askUntil) {
    for (;;) {
        if (fuse_session_exited(m_session))
            return 0;
        const int got = fuse_session_receive_buf(m_session, &buf);
        if (got != -EAGAIN && got != -EINTR)
            return got;
        if (got == -EINTR)
            continue;
        if (std::chrono::steady_clock::now() < askUntil) {
            // Lets a program that shares this processor run (the one that asks, perhaps).
            sched_yield();
            continue;
        }
        pollfd fds[2] = {{fuse_session_fd(m_session), POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) != 0)
            return 0;
    }
}

void CMountLoop::Serve() {
    fuse_buf buf;
    std::memset(&buf, 0, sizeof buf);
    bool leading = false;
    auto askUntil = std::chrono::steady_clock::now();
    for (;;) {
        if (!leading) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_turn.wait(lock, [this] { return m_bStop || !m_bLed; });
            if (m_bStop)
                break;
            m_bLed = true;
            leading = true;
            askUntil = std::chrono::steady_clock::now();
        }
        const int got = Take(buf, askUntil);
        if (got <= 0) {
            if (got < 0)
                m_nError.store(got);
            break;
        }
        t_pLeading = this;
        fuse_session_process_buf(m_session, &buf);
        // Still the leader, unless the request handed the device on.
        leading = t_pLeading != nullptr;
        t_pLeading = nullptr;
        askUntil = std::chrono::steady_clock::now() + kAskFor;
    }
    Stop();
    std::free(buf.mem);
}

// Owns the FUSE instance from fuse_new to fuse_destroy.
struct FuseCloser {
    void operator()(fuse* f) const {
        if (f != nullptr)
            fuse_destroy(f);
    }
};

// A mount point's text in /proc/self/mountinfo, "\ooo" escapes undone.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The file system type mounted at path ("fuse.tessor"), empty when none is.
std::string MountedType(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::string type;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - type source super
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start <= line.size()) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        if (fields.size() < 7 || Unescaped(fields[4]) != path)
            continue;
        const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
        if (dash != fields.end() && dash + 1 != fields.end())
            type = *(dash + 1); // the last mount at a path is the one seen there
    }
    return type;
}

} // namespace

int RunMount(const MountOptions& options) {
    std::string mountpoint;
    struct stat st;
    if (!MakeAbsolute(options.mountpoint, mountpoint) || ::stat(mountpoint.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        PrintError("cannot mount on " + Quoted(options.mountpoint) + ": no such folder");
        return CLI_EXIT_FAILURE;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        PrintError(std::string("cannot mount: /dev/fuse cannot be opened (") +
                   std::strerror(errno) + "); FUSE is needed");
        return CLI_EXIT_FAILURE;
    }
    // Deciphered contents and the key live in this process's memory only: no core dump of it
    // is written, and no other process of the user may read its memory.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    int exitCode = CLI_EXIT_OK;
    CliRootPtr opened = OpenForCommand(options, exitCode);
    if (!opened)
        return exitCode;
    // The mount never changes the archive: the root goes to an owner that only closes it.
    ArcRootPtr root(opened.release());
    auto fs = std::make_unique<CMountFs>(std::move(root), options.archive);
    if (!fs->Ready()) {
        PrintError("cannot mount " + Quoted(options.archive) +
                   ": another program changed it while it was read; try again");
        return CLI_EXIT_FAILURE;
    }

    std::vector<std::string> texts = {"tessor", "-o",
                                      "ro,default_permissions,noatime,nosuid,nodev,subtype=" +
                                          std::string(kSubtype)};
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const std::string& text : texts)
        (void)fuse_opt_add_arg(&args, text.c_str());
    // The archive's path names the mount in mount(8)'s listing.
    std::string fsname = "fsname=";
    {
        char* escaped = nullptr;
        if (fuse_opt_add_opt_escaped(&escaped, fs->Archive().c_str()) == 0 && escaped != nullptr)
            fsname += escaped;
        std::free(escaped);
    }
    (void)fuse_opt_add_arg(&args, "-o");
    (void)fuse_opt_add_arg(&args, fsname.c_str());
    const fuse_operations ops = MountOperations();
    std::unique_ptr<fuse, FuseCloser> f(fuse_new(&args, &ops, sizeof ops, fs.get()));
    fuse_opt_free_args(&args);
    if (!f) {
        PrintError("cannot mount " + Quoted(options.archive) + ": the FUSE library refused");
        return CLI_EXIT_FAILURE;
    }
    if (fuse_mount(f.get(), mountpoint.c_str()) != 0) {
        PrintError("cannot mount " + Quoted(options.archive) + " on " + Quoted(options.mountpoint) +
                   " (see the line above)");
        return CLI_EXIT_FAILURE;
    }
    if (options.background) {
        PrintError(Quoted(options.archive) + " is mounted read-only on " + Quoted(mountpoint) +
                   "; end it with: tessor umount " + mountpoint);
        if (fuse_daemonize(0) != 0) {
            fuse_unmount(f.get());
            return CLI_EXIT_FAILURE;
        }
    } else {
        PrintError(Quoted(options.archive) + " is mounted read-only on " + Quoted(mountpoint) +
                   "; end it with Ctrl-C, or from elsewhere: tessor umount " + mountpoint);
    }
    // The FUSE library allocates a buffer for each read request and frees it after the reply;
    // at sizes of 128 KiB and more the allocator would map and unmap fresh pages each time.
    (void)mallopt(M_MMAP_THRESHOLD, 8 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // One arena for all threads: the serving threads take turns at reads (CMountLoop), and with
    // an arena each, each would keep freed buffers up to that threshold.
    (void)mallopt(M_ARENA_MAX, 1);
    fuse_session* session = fuse_get_session(f.get());
    HandSignalsToFuse();
    (void)fuse_set_signal_handlers(session);
    // Only this thread takes the stop signals, while it waits for the end (CMountLoop::Run).
    BlockStopSignals();
    int stop[2] = {-1, -1};
    int wake[2] = {-1, -1};
    std::thread watcher;
    if (::pipe2(stop, O_CLOEXEC) == 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        fs->SetWakeFd(wake[1]);
        watcher = std::thread([&fs, &f, &stop, &wake] { fs->Watch(f.get(), stop[0], wake[0]); });
    }
    // After fuse_daemonize: threads do not outlive its fork.
    fs->Ahead().Start();
    const int rc = CMountLoop(session).Run();
    fs->Ahead().Stop();
    if (watcher.joinable()) {
        (void)!::write(stop[1], "", 1);
        watcher.join();
    }
    fs->SetWakeFd(-1);
    for (const int fd : {stop[0], stop[1], wake[0], wake[1]})
        if (fd >= 0)
            ::close(fd);
    fuse_remove_signal_handlers(session);
    fuse_unmount(f.get());
    f.reset();
    // The versions go, and with them every key and stream.
    fs.reset();
    if (rc < 0) {
        PrintError("serving " + Quoted(options.archive) + " ended: " + std::strerror(-rc));
        return CLI_EXIT_FAILURE;
    }
    return CLI_EXIT_OK;
}

int RunUmount(const std::string& given) {
    std::string mountpoint;
    if (!MakeAbsolute(given, mountpoint)) {
        PrintError("cannot unmount " + Quoted(given) + ": no such folder");
        return CLI_EXIT_FAILURE;
    }
    const std::string type = MountedType(mountpoint);
    if (type != std::string("fuse.") + kSubtype) {
        PrintError("cannot unmount " + Quoted(given) + ": " +
                   (type.empty() ? "nothing is mounted there" : "it is no tessor mount"));
        return CLI_EXIT_FAILURE;
    }
    const char* argv[] = {"fusermount3", "-u", "--", mountpoint.c_str(), nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (spawned != 0) {
        PrintError("cannot unmount " + Quoted(given) + ": fusermount3 cannot be run (" +
                   std::strerror(spawned) + ")");
        return CLI_EXIT_FAILURE;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        PrintError("cannot unmount " + Quoted(given) + " (see the line above)");
        return CLI_EXIT_FAILURE;
    }
    return CLI_EXIT_OK;
}
