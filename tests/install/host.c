/*
 * Extracts the archive named first into the directory named second through UNZIP, printing each
 * text its two windows receive.
 */
#include <stdio.h>
#include <tambrix.h>

static void show(tambrix_window window, const char* text, void* context) {
    (void)window, (void)context;
    /* Empty texts print nothing, so a cleared window adds no blank line. */
    if (*text != '\0') puts(text);
}

int main(int argc, char** argv) {
    if (argc != 3) return fprintf(stderr, "usage: host ARCHIVE DIR\n"), 2;
    tambrix_window title = tambrix_create_window(), status = tambrix_create_window();
    tambrix_on_window_text(title, show, NULL);
    tambrix_on_window_text(status, show, NULL);
    UNZIP(argv[1], argv[2], 1, 0, 1, 1, title, status, 1);
    return 0;
}
