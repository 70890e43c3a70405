/* A 32-bit GTK 4 program that loads a library from its running main loop:
 * its window is shown, then a timer dlopens the library, calls ea 0 and
 * unloads it, and the program ends.
 *
 *   pilote_gtk4_host LIBRARY
 *
 * Output: "window", "load PATH N ms" (or "load failed REASON"),
 * "ea 0 -> int32 N", "unload PATH", "exit". Debian 12 has no i386 headers for
 * GTK 4, so the few functions called are declared here. */
#include "exports/calling_convention.h"

#include <dlfcn.h>
#include <glib.h>
#include <stdint.h>
#include <stdio.h>

typedef struct _GtkWidget GtkWidget;
gboolean gtk_init_check(void);
GtkWidget *gtk_window_new(void);
void gtk_window_set_title(GtkWidget *window, const char *title);
void gtk_window_present(GtkWidget *window);

enum { LOAD_AFTER_MS = 200 };

static const char *library;
static GMainLoop *loop;

static void say(const char *line)
{
    puts(line);
    fflush(stdout);
}

static gboolean load(gpointer unused)
{
    (void)unused;
    char line[512];
    const gint64 started = g_get_monotonic_time();
    void *loaded = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (loaded == NULL) {
        snprintf(line, sizeof line, "load failed %s", dlerror());
        say(line);
    } else {
        snprintf(line, sizeof line, "load %s %lld ms", library, (long long)((g_get_monotonic_time() - started) / 1000));
        say(line);
        int32_t(CALLING_CONVENTION(stdcall) * ea)(int32_t) = (int32_t(CALLING_CONVENTION(stdcall) *)(int32_t))dlsym(loaded, "ea");
        if (ea != NULL) {
            snprintf(line, sizeof line, "ea 0 -> int32 %d", (int)ea(0));
            say(line);
        }
        dlclose(loaded);
        snprintf(line, sizeof line, "unload %s", library);
        say(line);
    }
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("usage: pilote_gtk4_host LIBRARY\n", stderr);
        return 2;
    }
    library = argv[1];
    if (!gtk_init_check()) {
        fputs("pilote_gtk4_host: no display\n", stderr);
        return 1;
    }
    GtkWidget *window = gtk_window_new();
    gtk_window_set_title(window, "Programme de mesure");
    gtk_window_present(window);
    say("window");
    loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add(LOAD_AFTER_MS, load, NULL);
    g_main_loop_run(loop);
    say("exit");
    return 0;
}
