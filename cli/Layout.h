#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArcTree.h"

// What a check of an archive tree's layout found.
struct LayoutReport {
    std::vector<std::string> problems; // one sentence each
    // Every file entry in content order, with its path in the archive.
    std::vector<std::pair<CArcFile*, std::string>> files;
    std::int64_t folderCount = 0;
    std::int64_t contentBytes = 0;
};

// Checks that a read tree is laid out as this system writes it: contents in depth-first order
// (a folder's subfolders, then its own files), each beginning where the one before ends, the
// first at the metadata size; folders at offset 0 with the size of the content below them; the
// root at offset 0 with the laid-out length; and a file of fileLength bytes that ends there.
LayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength);
