// Number texts and the file test: how UINs travel in packets and how the bot reads its
// edits and lists. Pure functions; any thread may call them; none of them fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decimal text of n taken as unsigned: no sign, no leading zeros.
std::string IntToText(uint32_t n);
// Leading spaces, an optional sign, "$"/"x"/"X"/"0x"/"0X" for hexadecimal, digits up to the
// first non-digit; accumulated in 64 bits, the low 32 bits returned. 0 when nothing is read.
int32_t TextToInt(std::string_view text);
// True when the path names an existing entry that is not a directory.
bool FileExistsNotDir(const std::string& path);
