// A library with one heap overflow, for the probe's dlopen case.
extern "C" __attribute__((visibility("default"))) int probe_module_overflow()
{
    char* p = new char[8];
    volatile int past = 8;
    p[past] = 1;
    delete[] p;
    return 0;
}
