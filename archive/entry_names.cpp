// Entry names as file names. DOS archivers stored names in the DOS code page
// (437); a file name on this system is UTF-8. A name flagged as UTF-8, or one
// that already is valid UTF-8 (some writers leave the flag clear), is kept.
#include <array>
#include <cstring>

#include "archive/archive.h"

namespace tambrix {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<std::uint16_t, 128> CODE_PAGE_437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* text) {
    // Walks the terminated string one sequence at a time; a terminator inside a sequence fails the
    // continuation test (0x00 & 0xC0 is 0), so the scan stops there and reads nothing past it.
    while (*text != 0) {
        unsigned char lead = *text;
        int continuation;
        std::uint32_t minimum;
        std::uint32_t code_point;
        if (lead < 0x80) {
            ++text;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // Example: C3 A9 builds 0x03 << 6 | 0x29 = 0xE9, at least 0x80, so it passes; C1 81
            // builds 0x41, below the minimum, an overlong form.
            continuation = 1, minimum = 0x80, code_point = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2, minimum = 0x800, code_point = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3, minimum = 0x10000, code_point = lead & 0x07u;
        } else {
            // Bytes 0x80 to 0xBF here are continuations with no lead, and 0xF8 and above begin no
            // sequence.
            return false;
        }
        for (int i = 1; i <= continuation; ++i) {
            if ((text[i] & 0xC0) != 0x80) return false;
            code_point = code_point << 6 | (text[i] & 0x3Fu);
        }
        if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        text += continuation + 1;
    }
    return true;
}

}  // namespace

bool name_as_utf8(const char* name, bool flagged_utf8, char* out, std::size_t out_size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t length = std::strlen(name);
    // A name that passes is copied whole with its terminator, so it needs length + 1 bytes of out.
    if (flagged_utf8 || is_valid_utf8(bytes)) {
        if (length >= out_size) return false;
        std::memcpy(out, name, length + 1);
        return true;
    }
    std::size_t used = 0;
    for (; *bytes != 0; ++bytes) {
        char encoded[3];
        std::size_t count;
        // Bytes below 0x80 are the same in both encodings and pass through as one byte.
        if (*bytes < 0x80) {
            encoded[0] = static_cast<char>(*bytes), count = 1;
        } else if (std::uint16_t code_point = CODE_PAGE_437_HIGH[*bytes - 0x80u]; code_point < 0x800) {
            // Example: code point 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
            encoded[0] = static_cast<char>(0xC0 | code_point >> 6);
            encoded[1] = static_cast<char>(0x80 | (code_point & 0x3F));
            count = 2;
        } else {
            encoded[0] = static_cast<char>(0xE0 | code_point >> 12);
            encoded[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
            encoded[2] = static_cast<char>(0x80 | (code_point & 0x3F));
            count = 3;
        }
        // The test keeps one byte free for the terminator: with out_size 4, three encoded bytes
        // fit and any fourth fails.
        if (used + count >= out_size) return false;
        std::memcpy(out + used, encoded, count);
        used += count;
    }
    // When false is returned, out holds a partial name with no terminator.
    out[used] = '\0';
    return true;
}

}  // namespace tambrix
