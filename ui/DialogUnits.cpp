#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width over the Latin letters, rounded to the nearest pixel.
    const int total = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nWidth = (total / 26 + 1) / 2;
    m_nHeight = metrics.height();
}

void InstallFontMapping() {
    // A Song (serif) face for "宋体"; the sans face of the same family for the system font.
    QFont::insertSubstitutions(
        QStringLiteral("宋体"),
        QStringList{QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(
        QStringLiteral("System"),
        QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
}

QFont DialogFont(const char* face, int points) {
    QFont font(QString::fromUtf8(face));
    font.setPointSize(points);
    font.setStyleHint(QFont::Serif);
    return font;
}
