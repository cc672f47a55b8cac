#include "ui/ToolText.h"

std::string ButtonLabel(std::string_view text) {
    std::string_view last;
    std::size_t p = 0;
    while (p <= text.size()) {
        std::size_t end = text.find('\n', p);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > p)
            last = text.substr(p, end - p);
        p = end + 1;
    }
    return std::string(last);
}

std::string ToolTipText(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return std::string(lf == std::string_view::npos ? text : text.substr(lf + 1));
}

std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the sequence that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}
