// The exports of a built library, called through their own conventions: each
// std, c and double form reaches the right operation, double arguments are
// rounded as the host expects, text results stay readable until the next
// call, and only stdsad writes on standard output.
#include "expected_texts.h"
#include "loaded_library.h"

#include "support/board_fixture.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

const library_exports& lib() { return loaded(); }

std::string shown(text_result t)
{
    std::string s;
    for (; *t != 0; ++t) {
        const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<text_char>>(*t));
        s += u >= 0x20 && u < 0x7F ? std::string(1, static_cast<char>(u)) : "\\x{" + std::to_string(u) + "}";
    }
    return s;
}

// --- every form of the name operations ---

struct name_form {
    const char* symbol;
    const char* operation;  // whose names it gives
    std::function<text_result(int32_t)> call;
};

const std::vector<name_form>& name_forms()
{
    static const std::vector<name_form> forms = {
        {"nea", "nea", [](int32_t n) { return lib().nea(n); }},
        {"stdnea", "nea", [](int32_t n) { return lib().stdnea(n); }},
        {"cnea", "nea", [](int32_t n) { return lib().cnea(n); }},
        {"nead", "nead", [](int32_t n) { return lib().nead(n); }},
        {"stdnead", "nead", [](int32_t n) { return lib().stdnead(n); }},
        {"cnead", "nead", [](int32_t n) { return lib().cnead(n); }},
        {"neadouble", "nead", [](int32_t n) { return lib().neadouble(n); }},
        {"stdneadouble", "nead", [](int32_t n) { return lib().stdneadouble(n); }},
        {"neb", "neb", [](int32_t n) { return lib().neb(n); }},
        {"stdneb", "neb", [](int32_t n) { return lib().stdneb(n); }},
        {"cneb", "neb", [](int32_t n) { return lib().cneb(n); }},
        {"nebdouble", "neb", [](int32_t n) { return lib().nebdouble(n); }},
        {"stdnebdouble", "neb", [](int32_t n) { return lib().stdnebdouble(n); }},
        {"nsa", "nsa", [](int32_t n) { return lib().nsa(n); }},
        {"stdnsa", "nsa", [](int32_t n) { return lib().stdnsa(n); }},
        {"cnsa", "nsa", [](int32_t n) { return lib().cnsa(n); }},
        {"nsad", "nsad", [](int32_t n) { return lib().nsad(n); }},
        {"stdnsad", "nsad", [](int32_t n) { return lib().stdnsad(n); }},
        {"cnsad", "nsad", [](int32_t n) { return lib().cnsad(n); }},
        {"nsadouble", "nsad", [](int32_t n) { return lib().nsadouble(n); }},
        {"stdnsadouble", "nsad", [](int32_t n) { return lib().stdnsadouble(n); }},
        {"nsb", "nsb", [](int32_t n) { return lib().nsb(n); }},
        {"stdnsb", "nsb", [](int32_t n) { return lib().stdnsb(n); }},
        {"cnsb", "nsb", [](int32_t n) { return lib().cnsb(n); }},
        {"nsbdouble", "nsb", [](int32_t n) { return lib().nsbdouble(n); }},
        {"stdnsbdouble", "nsb", [](int32_t n) { return lib().stdnsbdouble(n); }},
    };
    return forms;
}

TEST(exported_names, every_form_gives_the_names_of_its_operation)
{
    // The double forms get the index as a double; every probed index,
    // INT32_MIN and INT32_MAX included, has the same name either way.
    for (const name_form& f : name_forms())
        for (int32_t n : PROBED_INDICES) {
            const text_result t = f.call(n);
            ASSERT_NE(t, nullptr) << f.symbol << "(" << n << ")";
            EXPECT_EQ(text(t), to_text(expected_name(f.operation, n)))
                << f.symbol << "(" << n << ") gave \"" << shown(t) << "\"";
        }
}

TEST(exported_names, identity_forms_give_their_own_texts)
{
    const struct {
        const char* symbol;
        std::function<text_result()> call;
        const char* expected;
    } cases[] = {
        {"titre", [] { return lib().titre(); }, TITRE},
        {"stdtitre", [] { return lib().stdtitre(); }, STD_TITRE},
        {"ctitre", [] { return lib().ctitre(); }, STD_TITRE},
        {"detail", [] { return lib().detail(); }, DETAIL},
        {"stddetail", [] { return lib().stddetail(); }, STD_DETAIL},
        {"cdetail", [] { return lib().cdetail(); }, STD_DETAIL},
    };
    for (const auto& c : cases) {
        const text_result t = c.call();
        ASSERT_NE(t, nullptr) << c.symbol;
        EXPECT_EQ(text(t), to_text(c.expected)) << c.symbol << " gave \"" << shown(t) << "\"";
    }
}

// --- double arguments ---

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double POSITIVE_INFINITY = std::numeric_limits<double>::infinity();

// A double and the int32 that stands for it: nearest, halves away from zero,
// decided in single precision; INT32_MIN for what has no int32.
constexpr struct {
    double x;
    int32_t n;
} ROUNDING[] = {
    {2.5, 3},           {-0.5, -1},         {-2.5, -3},         {1.4, 1},
    {0.49999999999, 1}, {0.49999997, 0},    {-0.49999997, -1},  {3.5, 4},
    {NOT_A_NUMBER, INT32_MIN},  {POSITIVE_INFINITY, INT32_MIN}, {-POSITIVE_INFINITY, INT32_MIN},
    {1e10, INT32_MIN},  {-1e10, INT32_MIN}, {70000.4, 70000},
};

TEST(double_forms, a_double_index_is_rounded_before_the_name_is_looked_up)
{
    const struct {
        const char* symbol;
        std::function<text_result(double)> with_double;
        std::function<text_result(int32_t)> with_index;
    } pairs[] = {
        {"neadouble", [](double x) { return lib().neadouble(x); }, [](int32_t n) { return lib().nead(n); }},
        {"stdneadouble", [](double x) { return lib().stdneadouble(x); }, [](int32_t n) { return lib().nead(n); }},
        {"nebdouble", [](double x) { return lib().nebdouble(x); }, [](int32_t n) { return lib().neb(n); }},
        {"stdnebdouble", [](double x) { return lib().stdnebdouble(x); }, [](int32_t n) { return lib().neb(n); }},
        {"nsadouble", [](double x) { return lib().nsadouble(x); }, [](int32_t n) { return lib().nsad(n); }},
        {"stdnsadouble", [](double x) { return lib().stdnsadouble(x); }, [](int32_t n) { return lib().nsad(n); }},
        {"nsbdouble", [](double x) { return lib().nsbdouble(x); }, [](int32_t n) { return lib().nsb(n); }},
        {"stdnsbdouble", [](double x) { return lib().stdnsbdouble(x); }, [](int32_t n) { return lib().nsb(n); }},
    };
    for (const auto& p : pairs)
        for (const auto& r : ROUNDING) {
            const text expected = p.with_index(r.n);  // copied before the next call
            EXPECT_EQ(text(p.with_double(r.x)), expected) << p.symbol << "(" << r.x << ") should be index " << r.n;
        }
}

TEST(double_forms, a_double_index_reaches_the_right_output_state)
{
    // Every entry different, so that each index has a state of its own.
    for (int32_t n = 0; n < 9; ++n)
        lib().sb(n, 10 + n);
    for (const auto& r : ROUNDING) {
        const double expected = lib().rsb(r.n);
        EXPECT_EQ(lib().rsbdouble(r.x), expected) << "rsbdouble(" << r.x << ")";
        EXPECT_EQ(lib().stdrsbdouble(r.x), expected) << "stdrsbdouble(" << r.x << ")";
    }
}

TEST(double_forms, sbdouble_rounds_its_value_too)
{
    for (const auto& r : ROUNDING) {
        const double expected = lib().sb(4, r.n);
        EXPECT_EQ(lib().sbdouble(4.0, r.x), expected) << "sbdouble(4, " << r.x << ")";
        EXPECT_EQ(lib().stdsbdouble(4.0, r.x), expected) << "stdsbdouble(4, " << r.x << ")";
    }
    EXPECT_EQ(lib().sbdouble(1.5, 0.5), 1.0) << "sb(2, 1)";
    EXPECT_EQ(lib().rsb(2), 1);
}

TEST(double_forms, analog_forms_call_the_operations_ending_in_d)
{
    // ead(6) reads one byte, 128 from a silent board: 2.5 V at once. ea(6)
    // would wait a second for a line and give 0.
    EXPECT_EQ(lib().eadouble(5.5), 2.5);
    EXPECT_EQ(lib().stdeadouble(11.4), 2.5);
    // sad rounds the value itself: 100.5 is 101, halved twice.
    EXPECT_EQ(lib().sadouble(1.4, 100.5), 25.0);
    EXPECT_EQ(lib().stdsadouble(2.5, 255.0), 63.5);
    EXPECT_EQ(lib().rsadouble(1.0), 0.0);
    EXPECT_EQ(lib().stdrsadouble(NOT_A_NUMBER), 0.0);
    EXPECT_EQ(lib().ebdouble(0.0), 0.0) << "a silent board";
}

TEST(numeric_forms, std_and_c_forms_give_the_plain_results)
{
    const struct {
        const char* what;
        double got;
        double expected;
    } cases[] = {
        {"sa(1, 301)", static_cast<double>(lib().sa(1, 301)), 150},
        {"stdsa(1, 301)", static_cast<double>(lib().stdsa(1, 301)), 150},
        {"csa(4, -3)", static_cast<double>(lib().csa(4, -3)), -1},
        {"sad(1, 255)", lib().sad(1, 255.0), 63.5},
        {"csad(0, 2.5)", lib().csad(0, 2.5), 0.5},
        {"sb(5, 1)", static_cast<double>(lib().sb(5, 1)), 1},
        {"stdsb(6, 65537)", static_cast<double>(lib().stdsb(6, 65537)), 1},
        {"csb(7, -1)", static_cast<double>(lib().csb(7, -1)), -1},
        {"rsb(5)", static_cast<double>(lib().rsb(5)), 1},
        {"stdrsb(6)", static_cast<double>(lib().stdrsb(6)), 1},
        {"crsb(7)", static_cast<double>(lib().crsb(7)), -1},
        {"rsa(0)", static_cast<double>(lib().rsa(0)), 0},
        {"stdrsa(1)", static_cast<double>(lib().stdrsa(1)), 0},
        {"crsa(2)", static_cast<double>(lib().crsa(2)), 0},
        {"rsad(0)", lib().rsad(0), 0},
        {"stdrsad(1)", lib().stdrsad(1), 0},
        {"crsad(2)", lib().crsad(2), 0},
        {"ead(6)", lib().ead(6), 2.5},
        {"stdead(7)", lib().stdead(7), 2.5},
        {"cead(11)", lib().cead(11), 2.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

// --- text results ---

TEST(text_results, an_index_without_a_name_gives_an_empty_text_not_null)
{
    for (text_result t : {lib().nea(-1), lib().cnea(7), lib().stdnsb(4), lib().nsbdouble(NOT_A_NUMBER)}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t[0], 0);
    }
}

TEST(text_results, a_text_stays_readable_until_the_next_call)
{
    const text_result t = lib().nsb(3);
    // The host goes about its own business between two calls.
    std::vector<std::vector<char>> churn;
    for (int i = 0; i < 64; ++i)
        churn.emplace_back(16384, static_cast<char>(i));
    churn.clear();
    EXPECT_EQ(text(t), to_text("SB3 br 13 (diode)"));

    const text_result d = lib().stdnsbdouble(3.0);
    churn.emplace_back(1 << 20, 'x');
    EXPECT_EQ(text(d), to_text("SB3 br 13 (diode)"));
}

TEST(text_results, many_thousands_of_titre_calls_each_read_whole)
{
    const text expected = to_text(TITRE);
    for (int i = 0; i < 20000; ++i) {
        const text_result t = lib().titre();
        ASSERT_NE(t, nullptr) << "call " << i;
        ASSERT_EQ(text(t), expected) << "call " << i;
    }
}

TEST(text_results, the_buffer_grows_no_further_than_the_longest_text)
{
    // Every export call starts the buffer over: once the longest text has
    // been given, every text lands where it did.
    const text_result longest = lib().detail();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(lib().nead(i % 13), longest) << "call " << i;
        ASSERT_EQ(lib().stdtitre(), longest);
        ASSERT_EQ(lib().nsbdouble(i % 5), longest);
        ASSERT_EQ(lib().cdetail(), longest);
    }
}

// --- standard output ---

// Standard output sent to a file while it lives. Nothing is flushed on the
// library's behalf: what a call writes must be in the file when it returns.
// The file lives in memory and has no name, so nothing is left behind.
class stdout_capture {
public:
    stdout_capture()
    {
        std::fflush(stdout);
        file_ = memfd_create("pilote-stdout", MFD_CLOEXEC);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_, STDOUT_FILENO);
    }
    ~stdout_capture()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(file_);
    }
    std::string bytes() const
    {
        struct stat s {};
        fstat(file_, &s);
        std::string all(static_cast<size_t>(s.st_size), '\0');
        return pread(file_, all.data(), all.size(), 0) == s.st_size ? all : "(unreadable)";
    }
    // What is still in the stdio buffer comes out too.
    std::string bytes_after_flush() const
    {
        std::fflush(stdout);
        return bytes();
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

TEST(standard_output, stdsad_writes_its_line_at_every_call_whatever_its_arguments)
{
    const double expected_result = lib().sad(1, 255.0);
    stdout_capture out;
    const struct {
        int32_t n;
        double x;
    } calls[] = {{1, 255.0}, {-5, NOT_A_NUMBER}, {INT32_MIN, 1e300}, {4, -POSITIVE_INFINITY}};
    std::string expected;
    for (const auto& c : calls) {
        lib().stdsad(c.n, c.x);
        expected += "dans stdsad\n";
        EXPECT_EQ(out.bytes(), expected) << "stdsad(" << c.n << ", " << c.x << ")";
    }
    EXPECT_EQ(out.bytes_after_flush(), expected);
    EXPECT_EQ(lib().stdsad(1, 255.0), expected_result);
}

TEST(standard_output, the_other_forms_of_sad_write_nothing)
{
    stdout_capture out;
    lib().sad(1, 255.0);
    lib().csad(1, 255.0);
    lib().sadouble(1.0, 255.0);
    lib().stdsadouble(1.0, 255.0);
    EXPECT_EQ(out.bytes_after_flush(), "");
}

}  // namespace
