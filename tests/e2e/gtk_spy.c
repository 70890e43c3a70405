/* Preloaded into pilote_host by the end-to-end tests: records the UTF-8 texts
 * that the library hands to GTK (window titles, labels, the entry's preset
 * and the entry's text when read back), then passes each call on to the real
 * GTK. Screens show no label text to a test; this log does. One line per call
 * in the file named by GTK_SPY_LOG: the function's name and the text's bytes
 * in hex.
 *
 * The library binds GTK 2's or GTK 3's functions with dlsym on the toolkit's
 * own handle, which a preloaded definition of the same name does not reach:
 * the spy stands in for dlsym, and hands out its recorders for the four
 * functions it watches, keeping the toolkit's own for them to call. The
 * recorders are static, so GTK's calls among its own functions are not
 * recorded. dlsym's RTLD_NEXT is then relative to the spy, not to its
 * caller: nothing in pilote_host and the toolkits asks for it, and the
 * sanitizers' runtime, which looks up the C library's functions that way, is
 * preloaded before the spy (harness.py), so that the spy's next is theirs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void *real_dlsym(void *handle, const char *name)
{
    static void *(*found)(void *, const char *);
    if (found == NULL)
        found = (void *(*)(void *, const char *))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (found == NULL)
        found = (void *(*)(void *, const char *))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.0");
    return found(handle, name);
}

static void record(const char *function, const char *utf8)
{
    const char *path = getenv("GTK_SPY_LOG");
    if (path == NULL)
        return;
    char line[8192];
    size_t n = (size_t)snprintf(line, sizeof line, "%s ", function);
    for (const unsigned char *p = (const unsigned char *)(utf8 != NULL ? utf8 : ""); *p != 0 && n + 4 < sizeof line; ++p)
        n += (size_t)snprintf(line + n, sizeof line - n, "%02x", *p);
    line[n++] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        if (write(fd, line, n) < 0) { /* a lost line fails the test that looks for it */ }
        close(fd);
    }
}

/* The toolkit's own functions, kept when the library binds them. */
static void (*set_title)(void *, const char *);
static void *(*label_new)(const char *);
static void (*entry_set_text)(void *, const char *);
static char *(*editable_get_chars)(void *, int, int);

static void spy_set_title(void *window, const char *title)
{
    record("title", title);
    set_title(window, title);
}

static void *spy_label_new(const char *str)
{
    record("label", str);
    return label_new(str);
}

static void spy_entry_set_text(void *entry, const char *text)
{
    record("entry", text);
    entry_set_text(entry, text);
}

static char *spy_editable_get_chars(void *editable, int start, int end)
{
    char *chars = editable_get_chars(editable, start, end);
    record("accepted", chars);
    return chars;
}

static const struct {
    const char *name;
    void **real;
    void *recorder;
} watched[] = {
    {"gtk_window_set_title", (void **)&set_title, (void *)spy_set_title},
    {"gtk_label_new", (void **)&label_new, (void *)spy_label_new},
    {"gtk_entry_set_text", (void **)&entry_set_text, (void *)spy_entry_set_text},
    {"gtk_editable_get_chars", (void **)&editable_get_chars, (void *)spy_editable_get_chars},
};

/* strcmp without the C library's: the sanitizers' runtime intercepts it, and
 * calls dlsym before its interceptors work. */
static int same_name(const char *a, const char *b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

void *dlsym(void *handle, const char *name)
{
    void *found = real_dlsym(handle, name);
    for (size_t i = 0; found != NULL && i < sizeof watched / sizeof watched[0]; ++i) {
        if (same_name(name, watched[i].name)) {
            *watched[i].real = found;
            return watched[i].recorder;
        }
    }
    return found;
}
