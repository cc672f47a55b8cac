#include "ui/CArcApp.h"
#include "ui/platform/CQtPlatform.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessor"));
    CQtPlatform platform;
    CArcApp theApp(platform);
    (void)theApp.InitInstance();
    return 0;
}
