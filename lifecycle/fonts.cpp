// The dialogs are shown from the library's load hook, while the host's dlopen
// holds the dynamic loader's lock. Pango loads the font configuration in a
// thread of its own and the first window waits for it. Where no font cache
// serves this architecture yet (a fresh machine, fonts just added or
// updated), that thread reads every font file, and FreeType (2.14, as Debian
// 14 builds it) looks HarfBuzz up with dlsym at each start, which waits for
// that same lock: the load never ends. Loaded first here, in the thread that
// holds the lock, the configuration is there when Pango's thread asks for it.
#include "lifecycle/fonts.h"

#include <dlfcn.h>

void load_font_configuration()
{
    // Kept for the life of the process: the configuration lives in the font
    // library, which the toolkit loads and uses in its turn.
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NODELETE);
    if (fontconfig == nullptr)
        return;
    using fc_init = int (*)();
    // Nothing to do where the host has loaded its fonts already.
    if (auto init = reinterpret_cast<fc_init>(dlsym(fontconfig, "FcInit")))
        init();
    dlclose(fontconfig);
}
