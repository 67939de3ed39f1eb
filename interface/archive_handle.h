// What a host's tambrix_archive holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tambrix.h"

struct tambrix_archive {
    std::string path;
    // The entries, read on the first tambrix_next_entry and kept until
    // tambrix_close; each info's name points into names.
    bool entries_read = false;
    std::vector<std::string> names{};
    std::vector<tambrix_entry_info> entries{};
    std::size_t next_entry = 0;
};
