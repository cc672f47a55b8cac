// The main window with many rows, on Qt's offscreen platform: walking into a folder of n files
// and back, a click on each column header, then into the folder again sorted by name, for n =
// 20,000, 100,000 and 200,000 (or the counts given), each the median of ROUNDS (default 3); then
// the commands on 20,000 selected rows (check-out, against check-out with nothing selected;
// check-in; undo; View; Delete; Extract). Each figure is the command's whole time until the
// window has painted again. Archives and copies go into FOLDER (default: a new temporary folder,
// removed afterwards).
//
// bench_window [--folder FOLDER] [--rows N,N,...] [--selected N] [--rounds ROUNDS] [--cpu]
//
// --cpu: the processor time the program used instead of the wall clock's.
#include <sys/stat.h>
#include <time.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/Archive.h"
#include "res/Resource.h"
#include "ui/CArcApp.h"
#include "ui/CArcDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/platform/CPlatform.h"

namespace {

namespace fs = std::filesystem;

// Answers every question with yes and every chooser with the folder given.
class CBenchPlatform final : public CPlatform {
public:
    explicit CBenchPlatform(std::string temp) : m_strTemp(std::move(temp)) {}
    int MessageBox(QWidget*, const std::string& text, int buttons) override {
        m_strLast = text;
        return (buttons & MB_BUTTONS) == MB_OK ? IDOK : IDYES;
    }
    bool SaveFileName(QWidget*, const FileChooserSpec&, std::string&) override { return false; }
    bool OpenFileName(QWidget*, const FileChooserSpec&, std::string&) override { return false; }
    bool BrowseFolder(QWidget*, const std::string&, bool, const std::string&,
                      std::string& path) override {
        path = m_strChosen;
        return !path.empty();
    }
    bool OpenWithAssociated(const std::string&) override { return true; }
    std::string TempFolder() override { return m_strTemp; }

    std::string m_strChosen;
    std::string m_strLast;

private:
    std::string m_strTemp;
};

// Measured by the wall clock, or with --cpu by the processor time the program used (on a busy
// machine, nearer what a quiet one takes).
bool g_bCpuTime = false;

double Now() {
    if (g_bCpuTime) {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Seconds(const std::function<void()>& step) {
    const double start = Now();
    step();
    QApplication::processEvents();
    return Now() - start;
}

// An archive at path whose root holds the folder "big" of n files of a few bytes each.
bool MakeArchive(const std::string& base, const std::string& path, int n) {
    const fs::path folder = fs::path(base) / ("src-" + std::to_string(n)) / "big";
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i) {
        // Names, sizes and times that do not come in the list's order.
        const int k = (i * 7919) % n;
        std::ofstream(folder / ("file-" + std::to_string(k) + ".txt"))
            << std::string(static_cast<std::size_t>(1 + (k * 31) % 200), 'x');
    }
    ArcRootPtr root(CreateArchive(path.c_str(), "bench-pass", CIPHER_AES128));
    if (!root)
        return false;
    std::size_t failed = 0;
    const bool ok = root->AddPaths({folder.string()}, &failed) == AR_OK;
    fs::remove_all(folder.parent_path());
    return ok;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Row(CSortListCtrl& list, const std::string& name) {
    for (int i = 0; i < list.GetRowCount(); ++i)
        if (list.GetItemText(i, 0) == name)
            return i;
    return -1;
}

void SelectAllFiles(CSortListCtrl& list) {
    std::vector<int> rows;
    for (int i = 0; i < list.GetRowCount(); ++i)
        if (list.GetItemText(i, 0) != "..")
            rows.push_back(i);
    list.SelectRows(rows);
}

std::vector<int> ParseCounts(const char* text) {
    std::vector<int> counts;
    std::string s(text);
    std::size_t p = 0;
    while (p < s.size()) {
        const std::size_t comma = s.find(',', p);
        counts.push_back(std::atoi(s.substr(p, comma - p).c_str()));
        if (comma == std::string::npos)
            break;
        p = comma + 1;
    }
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string folder;
    std::vector<int> counts{20000, 100000, 200000};
    int selected = 20000;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cpu") {
            g_bCpuTime = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const char* value = argv[++i];
        if (arg == "--folder")
            folder = value;
        else if (arg == "--rows")
            counts = ParseCounts(value);
        else if (arg == "--selected")
            selected = std::atoi(value);
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(value));
    }
    QTemporaryDir temp;
    if (folder.empty())
        folder = temp.path().toStdString();
    const std::string copies = folder + "/tmp";
    fs::create_directories(copies);
    CBenchPlatform platform(copies);
    CArcApp theApp(platform);

    std::printf(
        "rows     enter   back    sort:Name  Size   Type   Time   enter:sorted (seconds)\n");
    for (int n : counts) {
        const std::string path = folder + "/rows-" + std::to_string(n) + ".tzr";
        if (!MakeArchive(folder, path, n)) {
            std::fprintf(stderr, "bench_window: cannot make %s\n", path.c_str());
            return 1;
        }
        CArcDlg dlg(platform, nullptr);
        dlg.show();
        ArcRootPtr root(OpenArchive(path.c_str(), "bench-pass"));
        if (!root)
            return 1;
        dlg.AdoptArchive(std::move(root));
        dlg.RefreshList();
        QApplication::processEvents();
        CSortListCtrl& list = dlg.List();
        std::vector<double> enter;
        std::vector<double> back;
        const auto walk = [&](std::vector<double>& into, std::vector<double>& out) {
            for (int r = 0; r < rounds; ++r) {
                list.SelectRows({Row(list, "big")});
                into.push_back(Seconds([&] { dlg.OnView(); }));
                list.SelectRows({Row(list, "..")});
                out.push_back(Seconds([&] { dlg.OnView(); }));
            }
            list.SelectRows({Row(list, "big")});
            dlg.OnView();
            QApplication::processEvents();
        };
        walk(enter, back);
        // A current row and a selection, as a user has them. Every click is on another column
        // than the one before, so each sorts rows that came in another order.
        list.setCurrentItem(list.topLevelItem(list.GetRowCount() / 2));
        SelectAllFiles(list);
        std::vector<double> sort[4];
        for (int r = 0; r < rounds; ++r)
            for (int c = 0; c < 4; ++c)
                sort[c].push_back(Seconds([&] { list.OnColumnClick(c); }));
        // Into the folder again with the rows sorted by name: the new rows come in that order.
        list.OnColumnClick(0);
        std::vector<double> sortedEnter;
        std::vector<double> sortedBack;
        list.SelectRows({Row(list, "..")});
        dlg.OnView();
        QApplication::processEvents();
        walk(sortedEnter, sortedBack);
        std::printf("%-8d %-7.3f %-7.3f %-10.3f %-6.3f %-6.3f %-6.3f %-7.3f\n", n, Median(enter),
                    Median(back), Median(sort[0]), Median(sort[1]), Median(sort[2]),
                    Median(sort[3]), Median(sortedEnter));
        std::fflush(stdout);
        dlg.hide();
    }

    // The commands on many selected rows.
    const std::string path = folder + "/selected.tzr";
    if (!MakeArchive(folder, path, selected))
        return 1;
    CArcDlg dlg(platform, nullptr);
    dlg.show();
    ArcRootPtr root(OpenArchive(path.c_str(), "bench-pass"));
    if (!root)
        return 1;
    root->SetDeferBackupRelease(true);
    dlg.AdoptArchive(std::move(root));
    dlg.RefreshList();
    CSortListCtrl& list = dlg.List();
    list.SelectRows({Row(list, "big")});
    dlg.OnView();
    QApplication::processEvents();
    const auto run = [&](const char* what, unsigned id, bool all) {
        if (all)
            SelectAllFiles(list);
        else
            list.clearSelection();
        const double s = Seconds([&] { dlg.OnCommand(id); });
        std::printf("%-34s %8.3f s\n", what, s);
        std::fflush(stdout);
    };
    std::printf("\n%d files in the folder\n", selected);
    run("check-out, nothing selected", ID_CMD_CHECKOUT, false);
    run("undo, nothing selected", ID_CMD_UNDO_CHECKOUT, false);
    run("check-out, all selected", ID_CMD_CHECKOUT, true);
    run("check-in, all selected", ID_CMD_CHECKIN, true);
    run("check-out, all selected (again)", ID_CMD_CHECKOUT, true);
    run("undo, all selected", ID_CMD_UNDO_CHECKOUT, true);
    run("view, all selected (refused)", ID_CMD_VIEW, true);
    const std::string out = folder + "/out";
    fs::create_directories(out);
    platform.m_strChosen = out;
    run("extract (the whole folder)", ID_CMD_EXTRACT, true);
    run("delete, all selected", ID_CMD_DELETE, true);
    dlg.BackupReleaser().Wait();
    dlg.hide();
    return 0;
}
