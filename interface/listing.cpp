// Listing an archive's entries for a host: the census's way over the local
// entries, with each entry handed to the host instead of counted.
#include "archive/archive.h"
#include "state/extraction_state.h"
#include "tambrix.h"

using namespace tambrix;

extern "C" std::int64_t tambrix_list(const char* archive_path, tambrix_entry_handler handler, void* context) {
    platform::begin_call();
    forget_archive_records();
    platform::HFILE archive = archive_path != nullptr ? platform::open_file_for_reading(archive_path)
                                                      : platform::HFILE_ERROR;
    std::int64_t listed = -1;
    if (archive != platform::HFILE_ERROR && find_first_header(archive)) {
        listed = 0;
        platform::seek_file_to(archive, state.first_header_offset);
        char name[PATH_SIZE];
        char file_name[PATH_SIZE];
        for (EntryPassage passage; (passage = pass_over_entry(archive, name)) != EntryPassage::NO_HEADER;) {
            bool known = passage == EntryPassage::PASSED;
            if (!name_as_utf8(name, (state.header.flags & FLAG_UTF8_NAME) != 0, file_name, sizeof file_name))
                file_name[0] = '\0';
            tambrix_entry entry{name,
                                file_name,
                                state.header.method,
                                state.header.flags,
                                state.header.mod_time,
                                state.header.mod_date,
                                state.entry_crc32,
                                known ? state.entry_compressed_size : TAMBRIX_SIZE_UNKNOWN,
                                known ? state.entry_uncompressed_size : TAMBRIX_SIZE_UNKNOWN};
            if (handler != nullptr) handler(&entry, context);
            ++listed;
            if (!known) break;
        }
    }
    if (archive != platform::HFILE_ERROR) platform::close_file(archive);
    forget_archive_records();
    platform::end_call();
    return listed;
}
