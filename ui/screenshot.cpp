// Renders the main window to a PNG file: tessor-screenshot OUT.png
#include "ui/CArcApp.h"
#include "ui/CArcDlg.h"
#include "ui/platform/CQtPlatform.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessor-screenshot OUT.png\n");
        return 2;
    }
    CQtPlatform platform;
    CArcApp theApp(platform);
    CArcDlg dlg(theApp);
    dlg.show();
    QApplication::processEvents();
    if (!dlg.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "tessor-screenshot: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
