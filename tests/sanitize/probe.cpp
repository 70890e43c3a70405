// One fault of each kind the sanitizer pass must catch, chosen by argument.
// The tests of this folder run each one under the pass's own options and
// check that it is reported: that keeps the pass from silently catching
// nothing (options lost, LeakSanitizer unable to run on the machine, a
// library loaded with something preloaded before the sanitizer runtime, as
// the end-to-end tests preload their GTK spy).
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

char* volatile kept;  // volatile: the compiler cannot prove any of it away

int leak()
{
    kept = new char[32];
    kept = nullptr;
    return 0;
}

int overflow()
{
    char* p = new char[8];
    volatile int past = 8;
    p[past] = 1;
    delete[] p;
    return 0;
}

int undefined()
{
    volatile int large = INT_MAX;
    return large + 1 == 0;
}

// The same overflow, inside a library opened with dlopen.
int module_overflow(const char* module)
{
    void* handle = dlopen(module, RTLD_NOW);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto* fault = reinterpret_cast<int (*)()>(dlsym(handle, "probe_module_overflow"));
    return fault != nullptr ? fault() : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "leak") == 0)
        return leak();
    if (std::strcmp(what, "overflow") == 0)
        return overflow();
    if (std::strcmp(what, "undefined") == 0)
        return undefined();
    if (std::strcmp(what, "module_overflow") == 0 && argc > 2)
        return module_overflow(argv[2]);
    std::fprintf(stderr, "usage: probe leak|overflow|undefined|module_overflow MODULE\n");
    return 2;
}
