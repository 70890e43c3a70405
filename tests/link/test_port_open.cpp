// How port_open turns its arguments into terminal settings, read back from a
// pseudo-terminal, and which device nodes it takes.
#include "kernel_rates.h"
#include "link_support.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The defaults are a combination that port_open accepts, so a test changes only what it is about.
// The number stays first because {PORT_ANY} fills the members in order and leaves the others at
// their defaults.
struct line_settings {
    int32_t number = 0;
    int32_t rate = 115200;
    int32_t parity = 0;
    int32_t data_bits = 8;
    float stop_bits = 1.0f;
    int32_t handshake = 0;
    int32_t input_buffer = 1024;
    int32_t output_buffer = 1024;
};

int32_t open_with(const std::string& path, const line_settings& s)
{
    const text device = to_text(path);
    return port_open(s.number, device.c_str(), s.rate, s.parity, s.data_bits, s.stop_bits,
                     s.handshake, s.input_buffer, s.output_buffer);
}

// The control modes' speed fields: the output's, and the input's, which
// glibc 2.42 fills as well.
constexpr tcflag_t SPEED_BITS = CBAUD | CIBAUD;

termios attributes_of(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// The pseudo-terminal is a member, so it exists before SetUp and is destroyed after TearDown:
// ports_end runs while the other end of any open line is still there.
class port_open_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports_init();
        ASSERT_FALSE(pty.path.empty()) << "openpty failed";
    }
    void TearDown() override { ports_end(); }

    plain_pty pty;
};

// Read back as the C library reports it and as the kernel holds it, so that
// neither encoding of the speed constants can hide a wrong code.
TEST_F(port_open_test, each_of_the_sixteen_rates_reaches_the_line)
{
    // Each rate is paired with the C library's constant for it, and the kernel's answer is
    // compared with the plain number. Rate 0 is in the table as well: it opens the line like the
    // others.
    const struct { int32_t rate; speed_t code; } rates[] = {
        {0, B0},         {50, B50},       {75, B75},       {110, B110},   {150, B150},
        {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800}, {2400, B2400},
        {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200},
    };
    for (const auto& r : rates) {
        line_settings s;
        s.rate = r.rate;
        // For port 0 the result is the descriptor itself, which is why it can be handed straight
        // to tcgetattr and kernel_rates.
        const int32_t fd = open_with(pty.path, s);
        ASSERT_GT(fd, 0) << r.rate;
        const termios t = attributes_of(fd);
        EXPECT_EQ(cfgetospeed(&t), r.code) << r.rate;
        EXPECT_EQ(cfgetispeed(&t), r.code) << r.rate;
        line_rates kernel{};
        ASSERT_TRUE(kernel_rates(fd, kernel)) << r.rate;
        EXPECT_EQ(kernel.output, uint32_t(r.rate)) << r.rate;
        EXPECT_EQ(kernel.input, uint32_t(r.rate)) << r.rate;
        // With the speed fields masked out the comparison is exact, so a parity, stop bit or flow
        // control flag that slipped in with a rate code would show.
        EXPECT_EQ(t.c_cflag & ~SPEED_BITS, tcflag_t(CS8 | CREAD | CLOCAL)) << r.rate << ": stray bits";
        port_close(0);
    }
}

TEST_F(port_open_test, a_refused_argument_gives_0_and_leaves_the_device_alone)
{
    line_settings base;
    // Each row is a copy of the valid settings with one change, so a refusal can only come from
    // that change.
    auto with = [&](auto change) {
        line_settings s = base;
        change(s);
        return s;
    };
    // Linux has speed constants for 134, 200, 230400, 460800 and 1000000, but the port layer takes
    // only its sixteen rates. 115201 shows that a near miss is not rounded to 115200. The port
    // numbers -2 and 256 lie outside the accepted range, and the INT32 limits guard against
    // arithmetic or table lookups on unchecked values.
    const struct { const char* what; line_settings s; } cases[] = {
        {"rate 134", with([](line_settings& s) { s.rate = 134; })},
        {"rate 200", with([](line_settings& s) { s.rate = 200; })},
        {"rate 230400", with([](line_settings& s) { s.rate = 230400; })},
        {"rate 460800", with([](line_settings& s) { s.rate = 460800; })},
        {"rate 1000000", with([](line_settings& s) { s.rate = 1000000; })},
        {"rate 14400", with([](line_settings& s) { s.rate = 14400; })},
        {"rate 115201", with([](line_settings& s) { s.rate = 115201; })},
        {"rate 1", with([](line_settings& s) { s.rate = 1; })},
        {"rate -1", with([](line_settings& s) { s.rate = -1; })},
        {"rate INT32_MIN", with([](line_settings& s) { s.rate = INT32_MIN; })},
        {"rate INT32_MAX", with([](line_settings& s) { s.rate = INT32_MAX; })},
        {"4 data bits", with([](line_settings& s) { s.data_bits = 4; })},
        {"9 data bits", with([](line_settings& s) { s.data_bits = 9; })},
        {"0 data bits", with([](line_settings& s) { s.data_bits = 0; })},
        {"-8 data bits", with([](line_settings& s) { s.data_bits = -8; })},
        {"handshake -1", with([](line_settings& s) { s.handshake = -1; })},
        {"handshake 4", with([](line_settings& s) { s.handshake = 4; })},
        {"handshake INT32_MIN", with([](line_settings& s) { s.handshake = INT32_MIN; })},
        {"port number -2", with([](line_settings& s) { s.number = -2; })},
        {"port number 256", with([](line_settings& s) { s.number = 256; })},
        {"port number INT32_MAX", with([](line_settings& s) { s.number = INT32_MAX; })},
        {"port number INT32_MIN", with([](line_settings& s) { s.number = INT32_MIN; })},
    };
    for (const auto& c : cases) {
        const int fds = open_fd_count();
        // The spy keeps a running count over all the tests, so it is compared with its value just
        // before the call.
        const int calls = termios_spy().calls;
        EXPECT_EQ(open_with(pty.path, c.s), 0) << c.what;
        EXPECT_EQ(open_fd_count(), fds) << c.what;
        EXPECT_EQ(termios_spy().calls, calls) << c.what << ": the device was touched";
        // Terminal settings belong to the line and not to one descriptor, so the test's own slave
        // descriptor would show a change made through another. A new pseudo-terminal is canonical,
        // and a successful open of port 0 clears ICANON.
        EXPECT_NE(attributes_of(pty.slave).c_lflag & ICANON, 0u) << c.what << ": settings changed";
    }
}

TEST_F(port_open_test, size_stop_bits_flow_control_and_ignored_arguments)
{
    line_settings base;
    auto with = [&](auto change) {
        line_settings s = base;
        change(s);
        return s;
    };
    // The control word as handed over, less the speed; the pty then forces CS8.
    const tcflag_t line = CREAD | CLOCAL;
    const float nan = std::nanf("");
    // Only a stop_bits of exactly 1.0 gives one stop bit; any other value in the table, NaN and
    // 0.0 included, sets CSTOPB. Handshake 2 alone turns on CRTSCTS, while 1 and 3 are accepted
    // without a control flag. No parity code sets a flag or is refused, and the buffer sizes are
    // not checked.
    const struct { const char* what; line_settings s; tcflag_t cflag; } cases[] = {
        {"the board's settings", base, line | CS8},
        {"5 data bits", with([](line_settings& s) { s.data_bits = 5; }), line | CS5},
        {"6 data bits", with([](line_settings& s) { s.data_bits = 6; }), line | CS6},
        {"7 data bits", with([](line_settings& s) { s.data_bits = 7; }), line | CS7},
        {"1.5 stop bits", with([](line_settings& s) { s.stop_bits = 1.5f; }), line | CS8 | CSTOPB},
        {"2.0 stop bits", with([](line_settings& s) { s.stop_bits = 2.0f; }), line | CS8 | CSTOPB},
        {"NaN stop bits", with([&](line_settings& s) { s.stop_bits = nan; }), line | CS8 | CSTOPB},
        {"0.0 stop bits", with([](line_settings& s) { s.stop_bits = 0.0f; }), line | CS8 | CSTOPB},
        {"a hair above 1.0", with([](line_settings& s) { s.stop_bits = std::nextafter(1.0f, 2.0f); }),
         line | CS8 | CSTOPB},
        {"handshake 1", with([](line_settings& s) { s.handshake = 1; }), line | CS8},
        {"handshake 2", with([](line_settings& s) { s.handshake = 2; }), line | CS8 | CRTSCTS},
        {"handshake 3", with([](line_settings& s) { s.handshake = 3; }), line | CS8},
        {"parity 1", with([](line_settings& s) { s.parity = 1; }), line | CS8},
        {"parity 2", with([](line_settings& s) { s.parity = 2; }), line | CS8},
        {"parity 3", with([](line_settings& s) { s.parity = 3; }), line | CS8},
        {"parity -1", with([](line_settings& s) { s.parity = -1; }), line | CS8},
        {"parity INT32_MAX", with([](line_settings& s) { s.parity = INT32_MAX; }), line | CS8},
        {"buffers 0 and -1", with([](line_settings& s) { s.input_buffer = 0; s.output_buffer = -1; }),
         line | CS8},
        {"7 data bits, 2 stop bits, RTS/CTS, odd parity code",
         with([](line_settings& s) { s.data_bits = 7; s.stop_bits = 2.0f; s.handshake = 2; s.parity = 1; }),
         line | CS7 | CSTOPB | CRTSCTS},
    };
    for (const auto& c : cases) {
        const int32_t fd = open_with(pty.path, c.s);
        ASSERT_GT(fd, 0) << c.what;
        // The word handed to the terminal is checked first, since the read-back cannot show the
        // data size. For 7 data bits with CSTOPB and CRTSCTS the spy holds CS7, while the line
        // reports CS8 with the same two flags.
        EXPECT_EQ(termios_spy().last.c_cflag & ~SPEED_BITS, c.cflag) << c.what;
        const tcflag_t read_back = attributes_of(fd).c_cflag & ~SPEED_BITS;
        EXPECT_EQ(read_back, (c.cflag & ~CSIZE) | CS8) << c.what;
        port_close(0);
    }
}

TEST_F(port_open_test, the_terminal_is_raw_and_the_descriptor_never_waits)
{
    const int32_t fd = open_with(pty.path, {});
    ASSERT_GT(fd, 0);
    const termios t = attributes_of(fd);
    EXPECT_EQ(t.c_iflag, tcflag_t(IGNPAR));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cflag & ~SPEED_BITS, tcflag_t(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_line, 0);
    // Every control character is compared, not just the four that are set, so one left over from
    // the terminal's earlier settings would be found.
    for (int i = 0; i < NCCS; ++i) {
        cc_t expected = 0;
        if (i == VEOF)
            expected = 4;
        else if (i == VMIN)
            expected = 1;
        else if (i == VSTART)
            expected = 0x15;
        else if (i == VSTOP)
            expected = 0x17;
        EXPECT_EQ(t.c_cc[i], expected) << "control character " << i;
    }
    // The read-back above looks at the output speed alone. The spy's copy shows what was passed
    // in, where each of the two speeds must have been filled.
    const termios& handed = termios_spy().last;
    EXPECT_EQ(cfgetispeed(&handed), speed_t(B115200)) << "both speeds set";
    EXPECT_EQ(cfgetospeed(&handed), speed_t(B115200));
    // VMIN is 1, so without O_NONBLOCK a read on an empty line would wait for a byte.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(port_open_test, bytes_received_before_the_open_are_discarded)
{
    // A whole line: the pty is still canonical and counts only ended lines.
    ASSERT_EQ(write(pty.master, "stale\n", 6), 6);
    // Bytes written to the master may take a moment to reach the slave's queue. Opening before
    // they are there could let them arrive after the flush, and the test would then fail for the
    // wrong reason.
    for (const stopwatch w; pty.waiting() < 6 && w.ms() < 1000;) {
    }
    ASSERT_EQ(pty.waiting(), 6);
    ASSERT_GT(open_with(pty.path, {}), 0);
    EXPECT_EQ(port_available(0), 0);
}

// The first block device under /dev, or "" when the machine shows none.
std::string some_block_device()
{
    // The search goes by the type of the node, not by its name, and stat follows links, so a link
    // to a block device counts too. Once one is found the remaining entries are read but no longer
    // examined.
    std::string found;
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d)) {
            struct stat st{};
            const std::string path = std::string("/dev/") + e->d_name;
            if (found.empty() && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                found = path;
        }
        closedir(d);
    }
    return found;
}

std::string contents_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(port_open_test, only_character_devices_open)
{
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir / "notes.txt";
    const std::string fifo = dir / "fifo";
    // Named like a USB serial port but leading to the pseudo-terminal: what counts is the node
    // behind the link.
    const std::string link = dir / "ttyUSB0";
    std::ofstream(file) << "readings of tuesday\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    // Kept to show later that the refused open did not write to or truncate the regular file; the
    // modification time is compared to the nanosecond.
    struct stat before{};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    const struct { std::string what; std::string path; bool opens; } cases[] = {
        {"the pty's slave", pty.path, true},
        {"a link to it", link, true},
        {"/dev/null", "/dev/null", true},
        {"a missing node", dir / "ttyACM7", false},
        {"a regular file", file, false},
        {"a directory", dir.path, false},
        {"a FIFO", fifo, false},
        {"a block device", some_block_device(), false},
        {"the empty path", "", false},
    };
    for (const auto& c : cases) {
        // The path alone cannot decide the skip, because the row for the empty path has to run.
        if (c.path.empty() && c.what == "a block device")
            continue;  // none on this machine
        const int fds = open_fd_count();
        const int32_t fd = open_with(c.path, {});
        if (c.opens) {
            EXPECT_GT(fd, 0) << c.what;
            // Exactly one more descriptor: nothing used to examine the node may stay open. A
            // refused path must leave the count as it was.
            EXPECT_EQ(open_fd_count(), fds + 1) << c.what;
        } else {
            EXPECT_EQ(fd, 0) << c.what;
            EXPECT_EQ(open_fd_count(), fds) << c.what;
        }
        // Runs after refused rows too, when port 0 has nothing open, so that each row starts from
        // a closed port.
        port_close(0);
    }
    struct stat after{};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(contents_of(file), "readings of tuesday\n");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(port_open_test, a_fifo_is_not_even_opened)
{
    // A writer waiting for a reader would take the open for one.
    scratch_dir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> writer_released{false};
    // Opening a FIFO for writing blocks until somebody opens it for reading. The flag therefore
    // turns true as soon as port_open opens the FIFO, even if it closes it again at once.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        writer_released = true;
        if (fd >= 0)
            close(fd);
    });
    // Gives the thread time to reach its blocking open. The longer wait after port_open gives it
    // time to set the flag, had it been released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(open_with(fifo, {}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writer_released);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer go
    // The reader is closed only after the join. If it were closed earlier, a writer that had not
    // yet reached its open would find no reader and block for good.
    writer.join();
    close(reader);
}

TEST_F(port_open_test, a_null_device_text_gives_0)
{
    // Called directly because open_with takes a std::string, which cannot be made from a null
    // pointer. Both the board's port and a probe are tried.
    EXPECT_EQ(port_open(0, nullptr, 115200, 0, 8, 1.0f, 0, 1024, 1024), 0);
    EXPECT_EQ(port_open(PORT_ANY, nullptr, 115200, 0, 8, 1.0f, 0, 1024, 1024), 0);
}

TEST_F(port_open_test, the_path_reaches_open_in_the_system_encoding)
{
    // "é" in the device text: the byte 0xE9 in pilote8, UTF-8 in pilote16.
    scratch_dir dir;
    // The link exists under only one of the two names, so the open works only if the device text
    // was converted to exactly these bytes.
    const std::string name = text_width == 8 ? "\xe9" : "\xc3\xa9";
    ASSERT_EQ(symlink(pty.path.c_str(), (dir / name).c_str()), 0);
    // The accented letter is appended as a single character of the library's text type, whatever
    // its width, so the conversion to path bytes is left to port_open.
    const text device = to_text(dir.path + "/") + text_char(0xE9);
    EXPECT_GT(port_open(0, device.c_str(), 115200, 0, 8, 1.0f, 0, 1024, 1024), 0);
}

// The board's line asks its driver to pass bytes on at once (an FTDI chip
// would hold them for 16 ms): the driver's own settings are written back
// with the low-latency flag added and nothing else changed. A line whose
// driver has no such settings, or refuses them, opens all the same.
TEST_F(port_open_test, the_boards_line_asks_its_driver_for_low_latency)
{
    constexpr unsigned long get = TIOCGSERIAL, set = TIOCSSERIAL;
    // The requests column is the exact order of driver calls. The settings are read first, and
    // they are written back only when the read worked and the flag is not set already, so the
    // pseudo-terminal and the line already in low-latency mode see a single get.
    const struct {
        const char* what;
        bool present;
        bool refuses_set;
        int flags;
        std::vector<unsigned long> requests;
        int flags_after;
    } cases[] = {
        {"a USB-serial driver", true, false, ASYNC_SKIP_TEST, {get, set}, ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY},
        {"already in low-latency mode", true, false, ASYNC_LOW_LATENCY, {get}, ASYNC_LOW_LATENCY},
        {"a driver that refuses the change", true, true, 0, {get, set}, 0},
        {"a pseudo-terminal, which has no such settings", false, false, 0, {get}, 0},
    };
    for (const auto& c : cases) {
        serial_driver_record& driver = serial_spy();
        // The record is one object shared by all rows and tests, so the calls and settings of the
        // row before are cleared here.
        driver = {};
        driver.present = c.present;
        driver.refuses_set = c.refuses_set;
        driver.settings.flags = c.flags;
        // These values serve only to be recognised afterwards. If port_open wrote back a fresh
        // structure with just the flag in it, they would be gone from the driver's settings.
        driver.settings.baud_base = 24000000;
        driver.settings.xmit_fifo_size = 62;
        driver.settings.closing_wait = 3000;

        const int32_t fd = open_with(pty.path, {});
        ASSERT_GT(fd, 0) << c.what << ": the line opens";
        std::vector<unsigned long> requests;
        for (const auto& [call_fd, request] : driver.calls) {
            // The requests have to go to the descriptor that port_open returned, not to a second
            // one opened for the purpose.
            EXPECT_EQ(call_fd, fd) << c.what;
            requests.push_back(request);
        }
        EXPECT_EQ(requests, c.requests) << c.what;
        // In the first row ASYNC_SKIP_TEST has to survive next to the new flag, so the flag is
        // added to the old ones and does not replace them.
        EXPECT_EQ(driver.settings.flags, c.flags_after) << c.what;
        EXPECT_EQ(driver.settings.baud_base, 24000000) << c.what;
        EXPECT_EQ(driver.settings.xmit_fifo_size, 62) << c.what;
        EXPECT_EQ(driver.settings.closing_wait, 3000) << c.what;

        EXPECT_EQ(port_write_text(0, TX("J"), TEXT_BYTES), 1) << c.what << ": the line works";
        char byte = 0;
        // The byte may need a moment to cross to the master, so the read is repeated for up to a
        // second.
        for (const stopwatch w; read(pty.master, &byte, 1) != 1 && w.ms() < 1000;) {
        }
        EXPECT_EQ(byte, 'J') << c.what;
        port_close(0);
    }
    // Later tests share this record and should find it in its initial state.
    serial_spy() = {};
}

// Compared member by member, so that a failure names the setting that changed and padding in the
// structure plays no part.
void expect_same_settings(const termios& before, const termios& after, const char* what)
{
    EXPECT_EQ(after.c_iflag, before.c_iflag) << what;
    EXPECT_EQ(after.c_oflag, before.c_oflag) << what;
    EXPECT_EQ(after.c_cflag, before.c_cflag) << what;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << what;
    EXPECT_EQ(after.c_line, before.c_line) << what;
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << what << ": control character " << i;
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before)) << what;
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << what;
}

// Waits until the pseudo-terminal's slave side holds `count` bytes.
bool holds(const plain_pty& p, int count)
{
    // Gives up after a second and returns false, so that a caller's assertion fails instead of the
    // test hanging. On a canonical line the text must end in a newline, or the count never rises.
    for (const stopwatch w; p.waiting() < count;)
        if (w.ms() > 1000)
            return false;
    return true;
}

// The scan probes every candidate, and a candidate may be another program's
// line: here one at 9600 baud, canonical and echoing, with a line it has not
// read yet. A probe opens and closes it and changes nothing of that, neither
// the terminal's settings, nor its input, nor its driver's; only the board's
// port 0 is flushed, made raw and asked for low latency.
TEST_F(port_open_test, a_probe_leaves_another_programs_line_as_it_found_it)
{
    termios theirs = attributes_of(pty.slave);
    cfsetispeed(&theirs, B9600);
    cfsetospeed(&theirs, B9600);
    theirs.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &theirs), 0);
    // Read back after setting, because the kernel may not keep every bit it is given. The later
    // comparison needs what the line really holds.
    theirs = attributes_of(pty.slave);
    const std::string unread = "T=21.5\n";
    ASSERT_EQ(write(pty.master, unread.data(), unread.size()), ssize_t(unread.size()));
    ASSERT_TRUE(holds(pty, int(unread.size())));

    plain_pty boards;  // the device chosen for the board
    ASSERT_EQ(write(boards.master, "stale\n", 6), 6);
    ASSERT_TRUE(holds(boards, 6));

    serial_driver_record& driver = serial_spy();
    driver = {};
    // The record stands for the driver of any descriptor, so a request made by a probe would be
    // answered and logged just like one for port 0.
    driver.present = true;  // both lines behind a USB-serial driver
    termios_record& terminal = termios_spy();
    terminal.flushes.clear();
    // Taken after the test's own tcsetattr, so that call cannot be mistaken for one by a probe.
    const int sets = terminal.calls;

    for (int probe = 0; probe < 2; ++probe) {  // the start-up scans twice
        // A probe is closed by the handle it returned; it has no port number of its own to close
        // it by.
        const int32_t handle = open_with(pty.path, {PORT_ANY});
        ASSERT_GT(handle, 0);
        port_close(handle);
    }
    EXPECT_EQ(terminal.calls, sets) << "a probe set terminal attributes";
    EXPECT_TRUE(terminal.flushes.empty()) << "a probe flushed the line";
    EXPECT_TRUE(driver.calls.empty()) << "a probe asked the serial driver";
    EXPECT_EQ(driver.settings.flags, 0) << "a probe changed the driver's flags";
    expect_same_settings(theirs, attributes_of(pty.slave), "the probed line");
    // Checked before the read below, which could otherwise wait for input that a probe had thrown
    // away.
    ASSERT_EQ(pty.waiting(), int(unread.size())) << "the probed line's input is still there";
    std::string got(unread.size(), '\0');
    // The slave is still canonical, so one read returns the whole line with its newline: 7 bytes
    // for "T=21.5".
    EXPECT_EQ(read(pty.slave, got.data(), got.size()), ssize_t(unread.size()));
    EXPECT_EQ(got, unread);

    // The same call for port 0 on the other line is the counterpart: it shows that the spies do
    // record, and so that their silence during the probes means something.
    const int32_t fd = open_with(boards.path, {});
    ASSERT_GT(fd, 0);
    EXPECT_EQ(terminal.calls, sets + 1) << "port 0 is set up";
    // One flush, on port 0's descriptor and for input only: TCIFLUSH drops received bytes and
    // leaves output alone.
    const std::vector<std::pair<int, int>> flushed{{fd, TCIFLUSH}};
    EXPECT_EQ(terminal.flushes, flushed);
    EXPECT_EQ(port_available(0), 0) << "port 0's stale input is thrown away";
    EXPECT_EQ(attributes_of(fd).c_lflag, 0u) << "port 0 is raw";
    constexpr unsigned long get = TIOCGSERIAL, set = TIOCSSERIAL;
    // The list was still empty after the probes, so these two requests are all that the driver has
    // seen in this test.
    const std::vector<std::pair<int, unsigned long>> asked{{fd, get}, {fd, set}};
    EXPECT_EQ(driver.calls, asked);
    EXPECT_EQ(driver.settings.flags, ASYNC_LOW_LATENCY);
    serial_spy() = {};
}

}  // namespace
