// The test command: reads every content and checks that the layout is the one this system
// writes.
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/Progress.h"

namespace {

struct CheckState {
    std::vector<std::string> problems;
    std::int64_t next = 0; // where the next content must begin
    std::int64_t folders = 0;
    std::int64_t files = 0;
    std::vector<std::pair<CArcFile*, std::string>> order; // files in content order
};

std::string NameOf(const char* name) {
    return std::string(name, strnlen(name, ARC_NAME_LEN));
}

void CheckFile(CArcFile& file, const std::string& path, CheckState& state) {
    ++state.files;
    if (file.m_nSize < 0) {
        state.problems.push_back(Quoted(path) + " records the negative size " +
                                 std::to_string(file.m_nSize));
        return;
    }
    if (file.m_nOffset != state.next)
        state.problems.push_back(Quoted(path) + " lies at offset " +
                                 std::to_string(file.m_nOffset) + " where " +
                                 std::to_string(state.next) + " was expected");
    state.next += file.m_nSize;
    state.order.emplace_back(&file, path);
}

// Subfolders first, then the folder's own files: the order in which contents are laid out.
template <class Node>
std::int64_t CheckChildren(Node& node, const std::string& prefix, CheckState& state);

std::int64_t CheckFolder(CArcFolder& folder, const std::string& path, CheckState& state) {
    ++state.folders;
    if (folder.m_nOffset != 0)
        state.problems.push_back("folder " + Quoted(path) + " records the offset " +
                                 std::to_string(folder.m_nOffset) + " where 0 was expected");
    const std::int64_t below = CheckChildren(folder, path + "/", state);
    if (folder.m_nSize != below)
        state.problems.push_back("folder " + Quoted(path) + " records the size " +
                                 std::to_string(folder.m_nSize) + " but holds " +
                                 std::to_string(below) + " bytes");
    return below;
}

template <class Node>
std::int64_t CheckChildren(Node& node, const std::string& prefix, CheckState& state) {
    std::int64_t total = 0;
    for (const auto& folder : node.m_folders)
        total += CheckFolder(*folder, prefix + NameOf(folder->m_szName), state);
    for (const auto& file : node.m_files) {
        CheckFile(*file, prefix + NameOf(file->m_szName), state);
        if (file->m_nSize > 0)
            total += file->m_nSize;
    }
    return total;
}

} // namespace

int RunTest(const ArchiveOptions& options) {
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    int exitCode = CLI_EXIT_OK;
    ArcRootPtr root = OpenForCommand(options, exitCode);
    if (!root)
        return exitCode;
    root->SetObserver(&bar);
    const std::string& archive = options.archive;

    CheckState state;
    const std::int64_t metadata = root->GetMetadataSize();
    state.next = metadata;
    const std::int64_t content = CheckChildren(*root, "", state);
    if (root->m_nOffset != 0)
        state.problems.push_back("the root records the offset " + std::to_string(root->m_nOffset) +
                                 " where 0 was expected");
    if (root->m_nSize != state.next)
        state.problems.push_back("the root records the length " + std::to_string(root->m_nSize) +
                                 " where " + std::to_string(state.next) + " was expected");
    // The file ends with its last content; without any, where the last record ends (the 16
    // bytes of the metadata size that follow the records are never written).
    const std::int64_t length = FileSize(archive.c_str());
    const bool lengthOk = length == state.next || (content == 0 && length == metadata - 16);
    if (!lengthOk)
        state.problems.push_back("the file is " + std::to_string(length) + " bytes long where " +
                                 std::to_string(state.next) + " were expected");

    // Every content is read through to its end, as extraction would read it.
    CRawFile sink;
    if (sink.Open("/dev/null", OPEN_WRITE) != 0) {
        PrintError("cannot open /dev/null to read the contents into");
        return CLI_EXIT_FAILURE;
    }
    std::int64_t done = 0;
    for (auto& [file, path] : state.order) {
        bar.SetSpan(done, content);
        const int rc = file->ExtractTo(sink);
        if (rc != AR_OK)
            state.problems.push_back("cannot read " + Quoted(path) + ": " + ResultSentence(rc));
        done += file->m_nSize;
    }
    bar.Clear();

    if (!state.problems.empty()) {
        for (const std::string& problem : state.problems)
            PrintError(Quoted(archive) + ": " + problem);
        PrintError(Quoted(archive) + " failed the test: " + std::to_string(state.problems.size()) +
                   (state.problems.size() == 1 ? " problem" : " problems"));
        return CLI_EXIT_FAILURE;
    }
    std::printf("%s: all well (%lld folders, %lld files, %lld content bytes)\n",
                ShownText(archive).c_str(), static_cast<long long>(state.folders),
                static_cast<long long>(state.files), static_cast<long long>(content));
    return FinishOutput(CLI_EXIT_OK);
}
