/*
 * tambrix.h: the C interface of libtambrix, the ZIP extraction library.
 *
 * A host reaches the library the way a Windows program reached its DLL: it
 * owns two windows, a title window and a status window, whose texts the
 * library sets while it works; it shows the message boxes the library raises;
 * it keeps a message queue that the library drains whenever it shows a status;
 * and it calls UNZIP once per archive. This header gives the host all of that.
 *
 * Threads: UNZIP and tambrix_list may run on several threads at once; each
 * call keeps what it works on to its own thread. The windows, the queue, the
 * message-box handler and the profile directory are the host's, shared by all
 * threads (a handler runs on the thread of the call that shows the text or
 * the box). The switches tambrix_discard_output and tambrix_keep_existing_files
 * hold for calls made on the thread that set them. A handler that runs inside
 * a call (a text handler, a window procedure, the message-box handler) may
 * not start another on its thread: UNZIP then returns 1 and does nothing,
 * tambrix_list returns -1, tambrix_open, tambrix_extract and
 * tambrix_next_entry TAMBRIX_BUSY.
 *
 * Texts: the library's own texts are Windows-1252; texts that quote an entry
 * name carry the name's bytes as stored in the archive.
 */
#ifndef TAMBRIX_H
#define TAMBRIX_H

#include <stdint.h>

/* The library exports these functions and nothing else; for a host the mark is empty. */
#if defined(TAMBRIX_BUILDING_LIBRARY) && defined(__GNUC__)
#define TAMBRIX_API __attribute__((visibility("default")))
#else
#define TAMBRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TAMBRIX_VERSION "0.1.0"
#define TAMBRIX_VERSION_MAJOR 0
#define TAMBRIX_VERSION_MINOR 1
#define TAMBRIX_VERSION_PATCH 0

/* tambrix_version_number: the version of the library loaded, as
 * MAJOR * 10000 + MINOR * 100 + PATCH (compare with TAMBRIX_VERSION_NUMBER). */
#define TAMBRIX_VERSION_NUMBER (TAMBRIX_VERSION_MAJOR * 10000 + TAMBRIX_VERSION_MINOR * 100 + TAMBRIX_VERSION_PATCH)
TAMBRIX_API unsigned tambrix_version_number(void);

/* A window handle. 0 is no window; the library ignores handles it does not know. */
typedef uint16_t tambrix_window;

/*
 * tambrix_create_window: makes a window with an empty text and returns its
 * handle, or 0 when no more windows can be made. tambrix_destroy_window
 * forgets it (and its handlers).
 */
TAMBRIX_API tambrix_window tambrix_create_window(void);
TAMBRIX_API void tambrix_destroy_window(tambrix_window window);

/*
 * tambrix_window_text: the window's current text, valid until the window's
 * text changes or the window is destroyed. "" for an unknown window.
 */
TAMBRIX_API const char* tambrix_window_text(tambrix_window window);

/*
 * tambrix_on_window_text: handler runs after every change of the window's
 * text, with the new text (valid only during the call). NULL removes it.
 */
typedef void (*tambrix_text_handler)(tambrix_window window, const char* text, void* context);
TAMBRIX_API void tambrix_on_window_text(tambrix_window window, tambrix_text_handler handler, void* context);

/*
 * tambrix_set_window_procedure: procedure runs for every message dispatched
 * to the window, from the library's message pump or from tambrix_take_message
 * followed by tambrix_dispatch_message.
 */
typedef void (*tambrix_window_procedure)(tambrix_window window, uint16_t message, uint16_t wparam, int32_t lparam,
                                         void* context);
TAMBRIX_API void tambrix_set_window_procedure(tambrix_window window, tambrix_window_procedure procedure, void* context);

/*
 * Message boxes: the handler receives the text and the caption ("Error" or
 * "Status") and returns when the user has closed the box. The default handler
 * writes "caption: text" and a newline to standard error and returns at once.
 * NULL restores the default.
 */
typedef void (*tambrix_message_box_handler)(const char* text, const char* caption, void* context);
TAMBRIX_API void tambrix_set_message_box_handler(tambrix_message_box_handler handler, void* context);

/*
 * The message queue: one per process. tambrix_post_message appends a message
 * for a window; tambrix_post_quit_message appends the quit message.
 * tambrix_take_message removes the next message into the out arguments and
 * returns 1, 0 when it was the quit message (its exit code in *wparam), -1
 * when the queue is empty. tambrix_dispatch_message runs the window's procedure.
 * A quit message that arrives while UNZIP works does not stop it: it is still
 * waiting in the queue when UNZIP returns.
 */
#define TAMBRIX_WM_QUIT 0x0012
TAMBRIX_API int tambrix_post_message(tambrix_window window, uint16_t message, uint16_t wparam, int32_t lparam);
TAMBRIX_API void tambrix_post_quit_message(int exit_code);
TAMBRIX_API int tambrix_take_message(tambrix_window* window, uint16_t* message, uint16_t* wparam, int32_t* lparam);
TAMBRIX_API void tambrix_dispatch_message(tambrix_window window, uint16_t message, uint16_t wparam, int32_t lparam);

/*
 * tambrix_set_profile_dir: the directory in which the selection list file
 * vexa.ini is looked for. NULL falls back to the environment variable
 * TAMBRIX_PROFILE_DIR, and then to the current directory. The text is copied.
 */
TAMBRIX_API void tambrix_set_profile_dir(const char* directory);

/*
 * tambrix_discard_output: nonzero makes the output go nowhere: UNZIP then
 * creates no file and no directory; what it writes is counted as written and
 * dropped. Everything else is as in an extraction: every entry is decoded and
 * its CRC-32 and size checked, with the same texts and message boxes, which
 * tests an archive. 0 (the default) writes again. Not to be called inside UNZIP.
 */
TAMBRIX_API void tambrix_discard_output(int discard);

/*
 * tambrix_keep_existing_files: nonzero keeps every file that already stands
 * where an entry would be written: the entry is not extracted, and the status
 * window shows "Existing file kept: PATH". 0 (the default) replaces them.
 * Not to be called inside UNZIP.
 */
TAMBRIX_API void tambrix_keep_existing_files(int keep);

/*
 * tambrix_remove_temporary_files: removes the temporary file an output file
 * is being written under, if any, so that nothing is left behind when the
 * process ends now. Only unlinkat is called: safe in a signal handler (for
 * SIGINT, SIGTERM, SIGHUP) that then ends the process. Where the file system
 * lets a file be written without a name, there is nothing to remove.
 */
TAMBRIX_API void tambrix_remove_temporary_files(void);

/*
 * UNZIP: extracts the archive archive_path into destination_dir and returns 1,
 * always; the host learns what happened from its windows and message boxes.
 *
 *   extract_all     nonzero: every entry; 0: only the entries named in the
 *                   [files] section of vexa.ini (keys count, 1, 2, ...)
 *   reserved_flag   not used
 *   set_file_dates  1: each file gets its entry's date and time
 *   recreate_dirs   nonzero: entries keep their directories; 0: all files
 *                   land directly in destination_dir
 *   title_window, status_window   the host's two windows
 *   language        1 English, 2 French, 3 German, 4 Portuguese, 5 Spanish;
 *                   below 1 counts as 1, above 5 shows English
 *
 * Paths use backslashes or slashes. Both are opened and made as spelled; the
 * texts show them lower-cased. Below the destination, the directories and
 * files an entry names are matched exactly as spelled, and never reached
 * through a symbolic link: a link, or another name of a file, that stands
 * where a file is written is replaced by a new file. A file is written under
 * a temporary name (or none) and takes its name only when it is whole: an
 * entry that fails its check never replaces a file that stood there. Two
 * entries that come to one file: the first is written, the second refused.
 * The working directory is never changed, so relative paths are relative to
 * it.
 */
TAMBRIX_API uint16_t UNZIP(const char* archive_path, const char* destination_dir, uint16_t extract_all, uint16_t reserved_flag,
               uint16_t set_file_dates, uint16_t recreate_dirs, tambrix_window title_window,
               tambrix_window status_window, int16_t language);

/*
 * tambrix_list: reads the archive's entries as UNZIP's walk does (bytes in
 * front, sizes after the data, zip64) and calls handler once per entry, in
 * archive order, writing nothing and showing nothing. Returns the number of
 * entries listed, or -1 when the archive cannot be opened or is no archive.
 * The entry and its texts are valid only during the handler's call.
 *
 * An entry whose size only decoding could tell (flag bit 3 and no central
 * directory: a cut archive) is listed with sizes TAMBRIX_SIZE_UNKNOWN, and
 * the listing ends with it. From a handler inside a call on the same thread
 * it returns -1.
 */
#define TAMBRIX_SIZE_UNKNOWN UINT64_MAX
typedef struct tambrix_entry {
    const char* name;           /* as stored, '/' between directories (at most 4095 bytes) */
    const char* file_name;      /* the name as extraction spells the file: UTF-8 */
    uint16_t method;            /* 0 stored, 1 shrunk, 2-5 reduced, 6 imploded, 8 deflated, others unknown */
    uint16_t flags;             /* general purpose flags: bit 0 encrypted, bit 3 sizes after the data */
    uint16_t dos_time;
    uint16_t dos_date;
    uint32_t crc32;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
} tambrix_entry;
typedef void (*tambrix_entry_handler)(const tambrix_entry* entry, void* context);
TAMBRIX_API int64_t tambrix_list(const char* archive_path, tambrix_entry_handler handler, void* context);

/*
 * The context API: result codes instead of boxes, a selection by callback,
 * an event for every entry. No window is used, no message box is shown and
 * the host's message queue is left alone.
 *
 *     tambrix_archive* archive;
 *     int result = tambrix_open("a.zip", &archive);
 *     if (result == TAMBRIX_OK) {
 *         result = tambrix_extract(archive, "out", NULL);
 *         tambrix_close(archive);
 *     }
 *     if (result != TAMBRIX_OK) fprintf(stderr, "a.zip: %s\n", tambrix_strerror(result));
 *
 * Result codes: 0 is success, every failure is negative.
 */
#define TAMBRIX_OK 0
#define TAMBRIX_CANNOT_OPEN (-1)      /* the archive cannot be opened or read */
#define TAMBRIX_NOT_ZIP (-2)          /* no ZIP archive: no end record, no local header at its start */
#define TAMBRIX_DAMAGED (-3)          /* an entry failed its check, or the archive is cut or has no usable directory */
#define TAMBRIX_NOT_SUPPORTED (-4)    /* an entry's method or encryption */
#define TAMBRIX_WRONG_PASSWORD (-5)   /* reserved: no call returns it yet */
#define TAMBRIX_CANNOT_WRITE (-6)     /* a file or directory could not be made or written */
#define TAMBRIX_NO_MEMORY (-7)
#define TAMBRIX_CANCELLED (-8)        /* reserved: no call returns it yet */
#define TAMBRIX_BUSY (-9)             /* called from inside a call running on this thread */
#define TAMBRIX_INVALID_ARGUMENT (-10)

/* tambrix_strerror: the English words for a result code; never NULL. */
TAMBRIX_API const char* tambrix_strerror(int code);

/*
 * tambrix_open: checks that path opens and is a ZIP archive and makes
 * *archive for it (TAMBRIX_OK), or sets *archive to NULL and returns
 * TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP, TAMBRIX_NO_MEMORY or TAMBRIX_BUSY.
 * A tambrix_archive is used on one thread at a time; tambrix_close frees it
 * (NULL is allowed).
 */
typedef struct tambrix_archive tambrix_archive;
TAMBRIX_API int tambrix_open(const char* path, tambrix_archive** archive);
TAMBRIX_API void tambrix_close(tambrix_archive* archive);

/* An event: what became of one entry that is not a directory. */
#define TAMBRIX_EVENT_DONE 1     /* extracted (or, with test_only, intact) */
#define TAMBRIX_EVENT_SKIPPED 2  /* not selected, or an existing file kept (result TAMBRIX_OK) */
#define TAMBRIX_EVENT_FAILED 3   /* result says why */
typedef struct tambrix_event {
    int kind;            /* TAMBRIX_EVENT_... */
    int result;          /* TAMBRIX_OK or the entry's failure */
    const char* name;    /* UTF-8, '/' between directories; valid during the callback only */
    int system_error;    /* the errno of the failed system call, or 0 */
} tambrix_event;

/*
 * The choices of one extraction. tambrix_options_init sets the defaults:
 * everything 0 and NULL, language 1.
 *
 *   threads        0: every core; for now any value extracts with one worker
 *   flat           nonzero: every file directly in the destination
 *   no_dates       nonzero: files keep the time they were written
 *   keep_existing  nonzero: a file that stands is kept and its entry skipped
 *   test_only      nonzero: every entry is decoded and checked, nothing is written
 *   language       1 English, 2 French, 3 German, 4 Portuguese, 5 Spanish
 *                  (the texts of the status, which this API does not show)
 *   select         NULL: every entry; else extracts the entries it returns
 *                  nonzero for. Directory entries are not offered. With a
 *                  central directory every entry is offered before the first
 *                  is extracted; without one, as the walk reaches it
 *   event          after every entry that is not a directory
 *   progress       as output is written: the bytes written so far in this
 *                  extraction, of the bytes the selected entries hold by the
 *                  central directory (TAMBRIX_SIZE_UNKNOWN without one); on
 *                  an intact archive written reaches total
 *   password       declared for encrypted entries; not called yet
 *
 * Each callback runs on the calling thread with its own context pointer. A
 * callback may not start another call on its thread: it gets TAMBRIX_BUSY.
 */
typedef struct tambrix_options {
    unsigned threads;
    int flat;
    int no_dates;
    int keep_existing;
    int test_only;
    int language;
    int (*select)(const tambrix_entry* entry, void* context);
    void* select_context;
    void (*event)(const tambrix_event* event, void* context);
    void* event_context;
    void (*progress)(uint64_t written, uint64_t total, void* context);
    void* progress_context;
    /* Fills buffer (size bytes) with the entry's password and returns its length. */
    int (*password)(const tambrix_entry* entry, char* buffer, int size, void* context);
    void* password_context;
} tambrix_options;
TAMBRIX_API void tambrix_options_init(tambrix_options* options);

/*
 * tambrix_extract: extracts the archive into destination (made
 * when missing), as UNZIP does with its windows and boxes: the same
 * checks, and files replaced only by whole ones. options NULL: the defaults.
 * Returns TAMBRIX_OK when every selected entry was extracted, else the
 * gravest result met: TAMBRIX_NO_MEMORY, TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP,
 * TAMBRIX_CANNOT_WRITE, TAMBRIX_DAMAGED, TAMBRIX_NOT_SUPPORTED, in that order.
 * The switches tambrix_discard_output and tambrix_keep_existing_files do not
 * apply: test_only and keep_existing do.
 */
TAMBRIX_API int tambrix_extract(tambrix_archive* archive, const char* destination, const tambrix_options* options);

/*
 * tambrix_next_entry: the archive's entries one by one, in archive order, the
 * ones tambrix_list reports. Fills *info and returns 1, returns 0 after the
 * last entry (and on every call after that), or a negative result code:
 * TAMBRIX_CANNOT_OPEN, TAMBRIX_NOT_ZIP, TAMBRIX_NO_MEMORY, TAMBRIX_BUSY (from
 * a callback of a call running on this thread), TAMBRIX_INVALID_ARGUMENT.
 * The first call reads all the entries; the texts stay valid until
 * tambrix_close. tambrix_rewind_entries starts over at the first entry
 * without reading the archive again.
 *
 *   name               UTF-8, '/' between directories
 *   sizes              TAMBRIX_SIZE_UNKNOWN where only decoding could tell
 *                      (flag bit 3 and no central directory: crc32 is then
 *                      the local header's, often 0)
 *   mtime_seconds      the DOS date and time, which are local time, as
 *                      seconds since 1970 UTC; 0 where they name no real
 *                      moment. DOS times have two-second steps:
 *                      mtime_nanoseconds is 0
 *   mode               the Unix mode of an entry made on Unix, else 0
 *   is_directory       a name ending in '/' or the DOS directory attribute
 *   is_link            a Unix symbolic link (its mode says so)
 *   can_extract        the method is one the library decodes and the entry
 *                      is not encrypted
 *
 * Without a central directory only the local headers tell: mode is 0 and
 * only a name ending in '/' makes a directory.
 */
typedef struct tambrix_entry_info {
    const char* name;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t crc32;
    uint16_t method;
    int64_t mtime_seconds;
    int32_t mtime_nanoseconds;
    uint32_t mode;
    int is_directory;
    int is_link;
    int is_encrypted;
    int can_extract;
} tambrix_entry_info;
TAMBRIX_API int tambrix_next_entry(tambrix_archive* archive, tambrix_entry_info* info);
TAMBRIX_API void tambrix_rewind_entries(tambrix_archive* archive);

/* WEP: the unload routine; returns 1. Nothing is held between calls. */
TAMBRIX_API int16_t WEP(int16_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* TAMBRIX_H */
