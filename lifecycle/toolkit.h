// The toolkit the dialogs are drawn with, chosen when the library loads and
// bound by name in its own shared object: the library links no toolkit, so
// it never brings a second one into a program that runs another (GTK 2 and
// GTK 3 export the same names). Only the dialogs use it.
#pragma once

#include <cstddef>

// What the dialogs handle, opaque here: every one is a GObject of the toolkit.
struct toolkit_object;
using object = toolkit_object*;
using type_id = std::size_t;  // GType
using type_function = type_id (*)();
using callback = void (*)();  // GCallback: cast to the signal's own handler type

// The functions of GTK, GDK, GLib and GObject that the dialogs call, with the
// types behind the cast macros; the same names and forms in GTK 2.24 and
// GTK 3.24.
#define TOOLKIT_FUNCTIONS(F)                                                                              \
    F(gtk_init_check, int, (int*, char***))                                                               \
    F(gtk_dialog_new, object, ())                                                                         \
    F(gtk_dialog_get_content_area, object, (object))                                                      \
    F(gtk_dialog_get_action_area, object, (object))                                                       \
    F(gtk_window_group_new, object, ())                                                                   \
    F(gtk_window_group_add_window, void, (object, object))                                                \
    F(gtk_window_set_title, void, (object, const char*))                                                  \
    F(gtk_window_set_default_size, void, (object, int, int))                                              \
    F(gtk_window_set_position, void, (object, int))                                                       \
    F(gtk_window_add_accel_group, void, (object, object))                                                 \
    F(gtk_label_new, object, (const char*))                                                               \
    F(gtk_button_new_from_stock, object, (const char*))                                                   \
    F(gtk_entry_new, object, ())                                                                          \
    F(gtk_entry_set_text, void, (object, const char*))                                                    \
    F(gtk_editable_get_chars, char*, (object, int, int))                                                  \
    F(gtk_container_add, void, (object, object))                                                          \
    F(gtk_box_set_spacing, void, (object, int))                                                           \
    F(gtk_misc_set_padding, void, (object, int, int))                                                     \
    F(gtk_widget_grab_focus, void, (object))                                                              \
    F(gtk_widget_realize, void, (object))                                                                 \
    F(gtk_widget_get_window, object, (object))                                                            \
    F(gtk_widget_show_all, void, (object))                                                                \
    F(gtk_widget_destroy, void, (object))                                                                 \
    F(gtk_accel_group_new, object, ())                                                                    \
    F(gtk_accel_group_connect, void, (object, unsigned, unsigned, unsigned, void*))                       \
    F(gtk_main_iteration, int, ())                                                                        \
    F(gtk_main_iteration_do, int, (int))                                                                  \
    F(gtk_events_pending, int, ())                                                                        \
    F(gtk_window_get_type, type_id, ())                                                                   \
    F(gtk_dialog_get_type, type_id, ())                                                                   \
    F(gtk_container_get_type, type_id, ())                                                                \
    F(gtk_box_get_type, type_id, ())                                                                      \
    F(gtk_misc_get_type, type_id, ())                                                                     \
    F(gtk_entry_get_type, type_id, ())                                                                    \
    F(gtk_editable_get_type, type_id, ())                                                                 \
    F(gdk_window_set_decorations, void, (object, unsigned))                                               \
    F(gdk_window_set_functions, void, (object, unsigned))                                                 \
    F(gdk_error_trap_push, void, ())                                                                      \
    F(gdk_error_trap_pop, int, ())                                                                        \
    F(gdk_flush, void, ())                                                                                \
    F(g_type_check_instance_cast, object, (object, type_id))                                              \
    F(g_signal_connect_data, unsigned long, (object, const char*, callback, void*, void*, unsigned))       \
    F(g_cclosure_new, void*, (callback, void*, void*))                                                    \
    F(g_object_unref, void, (void*))                                                                      \
    F(g_free, void, (void*))

struct toolkit_functions {
#define TOOLKIT_POINTER(name, result, parameters) result(*name) parameters;
    TOOLKIT_FUNCTIONS(TOOLKIT_POINTER)
#undef TOOLKIT_POINTER
};

// The toolkit's functions once bind_toolkit has found one.
extern toolkit_functions gtk;

// Chooses the toolkit and binds every function above; false, with the
// functions unset, when none is fit for the dialogs: the program holds
// GTK 4, or neither GTK 2 nor GTK 3 is installed. The toolkit chosen stays
// loaded for the rest of the process.
bool bind_toolkit();
