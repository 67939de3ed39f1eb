// String resources and formatting: the library's string table, looked up by
// id, and a wsprintf that can never write past its buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host_services.h"

namespace platform {
namespace {

struct Module {
    const StringResource* strings;
    int string_count;
};

// Instance handle n is modules[n - 1]. Modules are never unloaded: the
// library loads once per process.
std::vector<Module> modules;

const char* find_string(HINSTANCE instance, UINT id) {
    if (instance == 0 || instance > modules.size()) return nullptr;
    const Module& module = modules[instance - 1];
    for (int i = 0; i < module.string_count; ++i) {
        if (module.strings[i].id == id) return module.strings[i].text;
    }
    return nullptr;
}

}  // namespace

HINSTANCE load_module(const StringResource* strings, int string_count) {
    if (modules.size() >= 0xFFFF) return 0;
    modules.push_back(Module{strings, strings != nullptr && string_count > 0 ? string_count : 0});
    return static_cast<HINSTANCE>(modules.size());
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int buffer_size) {
    if (buffer == nullptr || buffer_size <= 0) return 0;
    const char* text = find_string(instance, id);
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // At most size - 1 bytes and a terminator, as on Windows.
    std::size_t count = std::strlen(text);
    if (count > static_cast<std::size_t>(buffer_size - 1)) count = static_cast<std::size_t>(buffer_size - 1);
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

int wsprintf(char* buffer, std::uint32_t buffer_size, const char* format, ...) {
    if (buffer == nullptr || buffer_size == 0) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    std::va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(buffer, buffer_size, format, arguments);
    va_end(arguments);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // Like wsprintf, the result is what was stored, not what would have been.
    const std::uint32_t stored = static_cast<std::uint32_t>(wanted) < buffer_size
                                     ? static_cast<std::uint32_t>(wanted)
                                     : buffer_size - 1;
    return static_cast<int>(stored);
}

}  // namespace platform
