// Which toolkit the dialogs use, and the binding of its functions.
#include "lifecycle/toolkit.h"

#include <dlfcn.h>

toolkit_functions gtk;

namespace {

struct toolkit {
    const char* library;
    bool draws_dialogs;  // the dialogs are written for GTK 2 and GTK 3
};

// A program's own toolkit is looked for in this order, then the first of
// those that draw the dialogs that is installed is loaded.
constexpr toolkit TOOLKITS[] = {
    {"libgtk-x11-2.0.so.0", true},
    {"libgtk-3.so.0", true},
    {"libgtk-4.so.1", false},
};

// GObject cannot register its types twice in one process: the toolkit stays
// loaded after this library is unloaded, so that a later load works.
constexpr int RESIDENT = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// The handle of the toolkit the dialogs are to use, or null.
void* toolkit_handle()
{
    for (const toolkit& t : TOOLKITS) {
        void* held = dlopen(t.library, RESIDENT | RTLD_NOLOAD);
        if (held != nullptr)
            return t.draws_dialogs ? held : nullptr;
    }
    for (const toolkit& t : TOOLKITS) {
        void* loaded = t.draws_dialogs ? dlopen(t.library, RESIDENT) : nullptr;
        if (loaded != nullptr)
            return loaded;
    }
    return nullptr;
}

}  // namespace

bool bind_toolkit()
{
    gtk = {};
    void* handle = toolkit_handle();
    // The toolkits looked for and absent leave their error behind; the host
    // reads dlerror after its own dlopen of this library.
    dlerror();
    if (handle == nullptr)
        return false;
    toolkit_functions found{};
    bool complete = true;
#define TOOLKIT_BIND(name, result, parameters)                                   \
    found.name = reinterpret_cast<result(*) parameters>(dlsym(handle, #name)); \
    complete = complete && found.name != nullptr;
    TOOLKIT_FUNCTIONS(TOOLKIT_BIND)
#undef TOOLKIT_BIND
    if (complete)
        gtk = found;
    return complete;
}
