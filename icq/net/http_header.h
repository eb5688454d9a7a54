// Reading an HTTP response header: the bytes up to and including the empty line that ends
// it, as the proxy sockets collect them. Pure functions of the bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True when the bytes end with the empty line (CR LF CR LF) that closes a header.
bool EndsWithBlankLine(const uint8_t* data, size_t len);
// Everything after the first space of the first line ("HTTP/1.0 200 OK" gives "200 OK"); the
// whole line when it has no space.
std::string HttpStatusText(std::string_view header);

// A status text ("200 OK") of any 2xx code: three digits, the first a 2, then a blank or
// nothing.
bool IsSuccessStatus(std::string_view status_text);

enum class TContentLength { Absent, Value, Invalid };
// Finds the first header line named Content-Length, in any case, and reads its value as a
// decimal number; blanks around it are allowed. Invalid (with the offending value in *text)
// for anything else; a value beyond 64 bits reads as UINT64_MAX.
TContentLength ReadContentLength(std::string_view header, uint64_t* value, std::string* text);
// Lower case in code page 1251: Latin and Cyrillic letters.
std::string LowerCase1251(std::string_view text);
