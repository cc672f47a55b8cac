#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ArcTree.h"

// A file entry as the layout check found it: the entry and the folder that holds it (none for
// a top-level entry), from which its path is formed when a message needs it.
struct LayoutEntry {
    CArcItem* file;
    const CArcFolder* folder;
};

// What a check of an archive tree's layout found.
struct LayoutReport {
    // Every file entry in content order.
    std::vector<LayoutEntry> files;
    std::int64_t problemCount = 0;
    std::int64_t folderCount = 0;
    std::int64_t contentBytes = 0;
};

// Told each problem as one sentence, when it is found.
using LayoutProblemSink = std::function<void(const std::string&)>;

// Checks that a read tree is laid out as this system writes it: contents in depth-first order
// (a folder's subfolders, then its own files), each beginning where the one before ends, the
// first at the metadata size; folders at offset 0 with the size of the content below them; the
// root at offset 0 with the laid-out length; and a file of fileLength bytes that ends there.
// Memory beyond the list of entries grows with the depth of the tree only: paths are formed
// for the problems reported, one at a time.
LayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength, const LayoutProblemSink& sink);

// The path in the archive of a folder ("" for none, the root) or of a checked entry.
std::string PathInArchive(const CArcFolder* folder);
std::string PathInArchive(const LayoutEntry& entry);
