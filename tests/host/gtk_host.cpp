// A 32-bit GTK host, built with GTK+ 2 and again with GTK 3, shaped like a
// lab program: its own window and timer, gtk_main already running when the
// library is loaded from a callback (the window's button or menu item, or a
// timer with --load-on-timer), so the library's load-time dialogs run nested
// in this loop. Calls come one per line on
// standard input, read from the main loop; one line per event on standard
// output. See README.md.
#include "exports/calling_convention.h"

#include <dlfcn.h>
#include <glib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr guint TICK_MS = 20;        // the host's own timer, counted during a load
constexpr guint TIMER_LOAD_MS = 200;  // --load-on-timer: this long after the window is shown
constexpr char WINDOW_TITLE[] = "Programme de mesure";

// The exports a measurement program calls, by the form of their pointer.
enum form { INT_OF_INT, DOUBLE_OF_INT, INT_OF_TWO, TEXT_OF_INT, TEXT_OF_NONE };

struct call_entry {
    const char* name;
    form kind;
};

constexpr call_entry CALLS[] = {
    {"ea", INT_OF_INT},     {"eb", INT_OF_INT},     {"rsa", INT_OF_INT},    {"rsb", INT_OF_INT},
    {"ead", DOUBLE_OF_INT}, {"rsad", DOUBLE_OF_INT}, {"sa", INT_OF_TWO},    {"sb", INT_OF_TWO},
    {"nea", TEXT_OF_INT},   {"nead", TEXT_OF_INT},  {"neb", TEXT_OF_INT},   {"nsa", TEXT_OF_INT},
    {"nsb", TEXT_OF_INT},   {"titre", TEXT_OF_NONE}, {"detail", TEXT_OF_NONE},
};

using int_of_int = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t);
using double_of_int = double(CALLING_CONVENTION(stdcall) *)(int32_t);
using int_of_two = int32_t(CALLING_CONVENTION(stdcall) *)(int32_t, int32_t);
using text_of_int = const void*(CALLING_CONVENTION(stdcall) *)(int32_t);
using text_of_none = const void*(CALLING_CONVENTION(stdcall) *)();

std::vector<std::string> libraries;  // loaded in turn, one per click (or the timer)
size_t next_library = 0;
std::string loaded_path;
void* loaded = nullptr;
bool loading = false;
long ticks = 0;
long idles = 0;

void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* during_load() { return loading ? " during load" : ""; }

bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// pilote16's texts are UTF-16, pilote8's ISO-8859-15: shown as UTF-8.
std::string show_text(const void* p)
{
    if (p == nullptr)
        return "text null";
    gchar* utf8 = ends_with(loaded_path, "16.so")
                      ? g_utf16_to_utf8(static_cast<const gunichar2*>(p), -1, nullptr, nullptr, nullptr)
                      : g_convert(static_cast<const char*>(p), -1, "UTF-8", "ISO-8859-15", nullptr, nullptr, nullptr);
    std::string shown = std::string("text \"") + (utf8 != nullptr ? utf8 : "(not convertible)") + "\"";
    g_free(utf8);
    return shown;
}

std::string show_double(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "double %.17g", v);
    return buffer;
}

// "ea 0" -> "int32 512"; an empty result for a line that is not a call.
std::string run_call(const std::string& name, const std::vector<int32_t>& args)
{
    for (const call_entry& c : CALLS) {
        if (name != c.name)
            continue;
        const size_t arity = c.kind == TEXT_OF_NONE ? 0 : c.kind == INT_OF_TWO ? 2 : 1;
        void* f = dlsym(loaded, c.name);
        if (args.size() != arity || f == nullptr)
            return "";
        switch (c.kind) {
        case INT_OF_INT: return "int32 " + std::to_string(reinterpret_cast<int_of_int>(f)(args[0]));
        case DOUBLE_OF_INT: return show_double(reinterpret_cast<double_of_int>(f)(args[0]));
        case INT_OF_TWO: return "int32 " + std::to_string(reinterpret_cast<int_of_two>(f)(args[0], args[1]));
        case TEXT_OF_INT: return show_text(reinterpret_cast<text_of_int>(f)(args[0]));
        case TEXT_OF_NONE: return show_text(reinterpret_cast<text_of_none>(f)());
        }
    }
    return "";
}

// The library's load-time code runs inside this dlopen: its dialogs iterate
// this process's main loop, so the timer and the window's handlers keep
// running meanwhile (and must not start a second load).
void load_next()
{
    if (loading || loaded != nullptr || next_library >= libraries.size()) {
        say(std::string("no load") + during_load());
        return;
    }
    loaded_path = libraries[next_library++];
    say("loading " + loaded_path);
    const long ticks_before = ticks;
    const gint64 started = g_get_monotonic_time();
    loading = true;
    loaded = dlopen(loaded_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    loading = false;
    if (loaded == nullptr) {
        say(std::string("load failed ") + dlerror());
        return;
    }
    say("load " + loaded_path + " " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms, " +
        std::to_string(ticks - ticks_before) + " ticks");
}

void unload()
{
    if (loaded == nullptr) {
        say("nothing loaded");
        return;
    }
    dlclose(loaded);
    loaded = nullptr;
    say("unload " + loaded_path);
}

gboolean on_tick(gpointer)
{
    ++ticks;
    if (loading)
        say("tick " + std::to_string(ticks));
    return TRUE;
}

// --idle: a source that is always ready, as a program that acquires
// continuously from an idle handler has.
gboolean on_idle(gpointer)
{
    ++idles;
    return TRUE;
}

gboolean on_load_timer(gpointer)
{
    load_next();
    return FALSE;
}

void on_clicked(GtkButton*, gpointer)
{
    say(std::string("clicked") + during_load());
    load_next();
}

void on_chosen(GtkMenuItem*, gpointer)
{
    say(std::string("chosen") + during_load());
    load_next();
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer)
{
    say(std::string("key ") + gdk_keyval_name(event->keyval) + during_load());
    return FALSE;
}

bool load_on_timer = false;

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer)
{
    say("window " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
    if (load_on_timer)
        gdk_threads_add_timeout(TIMER_LOAD_MS, on_load_timer, nullptr);
    load_on_timer = false;
    return FALSE;
}

// One command per line: a call ("ea 0", "sa 0 128"), "unload", or "quit",
// which ends the loop with whatever is loaded still loaded.
void run_line(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;)
        words.push_back(word);
    if (words.empty())
        return;
    if (words[0] == "quit") {
        gtk_main_quit();
        return;
    }
    if (words[0] == "unload") {
        unload();
        return;
    }
    std::vector<int32_t> args;
    for (size_t i = 1; i < words.size(); ++i)
        args.push_back(static_cast<int32_t>(std::strtol(words[i].c_str(), nullptr, 10)));
    const std::string result = loaded != nullptr ? run_call(words[0], args) : "";
    say(result.empty() ? "error " + line : line + " -> " + result);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer)
{
    gdk_threads_enter();
    gchar* text = nullptr;
    gsize length = 0;
    gsize end = 0;  // where the line's terminator starts
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, &end, nullptr);
    if (status == G_IO_STATUS_NORMAL)
        run_line(std::string(text, end));
    g_free(text);
    const bool ended = status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR;
    if (ended)
        gtk_main_quit();
    gdk_threads_leave();
    return !ended;
}

}  // namespace

int main(int argc, char** argv)
{
    bool threads = false;
    bool idle = false;
    bool modal = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threads = true;
        else if (std::strcmp(argv[i], "--load-on-timer") == 0)
            load_on_timer = true;
        else if (std::strcmp(argv[i], "--idle") == 0)
            idle = true;
        else if (std::strcmp(argv[i], "--modal") == 0)
            modal = true;
        else
            libraries.emplace_back(std::strchr(argv[i], '/') != nullptr ? argv[i] : std::string("./") + argv[i]);
    }
    if (libraries.empty()) {
        std::fputs("usage: pilote_gtk_host [--threads] [--load-on-timer] [--idle] [--modal] LIBRARY...\n", stderr);
        return 2;
    }
    // --threads: the frame of a threaded GTK+ 2 program (one with a
    // measurement thread, say): GDK's lock is held but while the loop waits,
    // so every callback runs holding it.
    if (threads)
        gdk_threads_init();
    gdk_threads_enter();
    gtk_init(nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 100);
    // --modal: the window holds GTK's grab, as a program's own "choose the
    // driver" window may while its button loads the library.
    gtk_window_set_modal(GTK_WINDOW(window), modal);
    // A menu "Pilote" with its item "Charger", and the button: either loads.
    GtkWidget* item = gtk_menu_item_new_with_mnemonic("_Charger");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    GtkWidget* top = gtk_menu_item_new_with_mnemonic("_Pilote");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    GtkWidget* button = gtk_button_new_with_label("Charger le pilote");
    GtkWidget* column = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), button, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    g_signal_connect(item, "activate", G_CALLBACK(on_chosen), nullptr);
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    // Sources added through gdk_threads_ run with GDK's lock held, as a
    // threaded program's must; without --threads the lock does nothing.
    gdk_threads_add_timeout(TICK_MS, on_tick, nullptr);
    if (idle)
        gdk_threads_add_idle(on_idle, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);

    gtk_main();
    gdk_threads_leave();
    g_io_channel_unref(input);
    say("exit" + std::string(loaded != nullptr ? " loaded " + loaded_path : "") +
        (idle ? ", " + std::to_string(idles) + " idles" : ""));
    return 0;
}
