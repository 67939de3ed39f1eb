// Which entries the command's NAMEs select, as UNZIP's selection list does,
// and the NAMEs that selected none: the same for extraction, -t and -l.
#pragma once

#include <string>
#include <vector>

#include "tambrix.h"

namespace tambrix_cli {

// False for what can be read only once (a pipe): listing it first would
// leave UNZIP nothing to read.
bool can_be_read_twice(std::string archive);

// Follows the entries of one listing, in archive order, and notes which
// NAMEs selected one.
class NameSelection {
public:
    explicit NameSelection(const std::vector<std::string>& names);

    // True when the entry is to be handled: any entry when there are no
    // NAMEs; otherwise a file that a NAME names as a whole ('/' and '\'
    // alike, ASCII letter case aside). UNZIP makes no directory entry it is
    // asked for by name.
    bool selects(const tambrix_entry& entry);

    // The NAMEs that selected nothing, in the order given. None when the
    // listing ended early (at an entry only decoding can find the end of):
    // the entries after it are unknown.
    std::vector<std::string> unmatched() const;

private:
    const std::vector<std::string>& names_;
    std::vector<bool> matched_;
    bool listing_cut_ = false;
};

// The NAMEs that select no entry of the archive, read with tambrix_list
// (headers only). None when the archive cannot be read (UNZIP then says so
// itself) or can be read only once (a pipe, which UNZIP must still read).
std::vector<std::string> names_selecting_nothing(const std::string& archive, const std::vector<std::string>& names);

// "tambrix: no entry matches NAME" on standard error, one line per NAME.
void report_unmatched(const std::vector<std::string>& names);

}  // namespace tambrix_cli
