// Which toolkit the dialogs use, and the binding of its functions.
#include "lifecycle/toolkit.h"

#include "facts/library_facts.h"

#include <dlfcn.h>

toolkit_functions gtk;

namespace {

// GObject cannot register its types twice in one process: the toolkit stays
// loaded after this library is unloaded, so that a later load works.
constexpr int RESIDENT = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// The handle of the toolkit the dialogs are to use, or null: the program's
// own, else the first installed of those that draw the dialogs, looked for
// in the order of TOOLKITS.
void* toolkit_handle()
{
    for (const toolkit_library& t : TOOLKITS) {
        void* held = dlopen(t.file, RESIDENT | RTLD_NOLOAD);
        if (held != nullptr)
            return t.draws_dialogs ? held : nullptr;
    }
    for (const toolkit_library& t : TOOLKITS) {
        void* loaded = t.draws_dialogs ? dlopen(t.file, RESIDENT) : nullptr;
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
