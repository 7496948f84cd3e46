// JSON strings from 8-bit text of unknown encoding (scripting names, file names,
// settings names): valid UTF-8 passes through, any other byte is taken as Latin-1, and
// control characters are escaped, so the output is always valid JSON.
#pragma once

#include <string>

// The text escaped for use between JSON quotes.
std::string JsonEscaped(const std::string& text);
// The text as a quoted JSON string.
inline std::string JsonQuoted(const std::string& text) { return "\"" + JsonEscaped(text) + "\""; }
