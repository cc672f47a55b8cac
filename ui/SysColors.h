#pragma once
#include <QColor>
#include <QPalette>
#include <cstdint>

// A colour value: red in the lowest byte, then green, then blue.
using COLORREF = std::uint32_t;
// All bits set: the list's current default colour.
inline constexpr COLORREF CLR_DEFAULT_ROW = 0xFFFFFFFFu;

inline constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>(r & 0xFF) | (static_cast<COLORREF>(g & 0xFF) << 8) |
           (static_cast<COLORREF>(b & 0xFF) << 16);
}

inline QColor ToQColor(COLORREF c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

inline COLORREF ToColorRef(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

// The system colours the list and its header use, taken from a widget's palette.
enum SysColor {
    COLOR_WINDOW,        // window background: QPalette::Base
    COLOR_WINDOWFRAME,   // window frame: QPalette::WindowText
    COLOR_WINDOWTEXT,    // text in windows: QPalette::Text
    COLOR_HIGHLIGHT,     // selected item background: QPalette::Highlight
    COLOR_HIGHLIGHTTEXT, // selected item text: QPalette::HighlightedText
    COLOR_BTNFACE,       // button face: QPalette::Button
    COLOR_BTNHIGHLIGHT,  // lit edge of a raised element: QPalette::Light
    COLOR_BTNSHADOW,     // shaded edge of a raised element: QPalette::Dark
};

inline QColor SysColorOf(const QPalette& palette, SysColor which) {
    switch (which) {
    case COLOR_WINDOW:
        return palette.color(QPalette::Active, QPalette::Base);
    case COLOR_WINDOWFRAME:
        return palette.color(QPalette::Active, QPalette::WindowText);
    case COLOR_WINDOWTEXT:
        return palette.color(QPalette::Active, QPalette::Text);
    case COLOR_HIGHLIGHT:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case COLOR_BTNFACE:
        return palette.color(QPalette::Active, QPalette::Button);
    case COLOR_BTNHIGHLIGHT:
        return palette.color(QPalette::Active, QPalette::Light);
    case COLOR_BTNSHADOW:
        return palette.color(QPalette::Active, QPalette::Dark);
    }
    return {};
}
