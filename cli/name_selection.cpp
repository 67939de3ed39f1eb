/*
 * Decides which archive entries the NAMEs on the command line select, and which NAMEs selected
 * nothing. names_selecting_nothing lists the archive headers through tambrix_list. The listing
 * callback hands each entry to a NameSelection, which marks every NAME that matches it, and
 * unmatched then reads those marks. The archive is listed only when it can be opened a second
 * time, because UNZIP must still read it afterwards.
 */
#include "name_selection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "trace_text.h"

namespace tambrix_cli {
namespace {

// Only ASCII letters fold, so any byte from 0x80 up must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char slash_for_backslash(char c) { return c == '\\' ? '/' : c; }

bool is_directory_entry(const std::string& stored_name) {
    return !stored_name.empty() && slash_for_backslash(stored_name.back()) == '/';
}


// A NAME must equal the whole stored name, not just a prefix of it: "Docs\Read.TXT" selects
// "docs/read.txt", but "docs" does not.
bool name_selects(const std::string& selector, const std::string& stored_name) {
    if (selector.size() != stored_name.size()) return false;
    for (std::size_t i = 0; i < selector.size(); ++i) {
        if (ascii_lower(slash_for_backslash(selector[i])) != ascii_lower(slash_for_backslash(stored_name[i])))
            return false;
    }
    return true;
}

void note_entry(const tambrix_entry* entry, void* context) {
    // The verdict is dropped; the call is made only for the marks it leaves on the selection.
    static_cast<NameSelection*>(context)->selects(*entry);
}

}  // namespace

// The library reads '\' in a path as '/'.
bool can_be_read_twice(std::string archive) {
    std::replace(archive.begin(), archive.end(), '\\', '/');
    struct stat info {};
    // A path that stat cannot reach still counts as readable twice, so the listing is tried and
    // its own failure decides the result.
    return stat(archive.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// names_ refers to the caller's vector, which must outlive this selection.
NameSelection::NameSelection(const std::vector<std::string>& names)
    : names_(names), matched_(names.size(), false) {}

bool NameSelection::selects(const tambrix_entry& entry) {
    // This is checked before the no-NAMEs shortcut, so a cut listing is noted even when there are
    // no NAMEs.
    if (entry.uncompressed_size == TAMBRIX_SIZE_UNKNOWN) listing_cut_ = true;
    if (names_.empty()) return true;
    const std::string stored_name = entry.name;
    if (is_directory_entry(stored_name)) return false;
    bool selected = false;
    // There is no break on a match, so duplicate NAMEs are each marked.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!name_selects(names_[i], stored_name)) continue;
        matched_[i] = true;
        selected = true;
    }
    return selected;
}

std::vector<std::string> NameSelection::unmatched() const {
    std::vector<std::string> unmatched;
    if (listing_cut_) return unmatched;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (!matched_[i]) unmatched.push_back(names_[i]);
    return unmatched;
}

std::vector<std::string> names_selecting_nothing(const std::string& archive, const std::vector<std::string>& names) {
    if (names.empty() || !can_be_read_twice(archive)) return {};
    NameSelection selection(names);
    if (tambrix_list(archive.c_str(), note_entry, &selection) < 0) return {};
    return selection.unmatched();
}

void report_unmatched(const std::vector<std::string>& names) {
    for (const std::string& name : names) std::fprintf(stderr, "tambrix: no entry matches %s\n", display_text(name).c_str());
}

}  // namespace tambrix_cli
