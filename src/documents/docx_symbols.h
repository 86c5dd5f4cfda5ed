#pragma once
#include <string_view>
namespace vexlin::docx {
/// Whether XML 1.0 can carry the code point at all, even as a character reference (its §2.2 Char).
/// Inline: the writer asks it of every character.
inline bool allowed_in_xml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}
/// The character a w:sym stands for (ECMA-376-1 §17.3.3.30): the code in w:char, through the
/// font's table for Symbol and Wingdings (whose codes Word writes as F020-F0FF or 0020-00FF), else
/// as it stands, which for a symbol font is its private-use code F0xx, as LibreOffice shows it.
/// 0 when no character can be stored.
char32_t symbol_character(std::string_view font, std::string_view code);
}  // namespace vexlin::docx
