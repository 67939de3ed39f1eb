// The seven texts the library shows in the caller's language.
#pragma once

#include <cstdint>

#include "platform/host_services.h"

namespace tambrix {

inline constexpr std::int16_t TEXT_TITLE_DONE = 0;
inline constexpr std::int16_t TEXT_OUT_OF_MEMORY = 1;
inline constexpr std::int16_t TEXT_DONE = 2;
inline constexpr std::int16_t TEXT_MEMORY_ERROR = 3;
inline constexpr std::int16_t TEXT_FILE_LABEL = 4;
inline constexpr std::int16_t TEXT_OPEN_ERROR = 5;
inline constexpr std::int16_t TEXT_FOUND_COUNT = 6;

inline constexpr std::int16_t LANGUAGE_STRIDE = 100;

// The text n in the call's language, in text_buffer until the next lookup.
// A language the table does not hold shows the English text. Null only for a
// text number that does not exist.
const char* localized_text(std::int16_t n);

// The module's string table, handed to the system when the library is loaded.
extern const platform::StringResource STRING_TABLE[];
extern const int STRING_TABLE_SIZE;

}  // namespace tambrix
