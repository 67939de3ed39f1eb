// What the command shows differently at a terminal: the status line carries
// the entry's place in the archive once the census has counted, and message
// boxes are drawn as boxes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tambrix_cli {

// Numbers the status texts of an extraction: "[7/15] " for the seventh of
// fifteen entries. The census shows one text per entry and then its count,
// so texts after those name entries; each is matched to the next entry (in
// archive order) that ends in the same file name.
struct EntryCounter {
    std::vector<std::string> file_names;  // last component of each entry's name; "" for a directory
    std::size_t census_texts_left = 0;    // census texts still to come, its count among them
    std::size_t next_entry = 0;
    bool active = false;
};

// Lists the archive; the counter stays inactive when it cannot be read.
EntryCounter count_entries(const std::string& archive);

// The prefix for this status text ("" during the census, or for a text that
// names no entry); every call takes one text, in order.
std::string count_prefix(EntryCounter& counter, std::string_view status_text);

// The text with '/' between directories instead of '\'.
std::string with_slashes(std::string text);

// Columns of the terminal behind the descriptor, 80 when it does not say.
int terminal_columns(int descriptor);

// Draws a message box: the caption in its top edge, the text wrapped inside,
// and, when it waits, "Enter" in its bottom edge. Texts are UTF-8.
void draw_box(std::FILE* out, std::string_view caption, std::string_view text, bool waits, int columns);

}  // namespace tambrix_cli
