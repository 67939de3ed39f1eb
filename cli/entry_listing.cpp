#include "entry_listing.h"

#include <cinttypes>
#include <cstdint>

#include "tambrix.h"
#include "trace_text.h"

namespace tambrix_cli {
namespace {

struct Listing {
    const std::vector<std::string>* names;
    std::vector<bool> name_used;
    std::FILE* out;
    std::uint64_t entries = 0;
    std::uint64_t total_size = 0;
    bool size_unknown = false;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char slash_for_backslash(char c) { return c == '\\' ? '/' : c; }

void list_one(const tambrix_entry* entry, void* context) {
    Listing& listing = *static_cast<Listing*>(context);
    if (!listing.names->empty()) {
        bool selected = false;
        for (std::size_t i = 0; i < listing.names->size(); ++i) {
            if (!name_selects((*listing.names)[i], entry->name)) continue;
            listing.name_used[i] = true;
            selected = true;
        }
        if (!selected) return;
    }
    ++listing.entries;
    char size[24];
    if (entry->uncompressed_size == TAMBRIX_SIZE_UNKNOWN) {
        std::snprintf(size, sizeof size, "%s", "?");
        listing.size_unknown = true;
    } else {
        std::snprintf(size, sizeof size, "%" PRIu64, entry->uncompressed_size);
        listing.total_size += entry->uncompressed_size;
    }
    // DOS date and time fields, shown as they stand, even when they name no real day.
    const unsigned date = entry->dos_date;
    const unsigned time = entry->dos_time;
    const std::string name = display_text(*entry->file_name != '\0' ? entry->file_name : entry->name);
    std::fprintf(listing.out, "%12s  %-10s  %04u-%02u-%02u %02u:%02u  %s%s\n", size,
                 method_name(entry->method).c_str(), 1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F,
                 time >> 11, time >> 5 & 0x3F, name.c_str(), (entry->flags & 1) != 0 ? "  (encrypted)" : "");
}

}  // namespace

std::string method_name(unsigned method) {
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: case 3: case 4: case 5: return "Reduced:" + std::to_string(method - 1);
    case 6: return "Imploded";
    case 8: return "Deflated";
    default: return "Method " + std::to_string(method);
    }
}

bool name_selects(const std::string& selector, const std::string& stored_name) {
    if (selector.size() != stored_name.size()) return false;
    for (std::size_t i = 0; i < selector.size(); ++i) {
        if (ascii_lower(slash_for_backslash(selector[i])) != ascii_lower(slash_for_backslash(stored_name[i])))
            return false;
    }
    return true;
}

int list_entries(const std::string& archive, const std::vector<std::string>& names, std::FILE* out) {
    Listing listing{&names, std::vector<bool>(names.size(), false), out};
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "Size", "Method", "Date       Time", "Name");
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "------------", "----------", "----------------", "----");
    if (tambrix_list(archive.c_str(), list_one, &listing) < 0) {
        std::fflush(out);
        std::fprintf(stderr, "tambrix: %s cannot be opened or is no ZIP archive\n", display_text(archive).c_str());
        return 1;
    }
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "------------", "", "", "----");
    std::fprintf(out, "%12" PRIu64 "  %-10s  %-16s  %" PRIu64 " %s%s\n", listing.total_size, "", "", listing.entries,
                 listing.entries == 1 ? "entry" : "entries",
                 listing.size_unknown ? " (the last one's size only extraction can tell)" : "");
    std::fflush(out);
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (listing.name_used[i]) continue;
        std::fprintf(stderr, "tambrix: no entry %s\n", display_text(names[i]).c_str());
        status = 1;
    }
    return status;
}

}  // namespace tambrix_cli
