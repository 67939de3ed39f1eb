// An entry as a host of tambrix_list or of the context API's select sees it.
#pragma once

#include "state/extraction_state.h"
#include "tambrix.h"

namespace tambrix {

// The entry the state holds (its header, or record when it has one, and the
// settled sizes and CRC; sizes unknown unless sizes_known). name is as
// stored; file_name, PATH_SIZE bytes, receives it as UTF-8. The entry points
// into both.
tambrix_entry entry_for_host(const char* name, const CentralRecord* record, bool sizes_known, char* file_name);

}  // namespace tambrix
