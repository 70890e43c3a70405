// The boards found in a sysfs tree of the test's own: by their USB vendor
// and product, whatever the driver's folder layout.
#include "libpilote/find.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

// Builds a small sysfs tree in a scratch directory and checks which serial devices the search
// reports from it. The tty helper writes the id files in a USB device's directory and links a
// class entry to a directory below, so the ids lie one level above the link's target for ttyACM0
// and two for ttyUSB1. The roots are then passed to find_boards, which looks there instead of in
// the machine's own tree.
struct fake_sysfs {
    scratch_dir dir;

    void mkdirs(const std::string& path)
    {
        // Starts just past the scratch directory, so the path must lie below it. Results are
        // ignored because parents shared by several devices already exist on later calls.
        for (size_t at = dir.path.size() + 1; at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }

    // A tty below a USB device: `below` is cdc_acm's interface or
    // ftdi_sio's port under one.
    void tty(const std::string& name, const std::string& usb_id, const char* vendor, const char* product,
             const std::string& below, const char* product_name = nullptr)
    {
        const std::string usb = dir.path + "/sys/devices/pci0000:00/usb1/" + usb_id;
        mkdirs(usb + "/" + below);
        std::ofstream(usb + "/idVendor") << vendor << "\n";
        std::ofstream(usb + "/idProduct") << product << "\n";
        // Without a name, the listing shows the ids alone, as for ttyUSB0 below.
        if (product_name != nullptr)
            std::ofstream(usb + "/product") << product_name << "\n";
        mkdirs(dir.path + "/sys/class/tty/" + name);
        EXPECT_EQ(symlink((usb + "/" + below).c_str(), (dir.path + "/sys/class/tty/" + name + "/device").c_str()), 0);
    }

    device_roots roots() const { return {dir.path + "/sys", dir.path + "/dev/serial"}; }
};

}  // namespace

TEST(find, boards_by_usb_ids_and_nothing_else)
{
    fake_sysfs sys;
    sys.tty("ttyACM0", "1-2", "2341", "0043", "1-2:1.0", "Arduino Uno");
    sys.tty("ttyUSB1", "1-3", "1a86", "7523", "1-3:1.0/ttyUSB1");
    sys.tty("ttyUSB0", "1-4", "0403", "6001", "1-4:1.0/ttyUSB0");
    sys.tty("ttyACM1", "1-5", "1234", "5678", "1-5:1.0");  // a modem
    sys.mkdirs(sys.dir.path + "/sys/class/tty/ttyS0");      // no USB device
    const auto found = find_boards(sys.roots());
    ASSERT_EQ(found.size(), 4u) << "every serial device on USB, none other";
    const struct {
        const char* node;
        const char* usb;
        bool known;
    } expected[] = {
        {"/dev/ttyACM0", "2341:0043", true},
        {"/dev/ttyACM1", "1234:5678", false},  // a modem
        {"/dev/ttyUSB0", "0403:6001", true},
        {"/dev/ttyUSB1", "1a86:7523", true},
    };
    // Compared by index, so the order counts too: sorted by node, though ttyUSB1 was added second
    // and ttyACM1 last.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(found[i].node, expected[i].node);
        EXPECT_EQ(found[i].usb, expected[i].usb);
        EXPECT_EQ(found[i].known, expected[i].known) << expected[i].node;
    }
    EXPECT_EQ(listed({found[0], found[2]}), "/dev/ttyACM0 (2341:0043 Arduino Uno), /dev/ttyUSB0 (0403:6001)");
}

TEST(find, none_without_sysfs)
{
    scratch_dir empty;
    EXPECT_TRUE(find_boards({empty.path + "/sys", empty.path + "/dev/serial"}).empty());
}
