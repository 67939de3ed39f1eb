// tambrix: extracts a ZIP archive with libtambrix. The command plays the part
// of the Windows program that called the library: it owns the title and the
// status window, shows message boxes, keeps the message queue moving and calls
// UNZIP once.
//
//   tambrix [OPTIONS] ARCHIVE [NAME ...]
//
// Exit status: 0 when no message box was shown, 1 when at least one was (or a
// NAME selected nothing, or DIR could not be made), 2 for a usage error
// (nothing is extracted then).

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry_listing.h"
#include "name_selection.h"
#include "terminal.h"
#include "trace_text.h"
#include "tambrix.h"

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_BOXES_SHOWN = 1;
constexpr int EXIT_NOT_ALL_DONE = 1;  // a NAME selected nothing, or DIR could not be made
constexpr int EXIT_USAGE = 2;

// The library holds entry names of up to 4095 bytes, and the selection list's
// slots names of the same length; a longer NAME could only be cut short.
constexpr std::size_t MAX_NAME_LENGTH = 4095;
// The library reads the list's count as a signed 16-bit number.
constexpr std::size_t MAX_NAME_COUNT = 32767;

// One screen: fewer than 24 lines of at most 79 columns.
constexpr std::string_view USAGE =
    "Usage: tambrix [OPTIONS] ARCHIVE [NAME ...]\n"
    "Extract the ZIP archive ARCHIVE, or only its entries NAME ... (whole names,\n"
    "'/' or '\\' between directories, letter case ignored).\n"
    "\n"
    "  -l, --list             list the entries: size, method, date, name\n"
    "  -t, --test             decode and check every entry, writing no file\n"
    "  -d, --dest DIR         extract into DIR, made with its parents (default: .)\n"
    "  -j, --flat             every file directly in DIR, without its directories\n"
    "  -T, --no-dates         do not give the files their entries' dates\n"
    "  -n, --no-overwrite     keep existing files (-o, --overwrite: replace them)\n"
    "  -L, --lang LANG        texts in en, fr, de, pt or es (default: the locale's)\n"
    "      --profile-dir DIR  extract the entries listed in DIR/vexa.ini\n"
    "  -y, --yes              message boxes do not wait for Enter\n"
    "  -q, --quiet            show nothing but message boxes\n"
    "      --trace            each text as a line: TITLE, STATUS or BOX, tab, text\n"
    "  -h, --help, --version\n"
    "\n"
    "Examples:\n"
    "  tambrix -d out archive.zip               everything into out/\n"
    "  tambrix archive.zip docs/readme.txt      one entry, here\n"
    "  tambrix -t archive.zip && echo intact    check it\n"
    "\n"
    "Exit status: 0 all done, 1 a box shown or a NAME unmatched, 2 usage. tambrix(1)\n";

enum class Action { extract, help, version };

struct Options {
    Action action = Action::extract;
    std::string archive;
    std::string destination = ".";
    bool flat = false;
    bool no_dates = false;
    bool keep_existing = false;  // -n; -o says the default
    bool trace = false;
    bool yes = false;
    bool quiet = false;
    bool list = false;
    bool test = false;
    std::optional<std::int16_t> language;
    std::optional<std::string> profile_dir;
    std::vector<std::string> names;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The library's language number for a two-letter code, 0 when it has none.
std::int16_t language_of_code(std::string_view code) {
    constexpr std::string_view CODES[] = {"en", "fr", "de", "pt", "es"};
    for (std::size_t i = 0; i < std::size(CODES); ++i)
        if (equals_ignoring_case(code, CODES[i])) return static_cast<std::int16_t>(i + 1);
    return 0;
}

std::optional<std::int16_t> parse_language(std::string_view value) {
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '5') return static_cast<std::int16_t>(value[0] - '0');
    if (const std::int16_t language = language_of_code(value); language != 0) return language;
    return std::nullopt;
}

// The locale that decides the messages' language, as POSIX orders it: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. Its
// language code is what comes before '_', '.' or '@' ("fr_CA.UTF-8" is fr).
std::int16_t language_from_environment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* locale = std::getenv(variable);
        if (locale == nullptr || *locale == '\0') continue;
        std::string_view code = locale;
        code = code.substr(0, code.find_first_of("_.@"));
        const std::int16_t language = language_of_code(code);
        return language != 0 ? language : std::int16_t{1};
    }
    return 1;
}

// Long-only options take values above any character.
enum LongOnly : int { PROFILE_DIR = 256, TRACE, VERSION };

constexpr char SHORT_OPTIONS[] = ":ltd:jTnoL:yqh";
constexpr option LONG_OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"dest", required_argument, nullptr, 'd'},
    {"flat", no_argument, nullptr, 'j'},
    {"no-dates", no_argument, nullptr, 'T'},
    {"no-overwrite", no_argument, nullptr, 'n'},
    {"overwrite", no_argument, nullptr, 'o'},
    {"lang", required_argument, nullptr, 'L'},
    {"profile-dir", required_argument, nullptr, PROFILE_DIR},
    {"trace", no_argument, nullptr, TRACE},
    {"yes", no_argument, nullptr, 'y'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

bool is_known_option(int value) {
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o)
        if (o->val == value) return true;
    return false;
}

// What getopt_long refused, in words (opterr is 0: it says nothing itself).
// argument is the last one it took; for a short option in a cluster that is
// not where the option stands, so only optopt names it.
std::string refusal(int result, const char* argument) {
    const std::string_view text = argument != nullptr ? argument : "";
    const std::string long_name(text.starts_with("--") ? text.substr(2, text.find('=') - 2) : std::string_view());
    if (result == ':') {
        // A missing value: only at the end, so the last argument is the option.
        return "option '" + (long_name.empty() ? std::string("-") + static_cast<char>(optopt) : "--" + long_name) +
               "' needs a value";
    }
    if (optopt == 0) {
        int matches = 0;
        for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o)
            if (std::string_view(o->name).starts_with(long_name)) ++matches;
        return (matches > 1 ? "ambiguous option '--" : "unknown option '--") + long_name + "'";
    }
    if (is_known_option(optopt) && !long_name.empty()) return "option '--" + long_name + "' takes no value";
    return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
}

bool apply_option(Options& options, int id, const std::string& value, std::string& error) {
    switch (id) {
    case 'd':
        if (value.empty()) {
            error = "the destination directory must not be empty";
            return false;
        }
        options.destination = value;
        return true;
    case 'l': options.list = true; return true;
    case 't': options.test = true; return true;
    case 'j': options.flat = true; return true;
    case 'T': options.no_dates = true; return true;
    case 'n': options.keep_existing = true; return true;
    case 'o': options.keep_existing = false; return true;
    case 'L':
        options.language = parse_language(value);
        if (!options.language) {
            error = "unknown language '" + value + "' (use en, fr, de, pt, es or 1 to 5)";
            return false;
        }
        return true;
    case PROFILE_DIR: options.profile_dir = value; return true;
    case TRACE: options.trace = true; return true;
    case 'y': options.yes = true; return true;
    case 'q': options.quiet = true; return true;
    case 'h': options.action = Action::help; return true;
    case VERSION: options.action = Action::version; return true;
    default: error = "unexpected option"; return false;
    }
}

// Options may stand anywhere among the operands ("tambrix a.zip -d out");
// "--" ends them, so that a NAME may begin with '-'.
bool parse_arguments(int argc, char** argv, Options& options, std::string& error) {
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1;) {
        if (c == '?' || c == ':') {
            error = refusal(c, argv[optind - 1]);
            return false;
        }
        if (!apply_option(options, c, optarg != nullptr ? optarg : "", error)) return false;
    }
    if (options.action != Action::extract) return true;

    if (optind >= argc) {
        error = "no archive given";
        return false;
    }
    options.archive = argv[optind];
    options.names.assign(argv + optind + 1, argv + argc);
    return true;
}

// Checks what the parser cannot see one argument at a time.
bool check_options(const Options& options, std::string& error) {
    if (options.list && options.test) {
        error = "--list and --test exclude each other";
        return false;
    }
    if (options.list && options.profile_dir) {
        error = "--list takes NAME arguments, not --profile-dir";
        return false;
    }
    if (options.profile_dir && !options.names.empty()) {
        error = "NAME arguments and --profile-dir exclude each other";
        return false;
    }
    if (options.profile_dir) {
        // Without its directory the library would find no list and take every entry.
        struct stat info {};
        if (stat(options.profile_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "--profile-dir: '" + *options.profile_dir + "' is not a directory";
            return false;
        }
    }
    if (options.names.size() > MAX_NAME_COUNT) {
        error = "too many NAME arguments (at most " + std::to_string(MAX_NAME_COUNT) + ")";
        return false;
    }
    for (const std::string& name : options.names) {
        // One INI line holds one name; nothing can carry a line break through it.
        if (name.find_first_of("\r\n") != std::string::npos) {
            error = "NAME '" + tambrix_cli::display_text(name) + "' holds a line break, which cannot be selected";
            return false;
        }
        if (name.size() > MAX_NAME_LENGTH) {
            error = "a NAME is longer than " + std::to_string(MAX_NAME_LENGTH) + " bytes";
            return false;
        }
    }
    return true;
}

// The selection list's directory and file, in fixed buffers: a signal
// handler removes them with nothing but unlink and rmdir.
char selection_directory_to_remove[PATH_MAX];
char selection_file_to_remove[PATH_MAX];

// SIGINT, SIGTERM and SIGHUP end the command at once, leaving no temporary
// file of its own or of the library's behind.
extern "C" void end_on_signal(int signal_number) {
    tambrix_remove_temporary_files();
    if (selection_file_to_remove[0] != '\0') unlink(selection_file_to_remove);
    if (selection_directory_to_remove[0] != '\0') rmdir(selection_directory_to_remove);
    _exit(128 + signal_number);
}

void install_signal_handlers() {
    constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : ENDING_SIGNALS) sigaction(signal_number, &action, nullptr);
}

// Keeps path for the signal handler; false when it does not fit.
bool remember_for_signal(char (&buffer)[PATH_MAX], const std::string& path) {
    if (path.size() >= sizeof buffer) return false;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = '\0';
    return true;
}

// The selection list for NAME arguments: vexa.ini in a private directory of
// its own. The directory is removed when the list goes out of scope.
struct SelectionProfile {
    std::filesystem::path directory;

    SelectionProfile() = default;
    SelectionProfile(const SelectionProfile&) = delete;
    SelectionProfile& operator=(const SelectionProfile&) = delete;
    ~SelectionProfile() {
        if (directory.empty()) return;
        selection_file_to_remove[0] = '\0';
        selection_directory_to_remove[0] = '\0';
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

bool write_selection_profile(const std::vector<std::string>& names, SelectionProfile& profile, std::string& error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary != nullptr && *temporary != '\0') ? temporary : "/tmp";
    pattern += "/tambrix-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary directory for the selection list in " + pattern;
        return false;
    }
    profile.directory = pattern;
    const std::string file_path = (profile.directory / "vexa.ini").string();
    remember_for_signal(selection_file_to_remove, file_path);
    remember_for_signal(selection_directory_to_remove, pattern);
    std::FILE* file = std::fopen(file_path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + file_path;
        return false;
    }
    // Quotes keep white space at either end of a name; the reader drops one
    // surrounding pair and nothing else, so quotes inside a name survive too.
    std::string text = "[files]\ncount=" + std::to_string(names.size()) + "\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        for (char& c : name)
            if (c == '/') c = '\\';
        text += std::to_string(i + 1) + "=\"" + name + "\"\n";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + file_path;
        return false;
    }
    return true;
}

// The library makes only the last directory of DIR; its parents are made
// here, as mkdir -p makes them. '\' separates directories, as it does for
// the library.
bool make_parent_directories(const std::string& destination, std::string& error) {
    std::string path = destination;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code failure;
    std::filesystem::create_directories(parent, failure);
    if (!failure) return true;
    error = "cannot make " + tambrix_cli::display_text(destination) + ": " + failure.message();
    return false;
}

// What the two windows and the message boxes show, and how.
struct Display {
    bool trace = false;
    bool quiet = false;
    bool wait_for_enter = false;
    bool rewrite_status = false;    // stdout is a terminal: the status line is redrawn in place
    bool status_line_open = false;  // a redrawn status line still lacks its newline
    bool draw_boxes = false;        // stderr is a terminal: boxes are drawn
    tambrix_cli::EntryCounter counter;  // numbers the redrawn status lines
    int boxes_shown = 0;
    int existing_files_kept = 0;
};

void end_status_line(Display& display) {
    if (!display.status_line_open) return;
    std::fputc('\n', stdout);
    display.status_line_open = false;
}

void show_title(tambrix_window, const char* text, void* context) {
    Display& display = *static_cast<Display*>(context);
    if (display.quiet) return;
    if (display.trace) {
        std::printf("TITLE\t%s\n", tambrix_cli::display_text(text).c_str());
        return;
    }
    end_status_line(display);
    std::printf("%s\n", tambrix_cli::display_text(text).c_str());
}

void show_status(tambrix_window, const char* text, void* context) {
    Display& display = *static_cast<Display*>(context);
    if (std::string_view(text).starts_with("Existing file kept: ")) ++display.existing_files_kept;
    if (display.quiet) return;
    if (display.trace) {
        std::printf("STATUS\t%s\n", tambrix_cli::display_text(text).c_str());
        return;
    }
    if (*text == '\0') return;  // the window is emptied at the end: nothing to read
    if (display.rewrite_status) {
        const std::string count = tambrix_cli::count_prefix(display.counter, text);
        std::printf("\r\x1b[K%s%s", count.c_str(), tambrix_cli::with_slashes(tambrix_cli::display_text(text)).c_str());
        std::fflush(stdout);
        display.status_line_open = true;
        return;
    }
    std::printf("%s\n", tambrix_cli::display_text(text).c_str());
}

// The box closes when a line comes from standard input.
void take_enter() {
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
    }
}

void wait_for_enter() {
    std::fputs("(press Enter) ", stderr);
    std::fflush(stderr);
    take_enter();
}

void show_message_box(const char* text, const char* caption, void* context) {
    Display& display = *static_cast<Display*>(context);
    ++display.boxes_shown;
    const std::string shown_text = tambrix_cli::display_text(text);
    const std::string shown_caption = tambrix_cli::display_text(caption);
    if (display.trace) {
        std::printf("BOX\t%s\t%s\n", shown_caption.c_str(), shown_text.c_str());
        std::fflush(stdout);
        if (!display.wait_for_enter) return;
    } else {
        end_status_line(display);
        std::fflush(stdout);
        if (display.draw_boxes) {
            tambrix_cli::draw_box(stderr, shown_caption, shown_text, display.wait_for_enter,
                                  tambrix_cli::terminal_columns(STDERR_FILENO));
            if (display.wait_for_enter) take_enter();
            return;
        }
    }
    std::fprintf(stderr, "%s: %s\n", shown_caption.c_str(), shown_text.c_str());
    if (display.wait_for_enter) wait_for_enter();
}

// Messages posted while UNZIP worked, a quit message among them, are still
// waiting; the command ends here, so they are run or dropped now.
void drain_message_queue() {
    tambrix_window window = 0;
    std::uint16_t message = 0;
    std::uint16_t wparam = 0;
    std::int32_t lparam = 0;
    int taken = 0;
    while ((taken = tambrix_take_message(&window, &message, &wparam, &lparam)) != -1) {
        if (taken == 1) tambrix_dispatch_message(window, message, wparam, lparam);
    }
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tambrix: %s\nTry 'tambrix --help' for more information.\n", message.c_str());
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_arguments(argc, argv, options, error)) return usage_error(error);
    if (options.action == Action::help) {
        std::fputs(USAGE.data(), stdout);
        return EXIT_CLEAN;
    }
    if (options.action == Action::version) {
        std::printf("tambrix %s\n", TAMBRIX_VERSION);
        return EXIT_CLEAN;
    }
    if (!check_options(options, error)) return usage_error(error);
    if (options.list) return tambrix_cli::list_entries(options.archive, options.names, stdout);
    if (!options.test && !make_parent_directories(options.destination, error)) {
        std::fprintf(stderr, "tambrix: %s\n", error.c_str());
        return EXIT_NOT_ALL_DONE;
    }
    const std::vector<std::string> unmatched_names = tambrix_cli::names_selecting_nothing(options.archive, options.names);
    install_signal_handlers();

    SelectionProfile selection;
    if (!options.names.empty() && !write_selection_profile(options.names, selection, error)) {
        std::fprintf(stderr, "tambrix: %s; nothing was extracted\n", error.c_str());
        return EXIT_USAGE;
    }

    Display display;
    display.trace = options.trace;
    display.quiet = options.quiet;
    display.wait_for_enter = !options.yes && isatty(STDIN_FILENO) != 0;
    display.rewrite_status = !options.trace && isatty(STDOUT_FILENO) != 0;
    display.draw_boxes = !options.trace && isatty(STDERR_FILENO) != 0;
    if (display.rewrite_status && !display.quiet) display.counter = tambrix_cli::count_entries(options.archive);

    const tambrix_window title_window = tambrix_create_window();
    const tambrix_window status_window = tambrix_create_window();
    tambrix_on_window_text(title_window, show_title, &display);
    tambrix_on_window_text(status_window, show_status, &display);
    tambrix_set_message_box_handler(show_message_box, &display);

    std::uint16_t extract_all = 1;
    if (options.profile_dir) {
        tambrix_set_profile_dir(options.profile_dir->c_str());
        extract_all = 0;
    } else if (!options.names.empty()) {
        tambrix_set_profile_dir(selection.directory.c_str());
        extract_all = 0;
    }
    const std::int16_t language = options.language ? *options.language : language_from_environment();

    // A test is an extraction whose files go nowhere.
    tambrix_discard_output(options.test ? 1 : 0);
    tambrix_keep_existing_files(options.keep_existing ? 1 : 0);
    UNZIP(options.archive.c_str(), options.destination.c_str(), extract_all, 0, options.no_dates ? 0 : 1,
          options.flat ? 0 : 1, title_window, status_window, language);
    tambrix_keep_existing_files(0);
    tambrix_discard_output(0);
    drain_message_queue();

    end_status_line(display);
    if (options.keep_existing && !display.trace && !display.quiet) {
        std::printf("%d existing %s kept.\n", display.existing_files_kept,
                    display.existing_files_kept == 1 ? "file" : "files");
    }
    const bool all_done = display.boxes_shown == 0 && unmatched_names.empty();
    if (options.test && all_done && !display.trace && !display.quiet)
        std::printf("No errors found in %s.\n", tambrix_cli::display_text(options.archive).c_str());
    std::fflush(stdout);
    tambrix_cli::report_unmatched(unmatched_names);
    tambrix_set_message_box_handler(nullptr, nullptr);
    tambrix_destroy_window(status_window);
    tambrix_destroy_window(title_window);
    if (display.boxes_shown > 0) return EXIT_BOXES_SHOWN;
    return all_done ? EXIT_CLEAN : EXIT_NOT_ALL_DONE;
}
