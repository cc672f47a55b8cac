#pragma once
#include <string>
#include <string_view>

// A toolbar button's label from its string-table text: the text cut at "\n", empty pieces
// skipped, the last piece kept (empty when there is none).
std::string ButtonLabel(std::string_view text);

// A toolbar button's tooltip from its string-table text: what follows the first "\n", or the
// whole text when it holds none.
std::string ToolTipText(std::string_view text);

// At most maxBytes bytes of text, cut before a UTF-8 sequence that would not fit whole.
std::string CutUtf8(std::string_view text, std::size_t maxBytes);
