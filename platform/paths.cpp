// Paths as the library writes them, made into paths this system understands.
// The library writes backslashes; the system wants slashes. A path is used as
// spelled; only the profile file, a name of the library's own, is found in
// any case.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {
namespace {

thread_local bool call_open = false;
thread_local std::uint64_t calls_begun = 0;

char folded_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (folded_char(a[i]) != folded_char(b[i])) return false;
    }
    return true;
}

// The entry of directory that is name in some case; the first in byte order
// when several are, so the choice never depends on the order readdir gives.
std::string match_in_any_case(const std::string& directory, const std::string& name) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return {};
    std::string match;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view candidate = entry->d_name;
        if (equal_ignoring_ascii_case(candidate, name) && (match.empty() || candidate < match)) match = candidate;
    }
    ::closedir(stream);
    return match;
}

}  // namespace

void begin_call() {
    internal::forget_named_files();
    internal::forget_spooled_files();
    call_open = true;
    ++calls_begun;
}

bool call_in_progress() { return call_open; }

void abandon_call() {
    internal::close_every_file();
    internal::release_every_block();
}

// Nothing of the call stays with the thread: what its tables would keep
// goes, and so do the tables themselves once they hold nothing.
void end_call() {
    internal::forget_named_files();
    internal::forget_spooled_files();
    internal::release_empty_memory_tables();
    internal::release_empty_file_tables();
    internal::release_profile_cache();
    call_open = false;
}

namespace internal {

bool inside_call() { return call_open; }

std::uint64_t call_number() { return calls_begun; }

std::string system_path(const char* library_path) {
    std::string path = library_path != nullptr ? library_path : "";
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::string file_in_directory(const std::string& system_directory, const char* library_name) {
    const std::string name = system_path(library_name);
    const std::string directory = system_directory.empty() ? "." : system_directory;
    const std::string spelled = system_directory.empty() ? name : directory + "/" + name;
    struct stat status {};
    if (::lstat(spelled.c_str(), &status) == 0) return spelled;
    const std::string match = match_in_any_case(directory, name);
    if (match.empty()) return spelled;
    return system_directory.empty() ? match : directory + "/" + match;
}

}  // namespace internal
}  // namespace platform
