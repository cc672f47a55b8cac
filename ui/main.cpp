#include "ui/CArcApp.h"
#include "ui/platform/CQtPlatform.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessor"));
    // The window speaks Chinese; Qt's own dialogs and buttons (choosers, OK, Yes, No) do too
    // when Qt's translations are installed, and stay in English otherwise.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    CQtPlatform platform;
    CArcApp theApp(platform);
    // tessor-gui ARCHIVE (a file manager's double-click) starts by opening that archive. Qt
    // has taken its own options out of the arguments by now.
    if (argc > 1 && argv[1][0] != '\0') {
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(argv[1], ec);
        theApp.SetStartArchive(ec ? std::string(argv[1]) : path.string());
    }
    (void)theApp.InitInstance();
    return 0;
}
