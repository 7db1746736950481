#pragma once
// The text encodings of stored formats. Our strings are UTF-8; recordings and settings made by the station's
// earlier Windows versions hold UTF-16 and 8-bit strings in the Windows-1252 code page (the ANSI code page
// of the western versions of Windows, which such files were written in). Malformed or unrepresentable input never fails: it becomes
// U+FFFD in UTF-8 and UTF-16, and '?' in the 8-bit code page, so that a size and its bytes always agree.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view S);
std::string Utf16LEToUtf8(std::span<const std::uint8_t> Bytes);

std::string Utf8ToAnsi(std::string_view S);
std::string AnsiToUtf8(std::string_view S);
