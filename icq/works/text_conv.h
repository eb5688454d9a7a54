// Text conversions of the ICQ component: message texts arriving as UTF-8, big-endian UCS-2 or
// rich text become single-byte text (code page 1251), the extended-status note goes out as
// UTF-8, and the hexadecimal, Base64, tag and field helpers that packets rely on.
// Pure functions of their input: any thread may call them, none fails, and none reads outside
// its input whatever the bytes are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "icq/works/icq_types.h"

// Exactly `count` lowercase hexadecimal digits of value, most significant first: higher digits
// are dropped, missing ones are zeros. Empty for count <= 0.
std::string IntToHexText(int count, uint64_t value);
// The value of a hexadecimal text, each character weighted by its position from the end.
// Accepts 0-9, a-f and A-F; any other character counts as the digit 0. Only the low 32 bits
// of a text longer than 8 digits remain.
uint32_t HexTextToInt(std::string_view text);
// Each byte as two lowercase hexadecimal digits.
std::string TextToHex(std::string_view bytes);
// Each pair of digits from the start becomes one byte; a last single digit is its own pair.
std::string HexToText(std::string_view text);

// One UTF-16 code unit as single-byte text: one byte, '?' when code page 1251 lacks it, empty
// for the unit 0.
std::string WideCharToText(uint16_t code);
// Big-endian UCS-2 bytes, each unit through WideCharToText; a last odd byte is ignored.
std::string UCS2BEToText(std::string_view bytes);
// UTF-8 to single-byte text. Malformed sequences become '?'. When the input is not empty but
// the result is, the input is returned unchanged.
std::string UTF8ToText(std::string_view bytes);
// Texts that mix single bytes and UTF-8: bytes below 0xC0 are copied, a lead byte from 0xC0
// takes the bytes its length says (continuation bits unchecked) and is converted as one
// sequence; a sequence cut off by the end is dropped.
std::string UTF8MixedToText(std::string_view bytes);
// One UTF-8 sequence to single-byte text.
std::string UTF8SeqToText(std::string_view bytes);
// Single-byte text to UTF-8. The whole text is converted, also where its UTF-8 form is longer
// than twice its length (characters such as the ellipsis take three bytes).
std::string TextToUTF8(std::string_view text);

// Rich text to plain text. A text that does not start with "{\rtf" or whose braces do not
// balance is returned unchanged. Paragraph and line marks become CR LF, \tab a tab, \'xx the
// byte xx, \uN the character N; font and colour tables and \* destinations are dropped.
std::string RTFToPlain(std::string_view text);

// The text between the first "<name>" and the first "</name>"; empty when either is missing
// or the closing tag comes first.
std::string GetTagValue(std::string_view name, std::string_view text);
// Reads 0xFE-separated name and value fields after a leading count field and adds
// "name=value" to list for every closed pair whose parts are both non-empty.
void FEFieldsToList(std::string_view text, std::vector<std::string>& list);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(std::string_view bytes);

// Seconds since 1970-01-01 as the toolkit's date-time.
TDateTime UnixTimeToDateTime(int64_t seconds);
