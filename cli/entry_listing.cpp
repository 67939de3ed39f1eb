/*
 * Lists a ZIP archive's entries as a table. list_entries prints the header and passes list_one to
 * tambrix_list, with a Listing as its context. list_one runs once per entry: it skips entries the
 * names do not select, prints one row and adds the entry to the count and the size total.
 * list_entries then prints the total line and reports every name that matched no entry; any such
 * name makes the exit status 1. method_name turns ZIP method numbers into the Method column's
 * labels.
 */
#include "entry_listing.h"

#include <cinttypes>
#include <cstdint>

#include "name_selection.h"
#include "tambrix.h"
#include "trace_text.h"

namespace tambrix_cli {
namespace {

struct Listing {
    NameSelection selection;
    std::FILE* out;
    std::uint64_t entries = 0;
    std::uint64_t total_size = 0;
    // Set once any counted entry's size is unknown; that entry's size is left out of total_size.
    bool size_unknown = false;
};

void list_one(const tambrix_entry* entry, void* context) {
    Listing& listing = *static_cast<Listing*>(context);
    if (!listing.selection.selects(*entry)) return;
    ++listing.entries;
    // 24 bytes fit the largest uint64 value, which has 20 digits, plus the terminating NUL.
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
    // file_name is used when its first byte is not NUL; otherwise name is shown.
    const std::string name = display_text(*entry->file_name != '\0' ? entry->file_name : entry->name);
    // Date bits 9–15 count years from 1980, bits 5–8 the month and bits 0–4 the day. For example,
    // date 0x0021 prints 1980-01-01. Time bits 11–15 give the hour and bits 5–10 the minute;
    // seconds are not shown. Flag bit 0 marks an encrypted entry.
    std::fprintf(listing.out, "%12s  %-10s  %04u-%02u-%02u %02u:%02u  %s%s\n", size,
                 method_name(entry->method).c_str(), 1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F,
                 time >> 11, time >> 5 & 0x3F, name.c_str(), (entry->flags & 1) != 0 ? "  (encrypted)" : "");
}

}  // namespace

std::string method_name(unsigned method) {
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    // Methods 2 to 5 are reduce with factors 1 to 4, so method 3 shows "Reduced:2".
    case 2: case 3: case 4: case 5: return "Reduced:" + std::to_string(method - 1);
    case 6: return "Imploded";
    case 8: return "Deflated";
    default: return "Method " + std::to_string(method);
    }
}

int list_entries(const std::string& archive, const std::vector<std::string>& names, std::FILE* out) {
    Listing listing{NameSelection(names), out};
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "Size", "Method", "Date       Time", "Name");
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "------------", "----------", "----------------", "----");
    if (tambrix_list(archive.c_str(), list_one, &listing) < 0) {
        // Flushing the table first keeps its lines ahead of the error when stdout and stderr share
        // a terminal.
        std::fflush(out);
        std::fprintf(stderr, "tambrix: %s cannot be opened or is no ZIP archive\n", display_text(archive).c_str());
        return 1;
    }
    std::fprintf(out, "%12s  %-10s  %-16s  %s\n", "------------", "", "", "----");
    std::fprintf(out, "%12" PRIu64 "  %-10s  %-16s  %" PRIu64 " %s%s\n", listing.total_size, "", "", listing.entries,
                 listing.entries == 1 ? "entry" : "entries",
                 listing.size_unknown ? " (the last one's size only extraction can tell)" : "");
    std::fflush(out);
    const std::vector<std::string> unmatched = listing.selection.unmatched();
    report_unmatched(unmatched);
    // The status is 1 when a name matched nothing, even though the listing itself succeeded.
    return unmatched.empty() ? 0 : 1;
}

}  // namespace tambrix_cli
