/* Preloaded into pilote_host by the end-to-end tests: records the UTF-8 texts
 * that the library hands to GTK (window titles, labels, the entry's preset
 * and the entry's text when read back), then passes each call on to the real
 * GTK. Screens show no label text to a test; this log does. One line per call
 * in the file named by GTK_SPY_LOG: the function's name and the text's bytes
 * in hex. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *gtk_function(const char *name)
{
    /* GTK is loaded by then: the library that calls it depends on it. */
    void *gtk = dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    return gtk != NULL ? dlsym(gtk, name) : NULL;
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

void gtk_window_set_title(void *window, const char *title)
{
    record("title", title);
    ((void (*)(void *, const char *))gtk_function("gtk_window_set_title"))(window, title);
}

void *gtk_label_new(const char *str)
{
    record("label", str);
    return ((void *(*)(const char *))gtk_function("gtk_label_new"))(str);
}

void gtk_entry_set_text(void *entry, const char *text)
{
    record("entry", text);
    ((void (*)(void *, const char *))gtk_function("gtk_entry_set_text"))(entry, text);
}

char *gtk_editable_get_chars(void *editable, int start, int end)
{
    char *chars = ((char *(*)(void *, int, int))gtk_function("gtk_editable_get_chars"))(editable, start, end);
    record("accepted", chars);
    return chars;
}
