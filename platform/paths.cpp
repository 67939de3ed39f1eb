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
#include <vector>

#include "platform/host_services.h"
#include "platform/layer_internals.h"

namespace platform {
namespace {

char folded_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) c = folded_char(c);
    return result;
}

// A 32-bit digest of a name without regard to ASCII case; never 0, which
// marks a free slot.
std::uint32_t folded_digest(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(folded_char(c));
        hash *= 0x100000001b3u;
    }
    const auto digest = static_cast<std::uint32_t>(hash >> 32 ^ hash);
    return digest != 0 ? digest : 1;
}

// What a directory holds, as the digests of its names in an open-addressed
// table: a name whose digest is missing is surely absent, and no system call
// need look for it; one whose digest is there is looked for on disk. A few
// bytes a name, where the names themselves would cost a hundred.
struct Listing {
    std::vector<std::uint32_t> slots;  // a power of two of them, 0 = free
    std::uint32_t used = 0;
};

constexpr std::uint32_t FIRST_SLOT_COUNT = 16;

bool holds(const Listing& listing, std::uint32_t digest) {
    if (listing.slots.empty()) return false;
    const std::size_t mask = listing.slots.size() - 1;
    for (std::size_t i = digest & mask;; i = (i + 1) & mask) {
        if (listing.slots[i] == digest) return true;
        if (listing.slots[i] == 0) return false;
    }
}

void put_digest(std::vector<std::uint32_t>& slots, std::uint32_t digest) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = digest & mask;
    while (slots[i] != 0 && slots[i] != digest) i = (i + 1) & mask;
    slots[i] = digest;
}

// The digests of every listing together stay below this many slots (a
// quarter of a megabyte); past it the listings of other directories are
// dropped, and read again from disk should the call come back to them.
constexpr std::size_t LISTING_SLOT_BUDGET = std::size_t{1} << 16;
std::size_t listing_slot_budget = LISTING_SLOT_BUDGET;
std::size_t slots_in_listings = 0;

// Directory listings read or made during the current call, by the
// directory's identity: a call that extracts n files into a directory reads
// it once, and a directory the call made is never read at all.
std::map<internal::DirectoryIdentity, Listing> listings;
bool call_open = false;
std::uint64_t calls_begun = 0;

void forget_listings() {
    listings.clear();
    slots_in_listings = 0;
}

// Keeps the listings within their budget when the one of directory is to
// grow by extra slots; only that one is kept past it.
void make_room(const internal::DirectoryIdentity& directory, std::size_t extra) {
    if (slots_in_listings + extra <= listing_slot_budget) return;
    for (auto it = listings.begin(); it != listings.end();) {
        if (it->first == directory) {
            ++it;
            continue;
        }
        slots_in_listings -= it->second.slots.size();
        it = listings.erase(it);
    }
}

void learn_digest(const internal::DirectoryIdentity& directory, Listing& listing, std::uint32_t digest) {
    if (listing.slots.empty() || (listing.used + 1) * 4 > listing.slots.size() * 3) {
        const std::size_t size = listing.slots.empty() ? FIRST_SLOT_COUNT : listing.slots.size() * 2;
        make_room(directory, size - listing.slots.size());
        std::vector<std::uint32_t> grown(size, 0);
        for (std::uint32_t kept : listing.slots) {
            if (kept != 0) put_digest(grown, kept);
        }
        slots_in_listings += size - listing.slots.size();
        listing.slots = std::move(grown);
    }
    if (!holds(listing, digest)) {
        put_digest(listing.slots, digest);
        ++listing.used;
    }
}

// The spellings of one directory's names, by folded name: what a name
// found there in another case is called. When several entries fold to the
// same name (possible here, not on Windows), the first in byte order is
// taken, so the choice never depends on the order readdir returns. Only the
// directory last asked about is kept: it is needed only when a name is
// there in another case.
struct Spellings {
    bool kept = false;
    internal::DirectoryIdentity directory{};
    std::map<std::string, std::string> by_folded_name;
};
Spellings spellings;

void learn_spelling(std::map<std::string, std::string>& by_folded_name, const std::string& name) {
    auto [entry, inserted] = by_folded_name.emplace(folded(name), name);
    if (!inserted && name < entry->second) entry->second = name;
}

// Calls take(name) for every name in the directory open as descriptor; the
// descriptor stays open.
template <typename Take>
bool read_directory(int descriptor, Take take) {
    const int own = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* stream = fdopendir(own);
    if (stream == nullptr) {
        ::close(own);
        return false;
    }
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") take(name);
    }
    closedir(stream);
    return true;
}

// Finds in the directory open as descriptor the entry that folds to the
// same name as name (the first in byte order); match stays empty when there
// is none. digests, when given, learns every name read. False when the
// directory cannot be read.
bool read_match(int descriptor, std::string_view name, std::string& match, Listing* digests,
                const internal::DirectoryIdentity& directory) {
    const std::string wanted = folded(name);
    bool found = false;
    return read_directory(descriptor, [&](std::string_view entry) {
        if (digests != nullptr) learn_digest(directory, *digests, folded_digest(entry));
        if (entry.size() == wanted.size() && folded(entry) == wanted && (!found || entry < match)) {
            match = entry;
            found = true;
        }
    });
}

void forget_spellings() {
    spellings.kept = false;
    spellings.by_folded_name.clear();
}

}  // namespace

void begin_call() {
    forget_listings();
    forget_spellings();
    internal::forget_spooled_files();
    call_open = true;
    ++calls_begun;
}

void end_call() {
    forget_listings();
    forget_spellings();
    internal::forget_spooled_files();
    internal::release_kept_blocks();
    call_open = false;
}

namespace internal {

bool inside_call() { return call_open; }

void set_listing_budget(std::size_t slots) { listing_slot_budget = slots != 0 ? slots : LISTING_SLOT_BUDGET; }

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
    std::string match;
    if (!call_open) {
        read_match(descriptor, name, match, nullptr, identity);
        return match;
    }
    auto found = listings.find(identity);
    if (found == listings.end()) {
        Listing& fresh = listings[identity];
        if (!read_match(descriptor, name, match, &fresh, identity)) {
            slots_in_listings -= fresh.slots.size();
            listings.erase(identity);
        }
        return match;
    }
    if (!holds(found->second, folded_digest(name))) return match;
    // There in some spelling, or a name of the same digest: the spellings tell.
    if (!spellings.kept || spellings.directory != identity) {
        forget_spellings();
        const bool read = read_directory(descriptor, [](std::string_view entry) {
            learn_spelling(spellings.by_folded_name, std::string(entry));
        });
        if (!read) {
            forget_spellings();
            return match;
        }
        spellings.kept = true;
        spellings.directory = identity;
    }
    auto spelled = spellings.by_folded_name.find(folded(name));
    if (spelled != spellings.by_folded_name.end()) match = spelled->second;
    return match;
}

bool known_absent(const DirectoryIdentity& directory, std::string_view name) {
    if (!call_open) return false;
    auto found = listings.find(directory);
    return found != listings.end() && !holds(found->second, folded_digest(name));
}

void learn_created_in(const DirectoryIdentity& directory, const std::string& name) {
    if (!call_open) return;
    auto found = listings.find(directory);
    if (found != listings.end()) learn_digest(directory, found->second, folded_digest(name));
    if (spellings.kept && spellings.directory == directory) learn_spelling(spellings.by_folded_name, name);
}

void learn_empty(const DirectoryIdentity& directory) {
    if (!call_open) return;
    auto found = listings.find(directory);
    if (found != listings.end()) {
        slots_in_listings -= found->second.slots.size();
        found->second = Listing{};
    } else {
        listings.emplace(directory, Listing{});
    }
    if (spellings.kept && spellings.directory == directory) forget_spellings();
}

std::string file_in_directory(const std::string& system_directory, const char* library_name) {
    const std::string name = system_path(library_name);
    const std::string directory = system_directory.empty() ? "." : system_directory;
    const std::string spelled = system_directory.empty() ? name : directory + "/" + name;
    struct stat status {};
    if (::lstat(spelled.c_str(), &status) == 0) return spelled;
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return spelled;
    std::string match;
    read_match(descriptor, name, match, nullptr, DirectoryIdentity{});
    ::close(descriptor);
    if (match.empty()) return spelled;
    return system_directory.empty() ? match : directory + "/" + match;
}

}  // namespace internal
}  // namespace platform
