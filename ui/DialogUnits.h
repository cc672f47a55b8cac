#pragma once
#include <QFont>
#include <QRect>

// Dialog template units of a font: x units are a quarter of the font's average character
// width, y units an eighth of its height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int CharWidth() const { return m_nWidth; }
    int CharHeight() const { return m_nHeight; }
    int X(int x) const { return x * m_nWidth / 4; }
    int Y(int y) const { return y * m_nHeight / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

private:
    int m_nWidth;
    int m_nHeight;
};

// The dialog font of a template: "宋体" and "System" map to installed CJK faces (see
// InstallFontMapping), so that every Chinese text has its glyphs.
QFont DialogFont(const char* face, int points);
// Maps the template faces to installed fonts; once, before any window is made.
void InstallFontMapping();
