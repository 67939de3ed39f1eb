// Paths as the library writes them, made into paths this system understands.
// The library writes backslashes; the system wants slashes. A path that the
// caller gave is otherwise used as spelled.
//
// Below its destination the library goes one name at a time from a handle on
// the directory above (files_and_directories.cpp), and there a name is found
// as a Windows file system would find it: as spelled when it exists so, else
// without regard to ASCII case (on FAT any spelling names the same file). A
// name that matches nothing is created as spelled.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {
namespace {

struct Listing {
    // Folded name -> the entry it stands for. When several entries fold to
    // the same name (possible here, not on Windows), the first in byte order
    // is taken, so the choice never depends on the order readdir returns.
    std::map<std::string, std::string> by_folded_name;
};

// Directory listings read or made during the current call, by the
// directory's identity: a call that extracts n files into a directory reads
// it once, and a directory the call made is never read at all.
std::map<internal::DirectoryIdentity, Listing> listings;
bool call_open = false;
std::uint64_t calls_begun = 0;

std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

void learn_name(Listing& listing, const std::string& name) {
    auto [entry, inserted] = listing.by_folded_name.emplace(folded(name), name);
    if (!inserted && name < entry->second) entry->second = name;
}

// Reads the directory open as descriptor; the descriptor stays open.
bool read_listing(int descriptor, Listing& listing) {
    const int own = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* stream = fdopendir(own);
    if (stream == nullptr) {
        ::close(own);
        return false;
    }
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") learn_name(listing, name);
    }
    closedir(stream);
    return true;
}

}  // namespace

void begin_call() {
    listings.clear();
    internal::forget_spooled_files();
    call_open = true;
    ++calls_begun;
}

void end_call() {
    listings.clear();
    internal::forget_spooled_files();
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

bool directory_identity(int descriptor, DirectoryIdentity& identity) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    identity = DirectoryIdentity{status.st_dev, status.st_ino};
    return true;
}

std::string match_in_any_case(int descriptor, const DirectoryIdentity& identity, const std::string& name) {
    const Listing* listing = nullptr;
    Listing uncached;
    if (call_open) {
        auto found = listings.find(identity);
        if (found == listings.end()) {
            Listing fresh;
            if (!read_listing(descriptor, fresh)) return {};
            found = listings.emplace(identity, std::move(fresh)).first;
        }
        listing = &found->second;
    } else {
        if (!read_listing(descriptor, uncached)) return {};
        listing = &uncached;
    }
    auto match = listing->by_folded_name.find(folded(name));
    return match != listing->by_folded_name.end() ? match->second : std::string{};
}

bool known_absent(const DirectoryIdentity& directory, const std::string& name) {
    if (!call_open) return false;
    auto found = listings.find(directory);
    return found != listings.end() && found->second.by_folded_name.count(folded(name)) == 0;
}

void learn_created_in(const DirectoryIdentity& directory, const std::string& name) {
    if (!call_open) return;
    auto found = listings.find(directory);
    if (found != listings.end()) learn_name(found->second, name);
}

void learn_empty(const DirectoryIdentity& directory) {
    if (call_open) listings[directory] = Listing{};
}

std::string file_in_directory(const std::string& system_directory, const char* library_name) {
    const std::string name = system_path(library_name);
    const std::string directory = system_directory.empty() ? "." : system_directory;
    const std::string spelled = system_directory.empty() ? name : directory + "/" + name;
    struct stat status {};
    if (::lstat(spelled.c_str(), &status) == 0) return spelled;
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return spelled;
    Listing listing;
    std::string match;
    if (read_listing(descriptor, listing)) {
        auto found = listing.by_folded_name.find(folded(name));
        if (found != listing.by_folded_name.end()) match = found->second;
    }
    ::close(descriptor);
    if (match.empty()) return spelled;
    return system_directory.empty() ? match : directory + "/" + match;
}

}  // namespace internal
}  // namespace platform
