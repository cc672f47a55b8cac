// The archive tree: root, folders and files.
#include <atomic>
#include <cstring>

#include "crypto/Wipe.h"
#include "engine/ArcTree.h"

std::uint64_t NextEntryId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void SetNameField(char (&field)[ARC_NAME_LEN], const char* name) {
    std::memset(field, 0, ARC_NAME_LEN);
    if (name != nullptr)
        std::strncpy(field, name, ARC_NAME_LEN - 1);
}

bool IsSafeEntryName(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

CArcFolder::CArcFolder(CArcRoot* root, CArcFolder* parent)
    : m_szName(), m_pArchive(root), m_pParent(parent), m_nId(NextEntryId()) {}
CArcFolder::CArcFolder(const CArcFolder& source, CArcRoot* root, CArcFolder* parent)
    : m_szName(), m_pArchive(root), m_pParent(parent), m_nId(source.m_nId) {}
CArcFolder::~CArcFolder() = default;
int CArcFolder::Close(bool force) {
    return m_pArchive->Close(force);
}
CArcFolder* CArcFolder::FindFolder(const char*) {
    return nullptr;
}
CArcItem* CArcFolder::FindFile(const char*) {
    return nullptr;
}
std::int32_t CArcFolder::GetFolderCount() const {
    return static_cast<std::int32_t>(m_folders.size());
}
CArcFolder* CArcFolder::GetFolder(std::uint32_t) {
    return nullptr;
}
std::int32_t CArcFolder::GetFileCount() const {
    return static_cast<std::int32_t>(m_files.size());
}
CArcItem* CArcFolder::GetFile(std::uint32_t) {
    return nullptr;
}
CArcNode* CArcFolder::GetParent() {
    return nullptr;
}
bool CArcFolder::IsCheckedOut() const {
    return false;
}
void CArcFolder::SetName(const char* name) {
    SetNameField(m_szName, name);
}

CArcFile::CArcFile(CArcRoot* root)
    : m_szName(), m_szCheckOutPath(), m_pArchive(root), m_nId(NextEntryId()) {}
CArcFile::CArcFile(const CArcFile& source, CArcRoot* root)
    : m_szName(), m_szCheckOutPath(), m_pArchive(root), m_nId(source.m_nId) {}
CArcFile::~CArcFile() = default;
void CArcFile::SetName(const char* name) {
    SetNameField(m_szName, name);
}

CArcRoot::CArcRoot() = default;
CArcRoot::CArcRoot(const CArcRoot&) {}
CArcRoot::~CArcRoot() {
    SecureWipe(m_key, sizeof m_key);
}
int CArcRoot::Close(bool) {
    delete this;
    return AR_OK;
}
CArcFolder* CArcRoot::FindFolder(const char*) {
    return nullptr;
}
CArcItem* CArcRoot::FindFile(const char*) {
    return nullptr;
}
std::int32_t CArcRoot::GetFolderCount() const {
    return static_cast<std::int32_t>(m_folders.size());
}
CArcFolder* CArcRoot::GetFolder(std::uint32_t) {
    return nullptr;
}
std::int32_t CArcRoot::GetFileCount() const {
    return static_cast<std::int32_t>(m_files.size());
}
CArcItem* CArcRoot::GetFile(std::uint32_t) {
    return nullptr;
}
bool CArcRoot::IsCheckedOut() const {
    return false;
}
std::unique_ptr<CCipherStream> CArcRoot::OpenStream(int) {
    return nullptr;
}
std::unique_ptr<CCipherStream> CArcRoot::OpenStreamOn(const char*, int) {
    return nullptr;
}
void CArcRoot::SetPath(const char*) {}
void CArcRoot::SetHeader(const char*, const std::uint8_t[16], std::int32_t,
                         const std::uint8_t[16]) {}
void CArcRoot::RestoreLayout(const CArcRoot&) {}
CArcFile* CArcRoot::FindCopyOwner(const char*) {
    return nullptr;
}
void CArcRoot::BeginProgress(std::int64_t total) {
    m_nProgressDone = 0;
    m_nProgressTotal = total;
}
void CArcRoot::AdvanceProgress(std::int64_t bytes) {
    m_nProgressDone += bytes;
    if (m_pObserver != nullptr)
        m_pObserver->OnProgress(m_nProgressDone, m_nProgressTotal);
}
