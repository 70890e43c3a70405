// The notice and the input dialog, in the toolkit that toolkit.cpp binds
// (GTK 2 or GTK 3, the same calls in both). Each is built, run to its end and
// gone within one blocking call on the loading thread.
#include "lifecycle/dialogs.h"

#include "lifecycle/toolkit.h"

#include <cstdio>

namespace {

constexpr int LABEL_PADDING = 10;
constexpr int INPUT_SPACING = 5;
constexpr unsigned RETURN_KEY = 0xFF0D;  // GDK_Return; the keypad's Enter is not bound
constexpr int CENTRED = 1;              // GTK_WIN_POS_CENTER
// Far more than a dialog's own unmap, destroy and expose events take.
constexpr int MOST_DRAIN_ITERATIONS = 100;

// The notice asks for a border, title, menu and minimise button, and to be
// moved and minimised only: it cannot be resized or closed from its frame.
constexpr unsigned NOTICE_DECORATIONS = 0x3A;
constexpr unsigned NOTICE_FUNCTIONS = 0x0C;

// Ending flags: 1 while a dialog runs, 0 once it was accepted, -1 once its
// window is destroyed.
enum { ENDED_BY_USER = 0, RUNNING = 1, DESTROYED = -1 };

bool toolkit_ready = false;

int notice_ending = DESTROYED;
int32_t notice_result = 0;

int input_ending = DESTROYED;
text input_result;
object input_entry = nullptr;

// The checked cast of GTK's cast macros (GTK_WINDOW and the like).
object as(object instance, type_function type) { return gtk.g_type_check_instance_cast(instance, type()); }

template <typename Handler>
void connect(object instance, const char* signal, Handler handler, void* data)
{
    gtk.g_signal_connect_data(instance, signal, reinterpret_cast<callback>(handler), data, nullptr, 0);
}

// Converted texts are released right after the call that takes them.
void set_title(object window, const text_char* title)
{
    char* utf8 = to_utf8(title);
    gtk.gtk_window_set_title(as(window, gtk.gtk_window_get_type), utf8);
    gtk.g_free(utf8);
}

object new_label(const text_char* message)
{
    char* utf8 = to_utf8(message);
    object label = gtk.gtk_label_new(utf8);
    gtk.g_free(utf8);
    return label;
}

object content_area(object window) { return gtk.gtk_dialog_get_content_area(as(window, gtk.gtk_dialog_get_type)); }

void on_destroy(object, void* ending) { *static_cast<int*>(ending) = DESTROYED; }

struct dialog_parts {
    object window;
    object label;
    object ok;
};

// What both dialogs begin with: the window and its label, the title, a first
// default size (each dialog sets the one that holds later), the handler that
// notes the window's destruction, and the OK button in the action area.
dialog_parts new_dialog(const text_char* title, const text_char* message, int* ending)
{
    object window = gtk.gtk_dialog_new();
    // A window group of its own: GTK sends a window's keys and clicks to the
    // grab of its group, and a host that loads the library while a modal
    // window of its own is up holds one there; the dialog could never be
    // answered and the load would never end. The window keeps the group.
    object group = gtk.gtk_window_group_new();
    gtk.gtk_window_group_add_window(group, as(window, gtk.gtk_window_get_type));
    gtk.g_object_unref(group);
    object label = new_label(message);
    set_title(window, title);
    gtk.gtk_window_set_default_size(as(window, gtk.gtk_window_get_type), 300, 50);
    connect(window, "destroy", on_destroy, ending);
    object ok = gtk.gtk_button_new_from_stock("gtk-ok");
    object actions = gtk.gtk_dialog_get_action_area(as(window, gtk.gtk_dialog_get_type));
    gtk.gtk_container_add(as(actions, gtk.gtk_container_get_type), ok);
    return {window, label, ok};
}

void on_notice_ok(object, void*)
{
    notice_result = 1;
    notice_ending = ENDED_BY_USER;
}

void accept_input()
{
    char* utf8 = gtk.gtk_editable_get_chars(as(input_entry, gtk.gtk_editable_get_type), 0, -1);
    input_result = from_utf8(utf8);
    gtk.g_free(utf8);
    input_ending = ENDED_BY_USER;
}

void on_input_ok(object, void*) { accept_input(); }

int on_input_return(object, object, unsigned, unsigned, void*)
{
    accept_input();
    return 1;
}

// Runs the loop until the dialog ends, destroys it if the user accepted it,
// and lets the toolkit take the window off the screen before returning.
// X errors are trapped meanwhile: when another client destroys the window
// (a forced close), GTK may still draw into it, and GDK's own handler would
// end the host's process on the BadDrawable that comes back.
// The loop is the host's too, and a host with an idle handler always has
// something pending: the drain is bounded, and the X server is then made to
// finish with the window.
void run_until_ended(object window, const int& ending)
{
    gtk.gdk_error_trap_push();
    while (ending == RUNNING)
        gtk.gtk_main_iteration();
    if (ending == ENDED_BY_USER)
        gtk.gtk_widget_destroy(window);
    for (int i = 0; i < MOST_DRAIN_ITERATIONS && gtk.gtk_events_pending(); ++i)
        gtk.gtk_main_iteration_do(0);
    gtk.gdk_flush();
    static_cast<void>(gtk.gdk_error_trap_pop());
}

}  // namespace

bool init_toolkit()
{
    if (toolkit_ready)
        return true;
    int argc = 0;
    char** argv = nullptr;
    // The checked start: a driver must not end the host's process. A program
    // that runs GTK 4 gets no dialog either: the dialogs are not written for it.
    if (!bind_toolkit() || !gtk.gtk_init_check(&argc, &argv)) {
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
    object window = d.window;
    object label = d.label;
    object ok = d.ok;
    connect(ok, "clicked", on_notice_ok, nullptr);
    gtk.gtk_window_set_default_size(as(window, gtk.gtk_window_get_type), 100, 50);
    gtk.gtk_widget_grab_focus(ok);
    gtk.gtk_misc_set_padding(as(label, gtk.gtk_misc_get_type), LABEL_PADDING, LABEL_PADDING);
    gtk.gtk_container_add(as(content_area(window), gtk.gtk_container_get_type), label);
    gtk.gtk_window_set_position(as(window, gtk.gtk_window_get_type), CENTRED);
    gtk.gtk_widget_realize(window);
    gtk.gdk_window_set_decorations(gtk.gtk_widget_get_window(window), NOTICE_DECORATIONS);
    gtk.gdk_window_set_functions(gtk.gtk_widget_get_window(window), NOTICE_FUNCTIONS);
    gtk.gtk_widget_show_all(window);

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
    object window = d.window;
    object label = d.label;
    object ok = d.ok;
    gtk.gtk_window_set_default_size(as(window, gtk.gtk_window_get_type), 250, 50);
    gtk.gtk_misc_set_padding(as(label, gtk.gtk_misc_get_type), LABEL_PADDING, LABEL_PADDING);
    object content = content_area(window);
    gtk.gtk_container_add(as(content, gtk.gtk_container_get_type), label);
    input_entry = gtk.gtk_entry_new();
    gtk.gtk_container_add(as(content, gtk.gtk_container_get_type), input_entry);
    if (preset != nullptr) {
        char* utf8 = to_utf8(preset);
        gtk.gtk_entry_set_text(as(input_entry, gtk.gtk_entry_get_type), utf8);
        gtk.g_free(utf8);
    }
    gtk.gtk_box_set_spacing(as(content, gtk.gtk_box_get_type), INPUT_SPACING);
    gtk.gtk_window_set_position(as(window, gtk.gtk_window_get_type), CENTRED);
    gtk.gtk_widget_show_all(window);

    connect(ok, "clicked", on_input_ok, nullptr);
    object accelerators = gtk.gtk_accel_group_new();
    gtk.gtk_window_add_accel_group(as(window, gtk.gtk_window_get_type), accelerators);
    gtk.gtk_accel_group_connect(accelerators, RETURN_KEY, 0, 0,
                                gtk.g_cclosure_new(reinterpret_cast<callback>(on_input_return), nullptr, nullptr));
    gtk.g_object_unref(accelerators);

    input_ending = RUNNING;
    input_result = from_utf8("");
    run_until_ended(window, input_ending);
    input_entry = nullptr;
    return input_result;
}
