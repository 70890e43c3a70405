// Which board a device is, from a tree that stands for sysfs and udev's
// /dev/serial links: the USB device above the tty, its serial number, and
// the by-id and by-path links to the device node (a pseudo-terminal here).
#include "link_support.h"

#include "link/identity.h"

#include <sys/stat.h>

#include <fstream>

namespace {

// The tree lives in a scratch directory, and device_roots points identify_board at it in place of
// the machine's own /sys and /dev/serial. The constructor makes only the empty folders; a test
// then adds a USB device with usb_device and udev links with link, so whatever it leaves out is
// missing from the machine.
struct fake_machine {
    scratch_dir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in the order
    // of their declaration.
    device_roots roots{dir / "sys", dir / "dev/serial"};
    plain_pty device;

    fake_machine()
    {
        for (const char* folder : {"sys/class/tty", "dev/serial/by-id", "dev/serial/by-path"})
            mkdirs(dir / folder);
    }

    static void mkdirs(const std::string& path)
    {
        // The search starts at 1 to step over a leading slash, which would give an empty first
        // folder. "/a/b/c" makes "/a" and "/a/b" here, and the call after the loop makes the whole
        // path. A folder that exists already just makes mkdir fail, which does no harm.
        for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
            mkdir(path.substr(0, at).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }

    static void make_link(const std::string& target, const std::string& path)
    {
        if (symlink(target.c_str(), path.c_str()) != 0)
            ADD_FAILURE() << "cannot link " << path;
    }

    static void write(const std::string& path, const std::string& content)
    {
        // The added newline means that an empty serial still gives a file, one that holds only a
        // line end. That is how the empty serial number differs from the missing one in the table.
        std::ofstream(path) << content << "\n";
    }

    // The tty's device is `below` the USB device (an interface, or a port
    // below one); serial: the USB device's serial attribute, none when null.
    void usb_device(const std::string& below, const char* serial)
    {
        const std::string usb = dir / "sys/devices/pci0000:00/usb1/1-2";
        // The attributes go into the USB device's own folder while the tty's device link ends at
        // or below an interface. With "1-2:1.0/ttyUSB0" the serial file is two levels above the
        // link's target.
        mkdirs(usb + "/" + below);
        write(usb + "/idVendor", "2341");
        if (serial != nullptr)
            write(usb + "/serial", serial);
        // Only the last part of the path names the class entry: a node "/dev/pts/7" gets
        // "sys/class/tty/7".
        const std::string name = device.path.substr(device.path.rfind('/') + 1);
        mkdirs(dir / "sys/class/tty/" + name);
        make_link(usb + "/" + below, dir / "sys/class/tty/" + name + "/device");
    }

    std::string link(const std::string& kind, const std::string& name)
    {
        const std::string path = dir / "dev/serial/" + kind + "/" + name;
        make_link(device.path, path);
        return path;
    }
};

constexpr const char* BY_ID = "usb-Arduino__www.arduino.cc__0043_75833353-if00";
constexpr const char* BY_PATH = "pci-0000:00:14.0-usb-0:2:1.0";

struct identity_case {
    const char* what;
    const char* below;   // the tty's device below the USB device; null: no USB device
    const char* serial;  // null: no serial attribute
    bool by_id, by_path;
    const char* expected;  // "by-id", "by-path" or "typed"
};

// The rows fix the order of preference: by-id needs both its link and a serial number that is not
// empty, by-path comes next, and the typed name is the last resort. The clone has a by-id link
// too, yet by-path is expected for it.
const identity_case CASES[] = {
    {"an Uno with a serial number", "1-2:1.0", "75833353", true, true, "by-id"},
    {"an FTDI port below its interface", "1-2:1.0/ttyUSB0", "A9007UXm", true, true, "by-id"},
    {"a clone without a serial number", "1-2:1.0/ttyUSB0", nullptr, true, true, "by-path"},
    {"an empty serial number", "1-2:1.0", "", true, true, "by-path"},
    {"a serial number, only a by-path link", "1-2:1.0", "75833353", false, true, "by-path"},
    {"no udev links", "1-2:1.0", "75833353", false, false, "typed"},
    {"no USB device at all", nullptr, nullptr, true, true, "by-path"},
    {"nothing known", nullptr, nullptr, false, false, "typed"},
};

TEST(identity, the_device_is_known_by_its_serial_number_else_its_usb_socket_else_its_name)
{
    for (const identity_case& c : CASES) {
        // A new machine for each row, so that no link or attribute of an earlier row is found.
        fake_machine m;
        if (c.below != nullptr)
            m.usb_device(c.below, c.serial);
        const std::string by_id = c.by_id ? m.link("by-id", BY_ID) : "";
        const std::string by_path = c.by_path ? m.link("by-path", BY_PATH) : "";
        const std::string expected = std::string(c.expected) == "by-id"     ? by_id
                                     : std::string(c.expected) == "by-path" ? by_path
                                                                            : m.device.path;
        const board_identity id = identify_board(m.device.path, m.roots);
        EXPECT_EQ(id.path, expected) << c.what;
        // The serial number does not depend on the links: the row without udev links expects the
        // typed path and still "75833353".
        EXPECT_EQ(id.usb_serial, c.below != nullptr && c.serial != nullptr ? c.serial : "") << c.what;
    }
}

TEST(identity, a_name_typed_as_a_link_is_its_own_identity)
{
    fake_machine m;
    m.usb_device("1-2:1.0", "75833353");
    m.link("by-id", BY_ID);
    fake_machine::make_link(m.device.path, m.dir / "my-board");
    // The by-id link and the serial number are both there, so the plain node name would be known
    // by its by-id link. A typed link has to win over that, whether udev made it or, like
    // my-board, the user did.
    for (const std::string& typed : {m.link("by-path", BY_PATH), m.dir / "my-board"}) {
        const board_identity id = identify_board(typed, m.roots);
        EXPECT_EQ(id.path, typed);
        EXPECT_EQ(id.usb_serial, "75833353") << typed;
    }
}

TEST(identity, a_missing_device_is_known_by_its_name)
{
    fake_machine m;
    const std::string missing = m.dir / "ttyACM9";
    EXPECT_EQ(identify_board(missing, m.roots).path, missing);
    EXPECT_EQ(usb_serial_of(missing, m.roots), "");
}

}  // namespace
