// The conversions when memory runs out: each gives the empty result rather
// than letting an exception out into the host's process. This program
// replaces the global operator new so that a test can make it fail.
#include "text_helpers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
bool refuse_memory = false;
}  // namespace

void* operator new(size_t size)
{
    if (refuse_memory)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Every form that the test framework may allocate with (GoogleTest 1.16,
// on Debian 13, uses the nothrow one), so that each block is freed by the
// form that matches its allocation.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (refuse_memory)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Long enough that no copy fits in a string's own storage.
const std::string LONG_LINE = "SA 0..255 (PWM) br3 and more, well past any small-string buffer";

class out_of_memory : public ::testing::Test {
protected:
    void TearDown() override { refuse_memory = false; }
};

TEST_F(out_of_memory, line_and_system_bytes_are_empty)
{
    const text line = to_text(LONG_LINE);
    refuse_memory = true;
    const bytes to_line = to_line_bytes(line);
    const bytes to_system = to_system_bytes(line);
    refuse_memory = false;
    EXPECT_EQ(to_line, "");
    EXPECT_EQ(to_system, "");
}

TEST_F(out_of_memory, gtk_gets_an_empty_text_in_pilote16)
{
    // pilote8's conversion allocates through GLib only, and still succeeds.
    const text title = to_text(LONG_LINE);
    refuse_memory = true;
    char* utf8 = to_utf8(title.c_str());
    refuse_memory = false;
    EXPECT_EQ(std::string(utf8), per_width<std::string>(LONG_LINE, ""));
    g_free(utf8);
}

}  // namespace
