// The component's numbered error messages in five languages. Every part that reports an
// error takes its text from here in the language it was given. Pure lookup, safe from any
// thread.
#pragma once

#include <string>

#include "icq/lang/lang_type.h"

// Text of message `Code` (1 to 26) in `Language` as single-byte code page 1251 text; letters
// that code page lacks read as '?'. Every other code gives the empty text. Callers append to
// texts that end in ": " (code 19: the proxy's status follows).
std::string GetErrorText(TICQLangType Language, int Code);
