// Turns the texts the library shows into lines of UTF-8 for the terminal and
// for --trace. The library's own texts are Windows-1252; a text quoting an
// entry name carries the name's bytes as stored, which may already be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tambrix_cli {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Reads every byte as Windows-1252. The five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 characters of the
// same value, so no byte is lost.
std::string windows1252_to_utf8(std::string_view text);

// The text as one line of UTF-8: kept as it is when it is valid UTF-8, read
// as Windows-1252 otherwise. Control characters (C0 and DEL) become their
// visible pictures (U+2400 to U+241F, U+2421), so a tab or a line break in
// an entry name cannot split a trace line or drive the terminal.
std::string display_text(std::string_view text);

}  // namespace tambrix_cli
