// Reading an archive's entries without extracting them, for tambrix_list
// and the context API's tambrix_next_entry.
#pragma once

#include <cstdint>

#include "state/extraction_state.h"

namespace tambrix {

// One entry as the listing reaches it: its name as stored, its central
// record (null without an index) and whether its sizes are known; the state
// holds its local header (without an index), sizes and CRC-32.
using EntryVisitor = void (*)(const char* name, const CentralRecord* record, bool sizes_known, void* context);

// Calls visit for each of path's entries in archive order: the index's
// records where it is usable, else the local headers as far as they lead.
// Returns the number of entries, or TAMBRIX_BUSY (a call runs on this
// thread), TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP or TAMBRIX_NO_MEMORY (also
// when visit throws std::bad_alloc).
std::int64_t visit_entries(const char* path, EntryVisitor visit, void* context);

}  // namespace tambrix
