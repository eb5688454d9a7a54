// Code page 1251 (the bot's single-byte text) to and from UTF-16 and UTF-8.
// Pure functions of their input, safe from any thread. A character that code page 1251
// lacks becomes its default character '?'; malformed UTF-8 becomes U+FFFD in UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kCp1251Default = '?';

std::u16string Cp1251ToUtf16(std::string_view text);
std::string Utf16ToCp1251(std::u16string_view text);

// UTF-8 <-> UTF-16. Invalid or truncated UTF-8 sequences and unpaired surrogates
// become U+FFFD; nothing is read outside the input.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

std::string Cp1251ToUtf8(std::string_view text);
std::string Utf8ToCp1251(std::string_view text);

// The code page 1251 byte for one UTF-16 unit, or kCp1251Default when it has none.
char Utf16UnitToCp1251(char16_t unit);

}  // namespace platform
