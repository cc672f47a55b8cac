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
// every tree of the process, under a lock (trees are built on several threads at once). Its
// blocks stay for later trees once taken; under AddressSanitizer each entry is allocated on
// its own, so that the sanitizer sees every entry's lifetime.
class CEntryPool {
public:
    // Slots of size bytes, each at a multiple of align (a power of two) from its block's
    // start; the blocks come aligned for any type.
    CEntryPool(std::size_t size, std::size_t align)
        : m_nSlot(RoundUp(std::max(size, sizeof(Slot)), std::max(align, alignof(Slot)))) {}

    void* Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pFree != nullptr) {
            Slot* slot = m_pFree;
            m_pFree = slot->next;
            return slot;
        }
        if (m_nUsed == kSlots || m_blocks.empty()) {
            // Entries are built in their slots: the block needs no zeros first.
            m_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kSlots * m_nSlot));
            m_nUsed = 0;
        }
        return m_blocks.back().get() + m_nSlot * m_nUsed++;
    }

    void Put(void* p) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* slot = static_cast<Slot*>(p);
        slot->next = m_pFree;
        m_pFree = slot;
    }

private:
    struct Slot {
        Slot* next;
    };
    static std::size_t RoundUp(std::size_t n, std::size_t align) {
        return (n + align - 1) & ~(align - 1);
    }
    static constexpr std::size_t kSlots = 1024;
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

} // namespace

void* CArcFile::operator new(std::size_t size) {
    if (!kPooled || size != sizeof(CArcFile))
        return ::operator new(size);
    return FilePool().Get();
}

void CArcFile::operator delete(void* p, std::size_t size) noexcept {
    if (p == nullptr)
        return;
    if (!kPooled || size != sizeof(CArcFile))
        ::operator delete(p);
    else
        FilePool().Put(p);
}

std::uint64_t NextEntryId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void SetNameField(char (&field)[ARC_NAME_LEN], const char* name) {
    const std::size_t length = name != nullptr ? strnlen(name, ARC_NAME_LEN - 1) : 0;
    if (length > 0)
        std::memcpy(field, name, length);
    std::memset(field + length, 0, ARC_NAME_LEN - length);
}

void CEntryName::SetField(const char (&field)[ARC_NAME_LEN]) {
    // The zeros after the last byte that is not are dropped (a name is short: most of the
    // field goes eight bytes at a time).
    std::size_t used = ARC_NAME_LEN;
    for (std::uint64_t word = 0; used >= 8; used -= 8) {
        std::memcpy(&word, field + used - 8, 8);
        if (word != 0)
            break;
    }
    while (used > 0 && field[used - 1] == '\0')
        --used;
    m_bytes.assign(field, used);
    m_bytes.shrink_to_fit();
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
