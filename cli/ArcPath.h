#pragma once
#include <string>
#include <vector>

#include "engine/ArcTree.h"

// A path inside an archive: names joined with "/". Empty parts (a leading "/", doubled
// slashes) are ignored; a trailing "/" says the path names a folder.
struct ArcPath {
    std::vector<std::string> parts;
    bool folderOnly = false;

    bool IsRoot() const { return parts.empty(); }
    // The path as the user may type it again, "/" for the root.
    std::string Text() const;
};

ArcPath ParseArcPath(const std::string& text);

// The folder at path (the root for an empty path), or none.
CArcNode* FindArcFolder(CArcRoot& root, const ArcPath& path);
// The folder that holds the path's last part, or none.
CArcNode* FindArcParent(CArcRoot& root, const ArcPath& path);
