#include "cli/ArcPath.h"

std::string ArcPath::Text() const {
    if (parts.empty())
        return "/";
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += '/';
        text += part;
    }
    if (folderOnly)
        text += '/';
    return text;
}

ArcPath ParseArcPath(const std::string& text) {
    ArcPath path;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            path.parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    path.folderOnly = !text.empty() && text.back() == '/';
    return path;
}

namespace {

CArcNode* Walk(CArcRoot& root, const ArcPath& path, std::size_t count) {
    CArcNode* node = &root;
    for (std::size_t i = 0; i < count && node != nullptr; ++i)
        node = node->FindFolder(path.parts[i].c_str());
    return node;
}

} // namespace

CArcNode* FindArcFolder(CArcRoot& root, const ArcPath& path) {
    return Walk(root, path, path.parts.size());
}

CArcNode* FindArcParent(CArcRoot& root, const ArcPath& path) {
    if (path.parts.empty())
        return nullptr;
    return Walk(root, path, path.parts.size() - 1);
}
