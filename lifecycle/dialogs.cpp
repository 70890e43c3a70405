// The notice and the input dialog, in GTK+ 2. Each is built, run to its end
// and gone within one blocking call on the loading thread.
#include "lifecycle/dialogs.h"

#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr int kLabelPadding = 10;
constexpr int kInputSpacing = 5;
constexpr guint kReturnKey = 0xFF0D;  // GDK_Return; the keypad's Enter is not bound
// Far more than a dialog's own unmap, destroy and expose events take.
constexpr int kMostDrainIterations = 100;

// The notice asks for a border, title, menu and minimise button, and to be
// moved and minimised only: it cannot be resized or closed from its frame.
constexpr GdkWMDecoration kNoticeDecorations = static_cast<GdkWMDecoration>(0x3A);
constexpr GdkWMFunction kNoticeFunctions = static_cast<GdkWMFunction>(0x0C);

// Ending flags: 1 while a dialog runs, 0 once it was accepted, -1 once its
// window is destroyed.
enum { ENDED_BY_USER = 0, RUNNING = 1, DESTROYED = -1 };

bool toolkit_ready = false;

int notice_ending = DESTROYED;
int32_t notice_result = 0;

int input_ending = DESTROYED;
text input_result;
GtkWidget* input_entry = nullptr;

// Converted texts are released right after the call that takes them.
void set_title(GtkWidget* window, const text_char* title)
{
    char* utf8 = to_utf8(title);
    gtk_window_set_title(GTK_WINDOW(window), utf8);
    g_free(utf8);
}

GtkWidget* new_label(const text_char* message)
{
    char* utf8 = to_utf8(message);
    GtkWidget* label = gtk_label_new(utf8);
    g_free(utf8);
    return label;
}

void on_destroy(GtkWidget*, gpointer ending) { *static_cast<int*>(ending) = DESTROYED; }

struct dialog_parts {
    GtkWidget* window;
    GtkWidget* label;
    GtkWidget* ok;
};

// What both dialogs begin with: the window and its label, the title, a first
// default size (each dialog sets the one that holds later), the handler that
// notes the window's destruction, and the OK button in the action area.
dialog_parts new_dialog(const text_char* title, const text_char* message, int* ending)
{
    GtkWidget* window = gtk_dialog_new();
    // A window group of its own: GTK sends a window's keys and clicks to the
    // grab of its group, and a host that loads the library while a modal
    // window of its own is up holds one there; the dialog could never be
    // answered and the load would never end. The window keeps the group.
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(window));
    g_object_unref(group);
    GtkWidget* label = new_label(message);
    set_title(window, title);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 50);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), ending);
    GtkWidget* ok = gtk_button_new_from_stock("gtk-ok");
    gtk_container_add(GTK_CONTAINER(GTK_DIALOG(window)->action_area), ok);
    return {window, label, ok};
}

void on_notice_ok(GtkWidget*, gpointer)
{
    notice_result = 1;
    notice_ending = ENDED_BY_USER;
}

void accept_input()
{
    gchar* utf8 = gtk_editable_get_chars(GTK_EDITABLE(input_entry), 0, -1);
    input_result = from_utf8(utf8);
    g_free(utf8);
    input_ending = ENDED_BY_USER;
}

void on_input_ok(GtkWidget*, gpointer) { accept_input(); }

gboolean on_input_return(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer)
{
    accept_input();
    return TRUE;
}

// Runs the loop until the dialog ends, destroys it if the user accepted it,
// and lets the toolkit take the window off the screen before returning.
// X errors are trapped meanwhile: when another client destroys the window
// (a forced close), GTK may still draw into it, and GDK's own handler would
// end the host's process on the BadDrawable that comes back.
// The loop is the host's too, and a host with an idle handler always has
// something pending: the drain is bounded, and the X server is then made to
// finish with the window.
void run_until_ended(GtkWidget* window, const int& ending)
{
    gdk_error_trap_push();
    while (ending == RUNNING)
        gtk_main_iteration();
    if (ending == ENDED_BY_USER)
        gtk_widget_destroy(window);
    for (int i = 0; i < kMostDrainIterations && gtk_events_pending(); ++i)
        gtk_main_iteration_do(FALSE);
    gdk_flush();
    static_cast<void>(gdk_error_trap_pop());
}

}  // namespace

bool init_toolkit()
{
    if (toolkit_ready)
        return true;
    // GObject cannot register its types twice in one process: keep GTK
    // loaded after this library is unloaded, so that a later load works.
    dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_NODELETE);
    int argc = 0;
    char** argv = nullptr;
    // The checked start: a driver must not end the host's process.
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("pilote : aucun affichage n'a pu \xC3\xAAtre ouvert, le port de la carte reste ferm\xC3\xA9\n",
                   stderr);
        return false;
    }
    toolkit_ready = true;
    return true;
}

int32_t message_dialog(const text_char* title, const text_char* message)
{
    if (!toolkit_ready)
        return 0;
    const dialog_parts d = new_dialog(title, message, &notice_ending);
    GtkWidget* window = d.window;
    GtkWidget* label = d.label;
    GtkWidget* ok = d.ok;
    g_signal_connect(ok, "clicked", G_CALLBACK(on_notice_ok), nullptr);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 50);
    gtk_widget_grab_focus(ok);
    gtk_misc_set_padding(GTK_MISC(label), kLabelPadding, kLabelPadding);
    gtk_container_add(GTK_CONTAINER(GTK_DIALOG(window)->vbox), label);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_realize(window);
    gdk_window_set_decorations(window->window, kNoticeDecorations);
    gdk_window_set_functions(window->window, kNoticeFunctions);
    gtk_widget_show_all(window);

    notice_ending = RUNNING;
    notice_result = 0;
    run_until_ended(window, notice_ending);
    return notice_result;
}

text input_dialog(const text_char* title, const text_char* message, const text_char* preset)
{
    input_result = from_utf8("");
    if (!toolkit_ready)
        return input_result;
    const dialog_parts d = new_dialog(title, message, &input_ending);
    GtkWidget* window = d.window;
    GtkWidget* label = d.label;
    GtkWidget* ok = d.ok;
    gtk_window_set_default_size(GTK_WINDOW(window), 250, 50);
    gtk_misc_set_padding(GTK_MISC(label), kLabelPadding, kLabelPadding);
    GtkWidget* content = GTK_DIALOG(window)->vbox;
    gtk_container_add(GTK_CONTAINER(content), label);
    input_entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(content), input_entry);
    if (preset != nullptr) {
        char* utf8 = to_utf8(preset);
        gtk_entry_set_text(GTK_ENTRY(input_entry), utf8);
        g_free(utf8);
    }
    gtk_box_set_spacing(GTK_BOX(content), kInputSpacing);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window);

    g_signal_connect(ok, "clicked", G_CALLBACK(on_input_ok), nullptr);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
    gtk_accel_group_connect(accelerators, kReturnKey, static_cast<GdkModifierType>(0),
                            static_cast<GtkAccelFlags>(0),
                            g_cclosure_new(G_CALLBACK(on_input_return), nullptr, nullptr));
    g_object_unref(accelerators);

    input_ending = RUNNING;
    input_result = from_utf8("");
    run_until_ended(window, input_ending);
    input_entry = nullptr;
    return input_result;
}
