// Private profile files (.ini), read by the Windows rules: "[section]" and
// "key=value" lines, names compared without regard to ASCII case, white
// space around names and values dropped, one pair of surrounding quotes
// dropped from a value, ";" lines are comments, and the first of duplicate
// keys wins. A missing file reads as a file without keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_services.h"
#include "platform/layer_internals.h"
#include "tambrix.h"

namespace platform {
namespace {

struct Section {
    std::string folded_name;
    std::vector<std::pair<std::string, std::string>> keys;  // folded key, value
};

using Profile = std::vector<Section>;

// The host's choice of directory, when it made one: the host's, whichever
// thread makes the calls.
std::optional<std::string> host_profile_directory;
std::mutex host_profile_directory_lock;

// The library reads up to 32767 keys of one file in a call; the file is
// parsed once per call, not once per key. Outside a call nothing is kept,
// so a host that rewrites the file between reads always sees the new one.
struct CachedProfile {
    std::string path;
    std::uint64_t call = 0;
    bool valid = false;
    Profile profile;
};
thread_local internal::PerThread<CachedProfile> cache;

std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

Profile parse_profile(std::string_view text) {
    // Notepad starts a UTF-8 file with a byte order mark; it is not part of
    // the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Profile profile;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            // A header without "]" names what follows "[".
            const std::string_view name = close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
            profile.push_back(Section{folded(trimmed(name)), {}});
            continue;
        }
        // A line without "=" names no value, and keys before the first
        // section belong to none: neither can be looked up.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || profile.empty()) continue;
        profile.back().keys.emplace_back(folded(trimmed(line.substr(0, equals))),
                                         std::string(unquoted(trimmed(line.substr(equals + 1)))));
    }
    return profile;
}

// A file named without a directory lives in the profile directory: the
// host's choice, else $TAMBRIX_PROFILE_DIR, else the working directory.
std::string profile_path(const char* file_name) {
    const std::string_view name = file_name != nullptr ? file_name : "";
    if (name.find_first_of("/\\") != std::string_view::npos) return internal::system_path(file_name);
    std::optional<std::string> chosen;
    {
        const std::lock_guard lock(host_profile_directory_lock);
        chosen = host_profile_directory;
    }
    std::string directory;
    if (chosen) {
        directory = *chosen;
    } else if (const char* from_environment = std::getenv("TAMBRIX_PROFILE_DIR")) {
        directory = from_environment;
    }
    return internal::file_in_directory(directory, file_name);
}

// Read with the system's own calls: file streams would bring their locale
// machinery into every program that links the library.
Profile read_profile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return parse_profile(text);
}

const Profile& profile_for(const char* file_name) {
    const std::string path = profile_path(file_name);
    CachedProfile& cached = cache.get();
    const bool reusable = internal::inside_call() && cached.valid && cached.call == internal::call_number() &&
                          cached.path == path;
    if (!reusable) {
        cached.profile = read_profile(path);
        cached.path = path;
        cached.call = internal::call_number();
        cached.valid = internal::inside_call();
    }
    return cached.profile;
}

// The value of the key, or null when the file, the section or the key is
// missing. Only the first section of a name is searched, as on Windows.
const std::string* find_value(const char* section, const char* key, const char* file_name) {
    if (section == nullptr || key == nullptr) return nullptr;
    const std::string folded_section = folded(section);
    const std::string folded_key = folded(key);
    for (const Section& candidate : profile_for(file_name)) {
        if (candidate.folded_name != folded_section) continue;
        for (const auto& [name, value] : candidate.keys) {
            if (name == folded_key) return &value;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

// Reads an optional sign and decimal digits, as Windows does, and gives the
// value as a 16-bit word: "-3" is 0xFFFD, which the caller takes as -3.
// Digits past 16 bits wrap, as they did in the 16-bit original. A key whose
// value is empty gives the default; one that starts with no digit gives 0.
UINT GetPrivateProfileInt(const char* section, const char* key, int default_value, const char* file_name) {
    const std::string* value = find_value(section, key, file_name);
    if (value == nullptr || value->empty()) return static_cast<UINT>(default_value);
    std::size_t position = 0;
    const bool negative = (*value)[0] == '-';
    if ((*value)[0] == '-' || (*value)[0] == '+') ++position;
    std::uint32_t number = 0;
    while (position < value->size() && (*value)[position] >= '0' && (*value)[position] <= '9') {
        number = number * 10 + static_cast<std::uint32_t>((*value)[position] - '0');
        ++position;
    }
    if (negative) number = 0 - number;
    return static_cast<UINT>(number & 0xFFFF);
}

// Copies the value, or the default, as at most buffer_size - 1 bytes and a
// terminator, and returns the count copied. Listing the keys or sections
// (a null key or section) is not needed by the library and gives the default.
int GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                            int buffer_size, const char* file_name) {
    if (buffer == nullptr || buffer_size <= 0) return 0;
    const std::string* value = find_value(section, key, file_name);
    const char* text = value != nullptr ? value->c_str() : default_value != nullptr ? default_value : "";
    std::size_t count = std::strlen(text);
    if (count > static_cast<std::size_t>(buffer_size - 1)) count = static_cast<std::size_t>(buffer_size - 1);
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

namespace internal {

void release_profile_cache() { cache.release(); }

}  // namespace internal
}  // namespace platform

extern "C" void tambrix_set_profile_dir(const char* directory) {
    const std::lock_guard lock(platform::host_profile_directory_lock);
    try {
        if (directory != nullptr) {
            platform::host_profile_directory = directory;
        } else {
            platform::host_profile_directory.reset();
        }
    } catch (const std::bad_alloc&) {
        // A directory that cannot be kept falls back as NULL does.
        platform::host_profile_directory.reset();
    }
}
