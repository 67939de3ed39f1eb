/*
 * Turns raw name bytes into text that can be printed at a terminal. display_text keeps the input
 * as it is when is_valid_utf8 accepts it; otherwise it reads each byte as Windows-1252 through
 * windows1252_to_utf8. In either case, control bytes are replaced with their Unicode control
 * pictures, and append_utf8 does all the encoding to UTF-8.
 */
#include "trace_text.h"

#include <array>
#include <cstdint>

namespace tambrix_cli {
namespace {

// Windows-1252 differs from ISO 8859-1 (and so from the first 256 code
// points) only in 0x80 to 0x9F; every other byte is its own code point.
constexpr std::array<char32_t, 32> WINDOWS_1252_HIGH_CONTROLS = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t windows1252_code_point(std::uint8_t byte) {
    // The table holds only the 32 bytes 0x80 to 0x9F, indexed from 0.
    if (byte >= 0x80 && byte <= 0x9F) return WINDOWS_1252_HIGH_CONTROLS[byte - 0x80u];
    return byte;
}

void append_utf8(std::string& out, char32_t code_point) {
    // Encodes one code point in 1 to 4 bytes, chosen by its size; for 0x20AC this gives E2 82 AC.
    const auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// Matches the C0 controls and DEL.
bool is_control(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// U+2400 + n pictures the control n; DEL has its own picture, U+2421.
char32_t control_picture(std::uint8_t byte) { return byte == 0x7F ? char32_t{0x2421} : char32_t{0x2400} + byte; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        std::uint32_t smallest = 0;  // below it the form is overlong
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code_point = lead & 0x07u, smallest = 0x10000;
        } else {
            // A byte from 0x80 to 0xBF with no lead before it, or a lead byte from 0xF8 up, makes
            // the text invalid.
            return false;
        }
        // A sequence cut short by the end of the text is invalid.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        // Overlong forms and values past the range are refused: C0 80 decodes to 0, which is below
        // 0x80, and F4 90 80 80 decodes to 0x110000, which is above 0x10FFFF.
        if (code_point < smallest || code_point > 0x10FFFF) return false;
        // Surrogates are not code points that UTF-8 may carry; for example, ED A0 80 decodes to
        // 0xD800.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
        i += length;
    }
    return true;
}

std::string windows1252_to_utf8(std::string_view text) {
    std::string out;
    // This is only a starting capacity, and out grows as needed.
    out.reserve(text.size() * 2);
    for (const char byte : text) append_utf8(out, windows1252_code_point(static_cast<std::uint8_t>(byte)));
    return out;
}

std::string display_text(std::string_view text) {
    const std::string utf8 = is_valid_utf8(text) ? std::string(text) : windows1252_to_utf8(text);
    std::string out;
    out.reserve(utf8.size());
    // Testing byte by byte cannot split a multibyte character, since every byte of one is 0x80 or
    // above and so never a control. A tab, 0x09, becomes U+2409.
    for (const char byte : utf8) {
        const auto value = static_cast<std::uint8_t>(byte);
        if (is_control(value)) {
            append_utf8(out, control_picture(value));
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

}  // namespace tambrix_cli
