// A 32-bit host that loads a pilote library by path, as a measurement program
// does, and runs a script of calls through function pointers of each export's
// own calling convention. One line per call on standard output; see README.md.
#include "exports/calling_convention.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using text_result = const void*;  // its units are 8 or 16 bits wide: --width

// Bits per unit of a text result. It stays 0 until main settles it from --width or the file name,
// and main refuses anything but 8 or 16, so show can treat "not 16" as bytes once calls run.
int width = 0;

// --- reading arguments, writing results ---

template <class T> T parse(const std::string& s);

// Accepts one whole decimal number or throws. parse_script relies on the throw to refuse a script
// before any of its calls has run.
template <> int32_t parse<int32_t>(const std::string& s)
{
    // from_chars takes a minus sign but no plus, so a leading '+' is stepped over; a lone "+" is
    // left in place and fails as no number.
    const char* first = s.data() + (s.size() > 1 && s[0] == '+' ? 1 : 0);
    // Read as 64 bits so that 2147483648 parses and is then caught by the range test below; a
    // number too big even for this comes back as an error.
    int64_t v = 0;
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), v);
    // The end test refuses trailing characters: "12x" parses as 12 but stops at the x. An empty
    // string fails with an error code.
    if (error != std::errc() || end != s.data() + s.size() || v < INT32_MIN || v > INT32_MAX)
        throw std::runtime_error("not an int32: " + s);
    return static_cast<int32_t>(v);
}

// Locale-free both ways: the toolkit sets the process's locale at load.
template <> double parse<double>(const std::string& s)
{
    const char* first = s.data() + (s.size() > 1 && s[0] == '+' ? 1 : 0);
    double v = 0;
    // from_chars also takes exponents, "inf" and "nan", and expects a point as decimal separator
    // whatever the locale.
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size())
        throw std::runtime_error("not a double: " + s);
    return v;
}

// The three show overloads are picked by an export's result type, in signature::call_with, so a
// new result type needs its own overload.
std::string show(int32_t v) { return "int32 " + std::to_string(v); }

std::string show(double v)
{
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so 64 leave ample room.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest exact form
    return "double " + std::string(buffer, error == std::errc() ? end : buffer);
}

// Expects a code point that is no surrogate; show replaces those first. For example 0x20AC takes
// the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The eight places where ISO-8859-15 differs from ISO-8859-1.
uint32_t latin9(unsigned char b)
{
    // Every other byte has the same value as its code point, so 0xE9 passes through as U+00E9,
    // while 0xA4 becomes the euro sign U+20AC.
    switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x160;
    case 0xA8: return 0x161;
    case 0xB4: return 0x17D;
    case 0xB8: return 0x17E;
    case 0xBC: return 0x152;
    case 0xBD: return 0x153;
    case 0xBE: return 0x178;
    default: return b;
    }
}

// The text as readable UTF-8 in quotes, with control characters escaped,
// then every unit in hex: `text "EA0" units 45 41 30`.
std::string show(text_result p)
{
    // Bounds the scan for the closing zero unit: a text without one is cut after 1,048,576 units.
    constexpr size_t MOST_UNITS = 1 << 20;
    std::vector<uint32_t> units;
    if (p == nullptr)
        return "text null";
    for (size_t i = 0; i < MOST_UNITS; ++i) {
        // Both pointer types are unsigned, so byte 0xE9 widens to 0xE9 and not to a negative value
        // that would spoil the table lookup and the hex.
        const uint32_t u = width == 16 ? static_cast<const uint16_t*>(p)[i] : static_cast<const unsigned char*>(p)[i];
        if (u == 0)
            break;
        units.push_back(u);
    }
    // Kept apart from units: this is the decoded form for the quoted part, while units keeps what
    // the library really returned for the hex part, even where decoding replaced something.
    std::vector<uint32_t> code_points;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (width == 8) {
            u = latin9(static_cast<unsigned char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i then passes over the low half.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in; the hex list still shows the unit itself.
            u = 0xFFFD;
        }
        code_points.push_back(u);
    }
    std::string out = "text \"";
    char hex[16];
    for (uint32_t cp : code_points) {
        // Escaping the quote and the backslash keeps the closing quote recognisable to whoever
        // parses the line.
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            // A newline in the text becomes \x0A, which keeps the output at one line per call.
            std::snprintf(hex, sizeof hex, "\\x%02X", cp);
            out += hex;
        } else {
            append_utf8(out, cp);
        }
    }
    out += "\" units";
    for (uint32_t u : units) {
        // Four digits for a 16-bit unit and two for a byte, so the width used can be read off the
        // output.
        std::snprintf(hex, sizeof hex, width == 16 ? " %04X" : " %02X", u);
        out += hex;
    }
    return out;
}

// --- the export table, read from the library's own list ---

template <class Signature> struct signature;
// Splits a function type into result and parameters, so that one template can parse the script's
// words, make the call and show the result for any export. args must hold at least arity words;
// parse_script sees to that.
template <class R, class... A> struct signature<R(A...)> {
    static constexpr size_t arity = sizeof...(A);

    template <class F> static std::string call(F f, const std::vector<std::string>& args)
    {
        return call_with(f, args, std::index_sequence_for<A...>{});
    }
    // Parses each argument and drops the value; only the exception matters. With no parameters the
    // fold is empty and nothing is checked.
    template <size_t... I> static void check(const std::vector<std::string>& args, std::index_sequence<I...>)
    {
        (parse<A>(args[I]), ...);
    }

private:
    template <class F, size_t... I>
    static std::string call_with(F f, const std::vector<std::string>& args, std::index_sequence<I...>)
    {
        // Braces fix the order of evaluation from left to right, so the first bad argument is the
        // one reported. All values are ready before the function is entered.
        const std::tuple<A...> values{parse<A>(args[I])...};
        return show(std::apply(f, values));
    }
};

// One row of the export table. The lambdas in a row capture nothing and so convert to plain
// function pointers, which lets exports of different signatures share this one type.
struct export_entry {
    const char* name;
    const char* convention;
    int argument_bytes;
    size_t arity;
    void (*check)(const std::vector<std::string>& args);
    // The function must be the address dlsym gave for this row's own name: it is cast to the row's
    // pointer type, and a wrong pairing would pass arguments in the wrong form.
    std::string (*call)(void* function, const std::vector<std::string>& args);
};

// Each row gives a function pointer type with the export's convention, so the
// host removes (cdecl) or leaves (stdcall) the arguments as a real host does.
#define EXPORT(symbol, convention, result, parameters, argument_bytes, body)                         \
    {#symbol, #convention, argument_bytes, signature<result parameters>::arity,                       \
     [](const std::vector<std::string>& args) {                                                      \
         signature<result parameters>::check(                                                        \
             args, std::make_index_sequence<signature<result parameters>::arity>{});                  \
     },                                                                                               \
     [](void* function, const std::vector<std::string>& args) {                                      \
         using pointer = result(CALLING_CONVENTION(convention) *) parameters;                           \
         const auto f = reinterpret_cast<pointer>(function);                                         \
         return signature<result parameters>::call([f](auto... v) { return f(v...); }, args);        \
     }},
// Each EXPORT line of the included list expands to one row here, so adding an export there is
// enough for the script to know it.
const export_entry EXPORTS[] = {
#include "exports/exports.def"
};
#undef EXPORT

// Gives null for a name outside the list, "sleep" included; parse_script tells the two cases
// apart. The pointer stays valid for the whole run, as the table is static.
const export_entry* find_export(const std::string& name)
{
    for (const export_entry& e : EXPORTS)
        if (name == e.name)
            return &e;
    return nullptr;
}

// --- the script ---

struct step {
    std::string name;
    // Kept as text so the output can repeat them as they were typed; they are parsed again at each
    // call.
    std::vector<std::string> args;
    const export_entry* entry;  // null for the host's own "sleep MS"
};

// Cuts a flat list of words into steps, using each name's arity to find where the next begins. In
// "ea 0 sleep 50", with ea taking one argument, the steps start at words 0 and 2. Any fault
// throws, so the caller gets a whole valid script or none.
std::vector<step> parse_script(const std::vector<std::string>& tokens)
{
    std::vector<step> steps;
    for (size_t i = 0; i < tokens.size();) {
        step s{tokens[i], {}, find_export(tokens[i])};
        const size_t arity = s.entry != nullptr ? s.entry->arity : s.name == "sleep" ? 1 : 0;
        if (s.entry == nullptr && s.name != "sleep")
            throw std::runtime_error("unknown export: " + s.name);
        // Must come before the copy below, which would otherwise run past the last word: a name of
        // two arguments at word 0 needs 3 words, and is refused when there are 2.
        if (i + 1 + arity > tokens.size())
            throw std::runtime_error(s.name + " takes " + std::to_string(arity) + " argument(s)");
        s.args.assign(tokens.begin() + static_cast<long>(i) + 1, tokens.begin() + static_cast<long>(i + 1 + arity));
        // Argument values are tried now, so a bad number is reported before the library is called
        // and not halfway through the steps.
        if (s.entry != nullptr)
            s.entry->check(s.args);
        else
            parse<int32_t>(s.args[0]);
        steps.push_back(s);
        i += 1 + arity;
    }
    return steps;
}

// Reads up to the end of input, so a script given as "-" starts only once the writer has closed
// its side. Line breaks count as plain spaces here.
std::vector<std::string> read_tokens(FILE* in)
{
    std::vector<std::string> tokens;
    std::string token;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += static_cast<char>(c);
        }
    }
    // The last word may end at the end of input with no space after it.
    if (!token.empty())
        tokens.push_back(token);
    return tokens;
}

// An empty or blank line gives no words, hence no steps and no output.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> tokens;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        tokens.push_back(word);
    return tokens;
}

// False only when the input ends with nothing read. An empty line still returns true, and so does
// a last line without its newline.
bool read_line(FILE* in, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

// The monotonic clock does not jump when the system time is set; only differences between two
// readings mean anything.
double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Flushing each line matters when stdout is a pipe: a test waiting for an answer sees it at once,
// and lines already written survive if the library brings the process down.
void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Adding 0.5 before the cut to a whole number rounds to the nearest: 12.6 ms becomes 13.1 and
// prints as 13.
std::string elapsed(double since) { return std::to_string(static_cast<long>(now_ms() - since + 0.5)) + " ms"; }

// The character devices this process holds beyond its standard streams.
void say_devices()
{
    std::string line = "fds";
    // Starts after the three standard streams. Numbers that are not open fail fstat and are passed
    // over; descriptors from 1024 up are not looked at.
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        char path[256];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no closing zero, so the path is built from the returned length.
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0)
            line += " " + std::string(path, static_cast<size_t>(n));
    }
    say(line);
}

// Runs the calls one after the other, one line each; false when the library
// lacks one of them.
bool run_steps(void* handle, const std::string& library, const std::vector<step>& steps, bool times)
{
    for (const step& s : steps) {
        std::string line = s.name;
        for (const std::string& a : s.args)
            line += " " + a;
        // Taken before dlsym, so the time shown with --times covers the lookup as well as the
        // call.
        const double called = now_ms();
        if (s.entry == nullptr) {
            // Splits milliseconds for nanosleep, which needs the nanosecond part below one second:
            // 1500 becomes 1 s and 500000000 ns.
            const timespec pause{parse<int32_t>(s.args[0]) / 1000, (parse<int32_t>(s.args[0]) % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
            say(line);
            continue;
        }
        // Looked up at every step, since an address from an earlier load is no longer valid after
        // dlclose.
        void* function = dlsym(handle, s.name.c_str());
        if (function == nullptr) {
            // This goes to stderr, apart from the results; the lines of the steps before it have
            // already been printed.
            std::fprintf(stderr, "pilote_host: %s does not export %s\n", library.c_str(), s.name.c_str());
            return false;
        }
        // A text result is read and formatted within this call, before the next step can run and
        // while the library is still loaded.
        line += " -> " + s.entry->call(function, s.args);
        if (times)
            line += " (" + elapsed(called) + ")";
        say(line);
    }
    return true;
}

// Ends with status 2 for a faulty command line or script, against 1 when the library fails to load
// or lacks an export.
[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr,
                 "pilote_host: %s\n"
                 "usage: pilote_host [--width 8|16] [--reload N] [--dlclose|--no-dlclose] [--times] [--fds]\n"
                 "                   [--lines] LIBRARY [CALL ARGS...] | LIBRARY -\n",
                 why.c_str());
    std::exit(2);
}

// Looks at the file name alone. Without a slash rfind gives npos, and npos + 1 wraps to 0, so the
// whole path is taken. "pilote16.so" gives 16, "pilote8.so" 8 and other endings 0.
int width_from_name(const std::string& path)
{
    const std::string base = path.substr(path.rfind('/') + 1);
    auto ends_with = [&](const char* tail) {
        return base.size() >= std::strlen(tail) && base.compare(base.size() - std::strlen(tail), std::string::npos, tail) == 0;
    };
    return ends_with("16.so") ? 16 : ends_with("8.so") ? 8 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int reloads = 0;
    bool close_library = true;
    bool times = false;
    bool devices = false;
    bool lines = false;
    int i = 1;
    // Options count only before the library: the first word without "--" ends them, and all that
    // follows it belongs to the script.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if ((option == "--width" || option == "--reload") && i + 1 >= argc)
            usage(option + " needs a value");
        if (option == "--width")
            width = std::atoi(argv[++i]);
        else if (option == "--reload")
            reloads = std::atoi(argv[++i]);
        else if (option == "--dlclose")
            close_library = true;
        else if (option == "--no-dlclose")
            close_library = false;
        else if (option == "--times")
            times = true;
        else if (option == "--fds")
            devices = true;
        else if (option == "--lines")
            lines = true;
        else
            usage("unknown option " + option);
    }
    if (i >= argc)
        usage("no library given");
    // Always a path, never a name for the loader to look up.
    std::string library = argv[i++];
    if (library.find('/') == std::string::npos)
        library = "./" + library;
    // An explicit --width wins over the name, which is needed for a library whose name does not
    // tell its width.
    if (width == 0)
        width = width_from_name(library);
    if (width != 8 && width != 16)
        usage("give --width 8 or 16 for " + library);

    std::vector<std::string> tokens(argv + i, argv + argc);
    if (tokens.size() == 1 && tokens[0] == "-")
        tokens = read_tokens(stdin);
    std::vector<step> script;
    try {
        // Parsed once, before the first load, and reused for every reload, so a mistake ends the
        // program before any library code runs.
        script = parse_script(tokens);
    } catch (const std::exception& e) {
        usage(e.what());
    }

    // --reload counts the extra loads: 0 loads once, 2 loads three times, with the whole script
    // run each time.
    for (int load = 0; load <= reloads; ++load) {
        const double start = now_ms();
        // RTLD_NOW resolves every function at load, so a missing symbol fails here with a message
        // and not in the middle of a call. The library's constructors run inside this call and
        // count in the time shown.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "pilote_host: %s\n", dlerror());
            return 1;
        }
        say("load " + library + " " + elapsed(start));
        if (devices)
            say_devices();

        if (!run_steps(handle, library, script, times))
            return 1;
        // One call per line, each run as soon as its line arrives, so a test
        // can change the board between two calls; a bad line is reported and
        // skipped.
        for (std::string text; lines && read_line(stdin, text);) {
            std::vector<step> steps;
            try {
                // The line is parsed whole before any of it runs, so a fault in its second call
                // also keeps the first from running.
                steps = parse_script(split(text));
            } catch (const std::exception& e) {
                say(std::string("error ") + e.what());
                continue;
            }
            if (!run_steps(handle, library, steps, times))
                return 1;
        }

        // --no-dlclose spares only the last load. The earlier ones must be closed, because dlopen
        // on a library still loaded returns the same handle and does not run its load-time code
        // again.
        if (close_library || load < reloads) {
            dlclose(handle);
            // Printed once dlclose has returned, so a device list after it shows what is still
            // held after the close.
            say("unload " + library);
            if (devices)
                say_devices();
        }
    }
    return 0;
}
