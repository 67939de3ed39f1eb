// tambrix -l: the archive's entries as a table, through tambrix_list.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tambrix_cli {

// The method's name as the listing shows it: "Stored", "Reduced:3", ...
std::string method_name(unsigned method);

// Writes one line per entry (all of them, or those the names select) and a
// total line to out. Returns the exit status: 0, or 1 when the archive could
// not be read or a name selected nothing (said on standard error).
int list_entries(const std::string& archive, const std::vector<std::string>& names, std::FILE* out);

}  // namespace tambrix_cli
