// Deleting a file entry or a folder (with everything below it) by name.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ArcTree.h"

namespace {

// Takes the first child of list named name out of the tree and writes the archive without it.
// The child stays alive until the rewrite has succeeded, so that a failed rewrite can put it
// back at its place.
template <class Entry>
int DeleteChild(CArcRoot& root, std::vector<std::unique_ptr<Entry>>& list, const char* name) {
    if (name == nullptr)
        return AR_NOT_FOUND;
    std::size_t index = 0;
    while (index < list.size() && std::strcmp(list[index]->m_szName, name) != 0)
        ++index;
    if (index == list.size())
        return AR_NOT_FOUND;

    std::unique_ptr<Entry> removed;
    RewriteSteps steps;
    steps.change = [&list, &removed, index] {
        removed = std::move(list[index]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        return AR_OK;
    };
    steps.undo = [&list, &removed, index] {
        if (removed)
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(removed));
    };
    return root.RewriteArchive(steps);
}

} // namespace

int CArcRoot::DeleteFile(const char* name) {
    return DeleteChild(*this, m_files, name);
}

int CArcRoot::DeleteFolder(const char* name) {
    return DeleteChild(*this, m_folders, name);
}

int CArcFolder::DeleteFile(const char* name) {
    return DeleteChild(*m_pArchive, m_files, name);
}

int CArcFolder::DeleteFolder(const char* name) {
    return DeleteChild(*m_pArchive, m_folders, name);
}
