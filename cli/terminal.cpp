/*
 * Adapts the command's terminal output by numbering extraction status texts and drawing message
 * boxes. count_entries lists the archive once and keeps each entry's last name component.
 * count_prefix then walks those names forward in step with the status texts, after first letting
 * the census texts pass. draw_box sizes a box from the caption, the text and the terminal width,
 * wraps the text, and counts columns as UTF-8 code points.
 */
#include "terminal.h"

#include <sys/ioctl.h>

#include <algorithm>

#include "name_selection.h"
#include "tambrix.h"

namespace tambrix_cli {
namespace {

std::string_view last_component(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

void add_entry(const tambrix_entry* entry, void* context) {
    auto& names = *static_cast<std::vector<std::string>*>(context);
    // file_name is preferred when it is not empty; otherwise the stored name is used.
    const std::string_view name = *entry->file_name != '\0' ? entry->file_name : entry->name;
    // A directory name such as "a/b/" ends in a separator, so its last component is "" and
    // count_prefix never matches it.
    names.emplace_back(last_component(name));
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Code points, as a terminal's columns (wide characters aside).
std::size_t columns_of(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// Lines of at most width columns, broken at spaces where one is at hand.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    while (columns_of(text) > width) {
        std::size_t cut = 0;
        for (std::size_t columns = 0; cut < text.size(); ++cut) {
            // The loop stops at the first byte of the code point just past width columns, so cut
            // is the byte length of the first width columns. Continuation bytes never count toward
            // the columns.
            if (!is_continuation_byte(text[cut]) && columns++ == width) break;
        }
        const std::size_t space = text.substr(0, cut).rfind(' ');
        // A space at position 0 is not used, since it would produce an empty line. With no usable
        // space, the line is cut hard at width columns.
        const std::size_t end = space != std::string_view::npos && space > 0 ? space : cut;
        lines.emplace_back(text.substr(0, end));
        // The space a line broke at is dropped, so the next line does not start with it.
        text.remove_prefix(end < text.size() && text[end] == ' ' ? end + 1 : end);
    }
    lines.emplace_back(text);
    return lines;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

EntryCounter count_entries(const std::string& archive) {
    EntryCounter counter;
    if (!can_be_read_twice(archive)) return counter;
    const std::int64_t listed = tambrix_list(archive.c_str(), add_entry, &counter.file_names);
    if (listed < 0) return counter;
    // One census text is expected per entry, plus the one that carries the count.
    counter.census_texts_left = counter.file_names.size() + 1;
    counter.active = true;
    return counter;
}

std::string count_prefix(EntryCounter& counter, std::string_view status_text) {
    if (!counter.active) return "";
    if (counter.census_texts_left > 0) {
        --counter.census_texts_left;
        return "";
    }
    // An entry's text ends in its output path: the destination, '\', its name.
    const std::size_t separator = status_text.rfind('\\');
    if (separator == std::string_view::npos) return "";
    const std::string_view file_name = status_text.substr(separator + 1);
    // The search starts after the last match, so two entries with the same file name are numbered
    // in turn. With file_names {"a.txt", "", "b.txt"}, the text "out\b.txt" gives "[3/3] ".
    for (std::size_t i = counter.next_entry; i < counter.file_names.size(); ++i) {
        if (counter.file_names[i].empty() || counter.file_names[i] != file_name) continue;
        counter.next_entry = i + 1;
        return "[" + std::to_string(i + 1) + "/" + std::to_string(counter.file_names.size()) + "] ";
    }
    return "";
}

std::string with_slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

int terminal_columns(int descriptor) {
    winsize size{};
    if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    // 80 is used when the descriptor is not a terminal or reports zero columns.
    return 80;
}

void draw_box(std::FILE* out, std::string_view caption, std::string_view text, bool waits, int columns) {
    constexpr std::string_view ENTER_LABEL = " Enter ";
    // Four columns go to the "│ " and " │" borders.
    const std::size_t widest = columns > 12 ? static_cast<std::size_t>(columns) - 4 : 8;
    // At 80 columns, widest is 76, so a 100-column text gets width 76 and wraps, while a 10-column
    // text gets width 20.
    std::size_t width = std::max({columns_of(text), columns_of(caption) + 3, ENTER_LABEL.size() + 2, std::size_t{20}});
    width = std::min(width, widest);
    const std::vector<std::string> lines = wrap(text, width);

    const std::size_t caption_columns = std::min(columns_of(caption) + 3, width + 2);
    // "┌─ ", the caption and " " take caption+3 columns, and the fill brings the inner edge to
    // width+2, matching "│ " + width + " │". Capping caption_columns at width+2 keeps the fill
    // count from going below zero.
    std::string top = "┌─ " + std::string(caption) + " " + repeated("─", width + 2 - caption_columns) + "┐";
    std::fprintf(out, "%s\n", top.c_str());
    for (const std::string& line : lines)
        std::fprintf(out, "│ %s%s │\n", line.c_str(), std::string(width - columns_of(line), ' ').c_str());
    // The Enter label (7 columns), plus "──" (2), plus width-7 dashes make width+2 in all. width
    // is at least 8, so width-7 never wraps below zero.
    const std::string bottom = waits ? repeated("─", width - ENTER_LABEL.size()) + std::string(ENTER_LABEL) + "──"
                                     : repeated("─", width + 2);
    std::fprintf(out, "└%s┘\n", bottom.c_str());
    std::fflush(out);
}

}  // namespace tambrix_cli
