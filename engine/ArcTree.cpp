// The archive tree: branches (root and folders) and file entries, their lookups, edits, copies
// and closing.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/ArcContainer.h"
#include "engine/ArcTree.h"

namespace {

template <class List> auto* FindByName(const List& list, const char* name) {
    using Entry = typename List::value_type::pointer;
    if (name == nullptr)
        return static_cast<Entry>(nullptr);
    for (const auto& entry : list)
        if (std::strcmp(entry->GetName(), name) == 0)
            return entry.get();
    return static_cast<Entry>(nullptr);
}

template <class List> auto* AtIndex(const List& list, std::uint32_t index) {
    return index < list.size() ? list[index].get()
                               : static_cast<typename List::value_type::pointer>(nullptr);
}

} // namespace

namespace {

// File entries in blocks of many: a slot freed is kept for the next entry. One pool serves
// every tree of the process (trees are built on several threads at once); each thread takes
// slots from it in batches and keeps the ones it frees, up to a bound, so that building or
// freeing a tree of many entries takes the pool's lock once a batch, not once an entry. What a
// thread holds goes back to the pool when the thread ends. The blocks stay for later trees
// once taken; under AddressSanitizer each entry is allocated on its own, so that the sanitizer
// sees every entry's lifetime.
class CEntryPool {
public:
    struct Slot {
        Slot* next;
    };
    // What one thread holds: slots freed or taken in a batch, and a run of a block not handed
    // out yet. Trivially destructible, so that it stays usable while the thread ends.
    struct Cache {
        Slot* free = nullptr;
        std::size_t count = 0;
        std::uint8_t* run = nullptr;
        std::uint8_t* runEnd = nullptr;
        bool gone = false; // the thread is ending: go to the pool itself
    };

    // Slots of size bytes, each at a multiple of align (a power of two) from its block's
    // start; the blocks come aligned for any type.
    CEntryPool(std::size_t size, std::size_t align)
        : m_nSlot(RoundUp(std::max(size, sizeof(Slot)), std::max(align, alignof(Slot)))) {}

    void* Get(Cache& cache) {
        if (void* p = TakeCached(cache))
            return p;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A batch of freed slots when the pool has them, else a run of the current block; a
        // single slot for a thread that is ending.
        const std::size_t want = cache.gone ? 1 : kBatch;
        if (m_pFree == nullptr)
            NewRun(want, cache.run, cache.runEnd);
        else
            for (std::size_t i = 0; i < want && m_pFree != nullptr; ++i)
                Push(cache, Pop());
        return TakeCached(cache);
    }

    void Put(Cache& cache, void* p) {
        auto* slot = static_cast<Slot*>(p);
        if (!cache.gone && cache.count < kKeep) {
            Push(cache, slot);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Give(slot);
        // Half of what the thread keeps goes back, so that a thread that only frees does not
        // hold the slots that others need.
        while (!cache.gone && cache.count > kKeep / 2)
            Give(static_cast<Slot*>(TakeCached(cache)));
    }

    // Everything cache holds back to the pool; later calls with it use the pool itself.
    void Return(Cache& cache) {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (void* p = TakeCached(cache))
            Give(static_cast<Slot*>(p));
        cache.gone = true;
    }

private:
    static std::size_t RoundUp(std::size_t n, std::size_t align) {
        return (n + align - 1) & ~(align - 1);
    }
    void* TakeCached(Cache& cache) const {
        if (cache.free != nullptr) {
            Slot* slot = cache.free;
            cache.free = slot->next;
            --cache.count;
            return slot;
        }
        if (cache.run == cache.runEnd)
            return nullptr;
        void* p = cache.run;
        cache.run += m_nSlot;
        return p;
    }
    // Under the lock: the pool's first free slot (there is one), and a slot given to it.
    Slot* Pop() {
        Slot* slot = m_pFree;
        m_pFree = slot->next;
        return slot;
    }
    void Give(Slot* slot) {
        slot->next = m_pFree;
        m_pFree = slot;
    }
    static void Push(Cache& cache, Slot* slot) {
        slot->next = cache.free;
        cache.free = slot;
        ++cache.count;
    }
    // Under the lock: up to count slots in a row from the current block (a new one when it is
    // used up).
    void NewRun(std::size_t count, std::uint8_t*& run, std::uint8_t*& runEnd) {
        if (m_nUsed == kSlots || m_blocks.empty()) {
            // Entries are built in their slots: the block needs no zeros first.
            m_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kSlots * m_nSlot));
            m_nUsed = 0;
        }
        const std::size_t n = std::min(count, kSlots - m_nUsed);
        run = m_blocks.back().get() + m_nSlot * m_nUsed;
        runEnd = run + m_nSlot * n;
        m_nUsed += n;
    }

    static constexpr std::size_t kSlots = 1024;
    // Slots a thread takes at once, and keeps at most of those it frees.
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kKeep = 1024;
    const std::size_t m_nSlot;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
    std::size_t m_nUsed = 0;
    Slot* m_pFree = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

CEntryPool& FilePool() {
    // Never destroyed: entries of trees that outlive static destruction still come back.
    static CEntryPool* pool = new CEntryPool(sizeof(CArcFile), alignof(CArcFile));
    return *pool;
}

// This thread's slots of the file pool, given back when the thread ends.
thread_local CEntryPool::Cache t_fileCache;

struct CFileCacheReturn {
    ~CFileCacheReturn() { FilePool().Return(t_fileCache); }
};

// The cache of this thread, which may be about to hold slots: the thread then gives them back
// when it ends (the return is registered on first use; once it ran, the cache is gone and the
// pool serves the thread itself).
CEntryPool::Cache& FileCache() {
    CEntryPool::Cache& cache = t_fileCache;
    if (cache.count == 0 && !cache.gone) {
        thread_local CFileCacheReturn returnAtExit;
        (void)returnAtExit;
    }
    return cache;
}

} // namespace

void* CArcFile::operator new(std::size_t size) {
    if (!kPooled || size != sizeof(CArcFile))
        return ::operator new(size);
    return FilePool().Get(FileCache());
}

void CArcFile::operator delete(void* p, std::size_t size) noexcept {
    if (p == nullptr)
        return;
    if (!kPooled || size != sizeof(CArcFile))
        ::operator delete(p);
    else
        FilePool().Put(FileCache(), p);
}

std::uint64_t NextEntryId() {
    // Each thread takes ids in batches (a tree of many entries is built on one thread): an id
    // is never given twice, and one thread's ids grow in the order it asks for them.
    constexpr std::uint64_t kBatch = 1024;
    static std::atomic<std::uint64_t> next{1};
    thread_local std::uint64_t t_next = 0;
    thread_local std::uint64_t t_end = 0;
    if (t_next == t_end) {
        t_next = next.fetch_add(kBatch, std::memory_order_relaxed);
        t_end = t_next + kBatch;
    }
    return t_next++;
}

void SetNameField(char (&field)[ARC_NAME_LEN], const char* name) {
    const std::size_t length = name != nullptr ? strnlen(name, ARC_NAME_LEN - 1) : 0;
    if (length > 0)
        std::memcpy(field, name, length);
    std::memset(field + length, 0, ARC_NAME_LEN - length);
}

namespace {

// True when the bytes of field from from on are all zero, as most of a name field is.
bool ZerosFrom(const char (&field)[ARC_NAME_LEN], std::size_t from) {
    static constexpr char kZeros[ARC_NAME_LEN] = {};
    return std::memcmp(field + from, kZeros, ARC_NAME_LEN - from) == 0;
}

} // namespace

bool CEntryName::SetField(const char (&field)[ARC_NAME_LEN]) {
    // The zeros after the last byte that is not are dropped: a field holds the name and zeros
    // after it, unless another program left bytes past its terminator.
    const std::size_t text = strnlen(field, ARC_NAME_LEN);
    std::size_t used = text;
    if (text < ARC_NAME_LEN && !ZerosFrom(field, text)) {
        used = ARC_NAME_LEN;
        while (field[used - 1] == '\0')
            --used;
    }
    m_bytes.assign(field, used);
    m_bytes.shrink_to_fit();
    return text < ARC_NAME_LEN;
}

bool CEntryName::IsTerminated() const {
    // Only a field whose last byte is not zero is held at its full length.
    return m_bytes.size() < ARC_NAME_LEN ||
           std::memchr(m_bytes.data(), '\0', ARC_NAME_LEN) != nullptr;
}

void CEntryName::SetText(const char* name) {
    char field[ARC_NAME_LEN];
    SetNameField(field, name);
    SetField(field);
}

void CEntryName::GetField(char (&field)[ARC_NAME_LEN]) const {
    std::memcpy(field, m_bytes.data(), m_bytes.size());
    std::memset(field + m_bytes.size(), 0, ARC_NAME_LEN - m_bytes.size());
}

bool IsSafeEntryName(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

// ---- Branches ----

CArcBranch::~CArcBranch() {
    ClearChildren();
}

void CArcBranch::ClearChildren() {
    // Subfolders first, then file entries, each in array order.
    for (auto& folder : m_folders)
        folder.reset();
    for (auto& file : m_files)
        file.reset();
    m_folders.clear();
    m_files.clear();
}

void CArcBranch::CopyChildren(const CArcBranch& source, CArcRoot* root) {
    m_folders.reserve(source.m_folders.size());
    for (const auto& folder : source.m_folders)
        m_folders.push_back(std::make_unique<CArcFolder>(*folder, root, AsFolder()));
    m_files.reserve(source.m_files.size());
    for (const auto& file : source.m_files)
        m_files.push_back(std::make_unique<CArcFile>(*file, root));
}

int CArcBranch::Close(bool force) {
    return m_pRoot->CloseArchive(force);
}
CArcFolder* CArcBranch::FindFolder(const char* name) {
    return FindByName(m_folders, name);
}
CArcItem* CArcBranch::FindFile(const char* name) {
    return FindByName(m_files, name);
}
std::int32_t CArcBranch::GetFolderCount() const {
    return static_cast<std::int32_t>(m_folders.size());
}
CArcFolder* CArcBranch::GetFolder(std::uint32_t index) {
    return AtIndex(m_folders, index);
}
std::int32_t CArcBranch::GetFileCount() const {
    return static_cast<std::int32_t>(m_files.size());
}
CArcItem* CArcBranch::GetFile(std::uint32_t index) {
    return AtIndex(m_files, index);
}

bool CArcBranch::IsCheckedOut() const {
    // Subfolders first, then file entries; the first checked-out entry ends the walk.
    for (const auto& folder : m_folders)
        if (folder->IsCheckedOut())
            return true;
    for (const auto& file : m_files)
        if (file->IsCheckedOut())
            return true;
    return false;
}

int CArcBranch::Depth() const {
    int depth = 0;
    for (const CArcFolder* p = AsFolder(); p != nullptr; p = p->GetParentFolder())
        ++depth;
    return depth;
}

CArcContainer& CArcBranch::Container() const {
    return m_pRoot->Container();
}

CArcFolder& CArcBranch::AppendFolder(std::unique_ptr<CArcFolder> folder) {
    return *m_folders.emplace_back(std::move(folder));
}

CArcFile& CArcBranch::AppendFile(std::unique_ptr<CArcFile> file) {
    return *m_files.emplace_back(std::move(file));
}

void CArcBranch::ReserveChildren(std::size_t folders, std::size_t files) {
    m_folders.reserve(m_folders.size() + folders);
    m_files.reserve(m_files.size() + files);
}

std::unique_ptr<CArcFolder> CArcBranch::TakeFolder(std::size_t index) {
    std::unique_ptr<CArcFolder> taken = std::move(m_folders[index]);
    m_folders.erase(m_folders.begin() + static_cast<std::ptrdiff_t>(index));
    return taken;
}

std::unique_ptr<CArcFile> CArcBranch::TakeFile(std::size_t index) {
    std::unique_ptr<CArcFile> taken = std::move(m_files[index]);
    m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(index));
    return taken;
}

namespace {

template <class List> void TakeAll(List& list, const std::vector<std::size_t>& indices, List& out) {
    out.clear();
    out.reserve(indices.size());
    for (const std::size_t index : indices)
        out.push_back(std::move(list[index]));
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
}

} // namespace

void CArcBranch::TakeFolders(const std::vector<std::size_t>& indices, FolderList& out) {
    TakeAll(m_folders, indices, out);
}

void CArcBranch::TakeFiles(const std::vector<std::size_t>& indices, FileList& out) {
    TakeAll(m_files, indices, out);
}

void CArcBranch::InsertFolder(std::size_t index, std::unique_ptr<CArcFolder> folder) {
    m_folders.insert(m_folders.begin() + static_cast<std::ptrdiff_t>(index), std::move(folder));
}

void CArcBranch::InsertFile(std::size_t index, std::unique_ptr<CArcFile> file) {
    m_files.insert(m_files.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
}

void CArcBranch::RestoreLayout(const CArcBranch& source) {
    m_nOffset = source.m_nOffset;
    m_nSize = source.m_nSize;
    const std::size_t folders = std::min(m_folders.size(), source.m_folders.size());
    for (std::size_t i = 0; i < folders; ++i)
        m_folders[i]->RestoreLayout(*source.m_folders[i]);
    const std::size_t files = std::min(m_files.size(), source.m_files.size());
    for (std::size_t i = 0; i < files; ++i) {
        m_files[i]->SetOffset(source.m_files[i]->GetOffset());
        m_files[i]->SetSize(source.m_files[i]->GetSize());
    }
}

// ---- Folders ----

CArcFolder::CArcFolder(CArcRoot* root, CArcFolder* parent)
    : CArcBranch(root), m_pParent(parent), m_nId(NextEntryId()) {}

CArcFolder::CArcFolder(const CArcFolder& source, CArcRoot* root, CArcFolder* parent)
    : CArcBranch(root), m_name(source.m_name), m_nTime(source.m_nTime), m_nAttrib(source.m_nAttrib),
      m_pParent(parent), m_nId(source.m_nId) {
    m_nOffset = source.m_nOffset;
    m_nSize = source.m_nSize;
    CopyChildren(source, root);
}

CArcFolder::~CArcFolder() = default;

CArcNode* CArcFolder::GetParent() {
    return m_pParent != nullptr ? static_cast<CArcNode*>(m_pParent) : m_pRoot;
}

void CArcFolder::SetName(const char* name) {
    m_name.SetText(name);
}

// ---- File entries ----

CArcFile::CArcFile(CArcRoot* root) : m_pRoot(root), m_nId(NextEntryId()) {}

CArcFile::CArcFile(const CArcFile& source, CArcRoot* root)
    : m_name(source.m_name), m_nTime(source.m_nTime), m_nAttrib(source.m_nAttrib),
      m_nOffset(source.m_nOffset), m_nSize(source.m_nSize), m_pRoot(root), m_nId(source.m_nId),
      m_extra(source.m_extra ? source.m_extra->Clone() : nullptr) {}

CArcFile::~CArcFile() = default;

void CArcFile::SetName(const char* name) {
    m_name.SetText(name);
}

CArcContainer& CArcFile::Container() const {
    return m_pRoot->Container();
}

void CArcFile::MarkCheckedOut(const char* path, const FileStamp& written) {
    if (!m_pCheckOut)
        m_pCheckOut = std::make_unique<CheckOutState>();
    m_pCheckOut->path = path;
    m_pCheckOut->stamp = written;
    m_bCheckedOut = true;
}

const FileStamp& CArcFile::GetCopyStamp() const {
    static const FileStamp none;
    return m_pCheckOut ? m_pCheckOut->stamp : none;
}

// ---- Root ----

CArcRoot::CArcRoot(std::unique_ptr<CArcContainer> container)
    : CArcBranch(this), m_pOwned(std::move(container)), m_pContainer(m_pOwned.get()) {
    m_pContainer->SetRoot(this);
}

CArcRoot::CArcRoot(const CArcRoot& source) : CArcBranch(this), m_pContainer(source.m_pContainer) {
    m_nOffset = source.m_nOffset;
    m_nSize = source.m_nSize;
    CopyChildren(source, this);
}

CArcRoot::~CArcRoot() {
    // The tree goes before its container, which wipes the key.
    ClearChildren();
}

int CArcRoot::CloseArchive(bool force) {
    if (!force && IsCheckedOut()) {
        m_pContainer->SetFailure(ArFailure{AR_CHECKED_OUT, 0, {}, ArStep::None});
        return AR_CHECKED_OUT;
    }
    delete this;
    return AR_OK;
}

const char* CArcRoot::GetName() const {
    return m_pContainer->GetPath();
}
const char* CArcRoot::GetPath() const {
    return m_pContainer->GetPath();
}
std::int32_t CArcRoot::GetVersion() const {
    return m_pContainer->Format().Version();
}
std::int32_t CArcRoot::GetCipherType() const {
    return m_pContainer->Format().CipherType();
}
const FileStamp& CArcRoot::GetStamp() const {
    return m_pContainer->GetStamp();
}
const ArFailure& CArcRoot::GetLastFailure() const {
    return m_pContainer->GetLastFailure();
}
void CArcRoot::SetObserver(CArcObserver* observer) {
    m_pContainer->SetObserver(observer);
}
CArcObserver* CArcRoot::GetObserver() const {
    return m_pContainer->GetObserver();
}
void CArcRoot::SetDeferBackupRelease(bool defer) {
    m_pContainer->SetDeferBackupRelease(defer);
}
void CArcRoot::SetReplaceExisting(bool replace) {
    m_pContainer->SetReplaceExisting(replace);
}
void CArcRoot::SetAddUnlisted(bool addUnlisted) {
    m_pContainer->SetAddUnlisted(addUnlisted);
}
const std::string& CArcRoot::GetContentDamage() const {
    return m_pContainer->GetContentDamage();
}
ArcVersionLeft CArcRoot::GetLastOutcome() const {
    return m_pContainer->GetLastOutcome();
}
void CArcRoot::SetLastOutcome(ArcVersionLeft outcome) {
    m_pContainer->SetLastOutcome(outcome);
}
bool CArcRoot::UsedCp936Password() const {
    return m_pContainer->Format().PasswordConverted();
}
CBackupRelease CArcRoot::TakeBackupRelease() {
    return m_pContainer->TakeBackupRelease();
}
int CArcRoot::ReleaseOldBackup() {
    return m_pContainer->TakeBackupRelease().Run();
}
