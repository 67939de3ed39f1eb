// Paths as the library writes them, made into paths this system understands.
// The library writes backslashes and lower-cases what its caller gave it, as
// a Windows program may: on FAT any spelling names the same file. Here a
// component that does not exist as spelled is looked up in its directory
// without regard to ASCII case, which is how a Windows file system would find
// it; one that matches nothing is left as spelled, so it is created so.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Directory listings read during the current call, by the directory's path
// as resolved. A call that extracts n files into a directory reads it once.
std::map<std::string, Listing> listings;
// The same for directories reached by handle, by the directory's identity:
// a directory the call made is never read at all.
std::map<internal::DirectoryIdentity, Listing> listings_by_identity;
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

bool read_listing(const std::string& directory, Listing& listing) {
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) return false;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") learn_name(listing, name);
    }
    closedir(stream);
    return true;
}

// The entry of directory that component stands for without regard to case;
// empty when there is none.
std::string case_insensitive_match(const std::string& directory, const std::string& component) {
    const Listing* listing = nullptr;
    Listing uncached;
    if (call_open) {
        auto found = listings.find(directory);
        if (found == listings.end()) {
            Listing fresh;
            if (!read_listing(directory, fresh)) return {};
            found = listings.emplace(directory, std::move(fresh)).first;
        }
        listing = &found->second;
    } else {
        if (!read_listing(directory, uncached)) return {};
        listing = &uncached;
    }
    auto match = listing->by_folded_name.find(folded(component));
    return match != listing->by_folded_name.end() ? match->second : std::string{};
}

// Paths found to exist during the call, by the spelling asked for. The
// library creates but never removes, so what existed still exists; the
// library tests every directory of a path for every entry, and this spares
// those tests a system call each.
std::unordered_map<std::string, std::string> known_paths;

bool name_exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + '/' + name;
}

// The path under which the component of directory resolved exists, as
// spelled or in another case; empty when it exists in no spelling.
std::string existing_path(const std::string& resolved, const std::string& component) {
    const std::string spelled = joined(resolved, component);
    if (call_open) {
        auto known = known_paths.find(spelled);
        if (known != known_paths.end()) return known->second;
    }
    std::string found;
    if (name_exists(spelled)) {
        found = spelled;
    } else {
        const std::string match = case_insensitive_match(resolved.empty() ? "." : resolved, component);
        if (!match.empty()) found = joined(resolved, match);
    }
    if (call_open && !found.empty()) known_paths.emplace(spelled, found);
    return found;
}

// Reads the directory open as descriptor; the descriptor stays open.
bool read_listing_of(int descriptor, Listing& listing) {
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
    known_paths.clear();
    listings.clear();
    listings_by_identity.clear();
    call_open = true;
    ++calls_begun;
}

void end_call() {
    known_paths.clear();
    listings.clear();
    listings_by_identity.clear();
    call_open = false;
}

namespace internal {

bool inside_call() { return call_open; }

std::uint64_t call_number() { return calls_begun; }

std::string resolve_path(const char* library_path) { return resolve_path_in("", library_path); }

std::string resolve_path_in(const std::string& system_directory, const char* library_path) {
    std::string path = library_path != nullptr ? library_path : "";
    for (char& c : path) {
        if (c == '\\') c = '/';
    }

    std::string resolved = system_directory;
    std::size_t position = 0;
    if (!path.empty() && path[0] == '/') {
        resolved.assign(1, '/');
        position = 1;
    }
    // Once a component exists in no spelling, nothing below it exists either.
    bool still_existing = true;
    while (position < path.size()) {
        std::size_t end = path.find('/', position);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(position, end - position);
        position = end + 1;
        if (component.empty()) continue;  // "a//b" is "a/b"

        if (still_existing && component != "." && component != "..") {
            std::string existing = existing_path(resolved, component);
            if (!existing.empty()) {
                resolved = std::move(existing);
                continue;
            }
            still_existing = false;
        }
        resolved = joined(resolved, component);
    }
    // A trailing slash still means "a directory" to the system.
    if (!path.empty() && path.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
    return resolved;
}

// Tells the remembered listings of something this call made, so a later
// lookup in the same call finds it without reading the directory again.
void learn_created(const std::string& system_path, bool is_directory) {
    if (!call_open) return;
    std::string path = system_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto found = listings.find(directory);
    if (found != listings.end()) learn_name(found->second, name);
    known_paths.emplace(path, path);
    // A directory just made is empty: nothing to read when files go into it.
    if (is_directory) listings[path] = Listing{};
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
        auto found = listings_by_identity.find(identity);
        if (found == listings_by_identity.end()) {
            Listing fresh;
            if (!read_listing_of(descriptor, fresh)) return {};
            found = listings_by_identity.emplace(identity, std::move(fresh)).first;
        }
        listing = &found->second;
    } else {
        if (!read_listing_of(descriptor, uncached)) return {};
        listing = &uncached;
    }
    auto match = listing->by_folded_name.find(folded(name));
    return match != listing->by_folded_name.end() ? match->second : std::string{};
}

void learn_created_in(const DirectoryIdentity& directory, const std::string& name) {
    if (!call_open) return;
    auto found = listings_by_identity.find(directory);
    if (found != listings_by_identity.end()) learn_name(found->second, name);
}

void learn_empty(const DirectoryIdentity& directory) {
    if (call_open) listings_by_identity[directory] = Listing{};
}

}  // namespace internal
}  // namespace platform
