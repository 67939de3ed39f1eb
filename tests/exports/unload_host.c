/*
 * Loads libtambrix.so as a plug-in host would, makes it do a whole call, and
 * checks that dlclose takes it out of the process again.
 *   unload_host LIBRARY ARCHIVE
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tambrix.h"

static void ignore_box(const char* text, const char* caption, void* context) {
    (void)text, (void)caption, (void)context;
}

/* dlsym gives an object pointer; POSIX lets it be copied into a function pointer. */
static int find(void* library, const char* name, void* function_pointer) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) return fprintf(stderr, "FAIL: %s is not exported\n", name), 0;
    memcpy(function_pointer, &symbol, sizeof symbol);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return fprintf(stderr, "usage: unload_host LIBRARY ARCHIVE\n"), 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return fprintf(stderr, "FAIL: %s\n", dlerror()), 1;

    /* A test of the archive runs every decoder and writes nothing. */
    typedef tambrix_window (*create_window_fn)(void);
    typedef void (*set_box_handler_fn)(tambrix_message_box_handler, void*);
    typedef void (*discard_output_fn)(int);
    typedef uint16_t (*unzip_fn)(const char*, const char*, uint16_t, uint16_t, uint16_t, uint16_t, tambrix_window,
                                 tambrix_window, int16_t);
    create_window_fn create_window;
    set_box_handler_fn set_box_handler;
    discard_output_fn discard_output;
    unzip_fn unzip;
    if (!find(library, "tambrix_create_window", &create_window) ||
        !find(library, "tambrix_set_message_box_handler", &set_box_handler) ||
        !find(library, "tambrix_discard_output", &discard_output) || !find(library, "UNZIP", &unzip))
        return 1;
    tambrix_window title = create_window(), status = create_window();
    set_box_handler(ignore_box, NULL);
    discard_output(1);
    if (unzip(argv[2], "unused", 1, 0, 1, 1, title, status, 1) != 1) return fprintf(stderr, "FAIL: UNZIP\n"), 1;

    if (dlclose(library) != 0) return fprintf(stderr, "FAIL: %s\n", dlerror()), 1;
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
        fprintf(stderr, "FAIL: %s is still loaded after dlclose\n", argv[1]);
        return 1;
    }
    puts("loaded, called and unloaded");
    return 0;
}
