// Read through libudev: sysfs for the devices, udev's database for what its
// rules gave them.
#include "usb_boards.h"

#include <libudev.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>

namespace {

// The trailing slash matters to link_in: only links inside the folder match the prefix.
constexpr const char* BY_ID = "/dev/serial/by-id/";
constexpr const char* BY_PATH = "/dev/serial/by-path/";

// One deleter serves the three handle types below; overload resolution picks the matching unref,
// so each early return or continue still drops its reference.
struct udev_deleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using udev_ptr = std::unique_ptr<udev, udev_deleter>;
using enumerate_ptr = std::unique_ptr<udev_enumerate, udev_deleter>;
using device_ptr = std::unique_ptr<udev_device, udev_deleter>;

// libudev returns null for a value that isn't there, and a std::string can't be built from null.
// Absent and empty thus look alike to callers, which test with empty().
std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

// Copies the strings, because the list entries belong to the udev object and go away with it. A
// null list gives an empty vector. With values, an entry reads "NAME=value".
std::vector<std::string> names(udev_list_entry* first, bool with_values = false)
{
    std::vector<std::string> found;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, first) {
        std::string name = udev_list_entry_get_name(entry);
        if (with_values)
            name += "=" + text(udev_list_entry_get_value(entry));
        found.push_back(name);
    }
    return found;
}

// The syspaths that an enumeration lists.
std::vector<std::string> syspaths(udev_enumerate* e)
{
    // The scan fills the list read next, so it has to come first.
    udev_enumerate_scan_devices(e);
    return names(udev_enumerate_get_list_entry(e));
}

// The first matching row wins, so a "*" row hides later rows of the same vendor. The result points
// into KNOWN_BOARDS and is null when nothing matches. The comparison is case-sensitive.
const known_board* known(const std::string& vendor, const std::string& product)
{
    for (const known_board& b : KNOWN_BOARDS)
        if (vendor == b.vendor && (std::strcmp(b.product, "*") == 0 || product == b.product))
            return &b;
    return nullptr;
}

bool is_serial_name(const std::string& name)
{
    // Static, so the pattern is compiled once. The whole name has to match: ttyUSB0 passes, ttyS0
    // and ttyUSB don't.
    static const std::regex serial("tty(ACM|USB)[0-9]+");
    return std::regex_match(name, serial);
}

serial_device serial_of(udev_device* d)
{
    // The values follow the field order of serial_device; reordering its strings or vectors would
    // silently mix them up.
    serial_device tty{text(udev_device_get_sysname(d)), text(udev_device_get_devnode(d)),
                      names(udev_device_get_properties_list_entry(d), true),
                      names(udev_device_get_tags_list_entry(d)),
                      names(udev_device_get_devlinks_list_entry(d)),
                      text(udev_device_get_property_value(d, "ID_SEAT"))};
    if (tty.node.empty())
        tty.node = "/dev/" + tty.name;
    if (tty.seat.empty())
        tty.seat = "seat0";
    // Tags that only a later event gave it are current without being in the
    // list of every tag it ever had.
    for (const std::string& tag : names(udev_device_get_current_tags_list_entry(d)))
        if (std::find(tty.tags.begin(), tty.tags.end(), tag) == tty.tags.end())
            tty.tags.push_back(tag);
    return tty;
}

// The drivers of its interfaces and its serial devices: everything below
// the USB device in sysfs.
void add_children(udev* u, udev_device* device, usb_board& board)
{
    enumerate_ptr below(udev_enumerate_new(u));
    if (!below)
        return;
    // The match also returns the parent itself; its devtype is usb_device, so the interface test
    // below drops it.
    udev_enumerate_add_match_parent(below.get(), device);
    for (const std::string& path : syspaths(below.get())) {
        device_ptr d(udev_device_new_from_syspath(u, path.c_str()));
        if (!d)
            continue;
        const std::string subsystem = text(udev_device_get_subsystem(d.get()));
        if (subsystem == "usb" && text(udev_device_get_devtype(d.get())) == "usb_interface") {
            // An interface with no driver bound adds nothing, and two interfaces sharing a driver
            // add its name twice.
            const std::string driver = text(udev_device_get_driver(d.get()));
            if (!driver.empty())
                board.drivers.push_back(driver);
        } else if (subsystem == "tty" && is_serial_name(text(udev_device_get_sysname(d.get()))) &&
                   udev_device_get_sysattr_value(d.get(), "dev") != nullptr) {
            board.ttys.push_back(serial_of(d.get()));
        }
    }
    // Text order, not numeric: ttyACM10 sorts before ttyACM2.
    std::sort(board.ttys.begin(), board.ttys.end(),
              [](const serial_device& a, const serial_device& b) { return a.name < b.name; });
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool has_property(const serial_device& tty, const char* name)
{
    // The "=" stops ID_SERIAL from matching "ID_SERIAL_SHORT=...", and the size test below treats
    // "ID_SERIAL_SHORT=" with no value as absent.
    const std::string prefix = std::string(name) + "=";
    for (const std::string& p : tty.properties)
        if (starts_with(p, prefix.c_str()) && p.size() > prefix.size())
            return true;
    return false;
}

std::string link_in(const serial_device& tty, const char* folder)
{
    for (const std::string& link : tty.links)
        if (starts_with(link, folder))
            return link;
    return "";
}

}  // namespace

// Lists the USB devices, keeps those found in the table, then gathers each one's drivers and
// serial devices. Without a udev context the result is empty.
std::vector<usb_board> boards_on_usb()
{
    std::vector<usb_board> boards;
    udev_ptr u(udev_new());
    if (!u)
        return boards;
    enumerate_ptr usb(udev_enumerate_new(u.get()));
    if (!usb)
        return boards;
    udev_enumerate_add_match_subsystem(usb.get(), "usb");
    // Leaves out the interfaces, which share the "usb" subsystem.
    udev_enumerate_add_match_property(usb.get(), "DEVTYPE", "usb_device");
    for (const std::string& path : syspaths(usb.get())) {
        device_ptr d(udev_device_new_from_syspath(u.get(), path.c_str()));
        // A device unplugged since the scan can no longer be opened, so it is skipped.
        if (!d)
            continue;
        usb_board b{text(udev_device_get_sysname(d.get())), text(udev_device_get_sysattr_value(d.get(), "idVendor")),
                    text(udev_device_get_sysattr_value(d.get(), "idProduct")), nullptr, {}, {}};
        b.kind = known(b.vendor, b.product);
        // Unknown devices stop here, so kind is never null in a returned board.
        if (b.kind == nullptr)
            continue;
        add_children(u.get(), d.get(), b);
        boards.push_back(b);
    }
    std::sort(boards.begin(), boards.end(), [](const usb_board& a, const usb_board& b) { return a.name < b.name; });
    return boards;
}

board_identity identity_of(const serial_device& tty)
{
    const std::string by_id = link_in(tty, BY_ID);
    // Both conditions are needed: a by-id link without a serial number falls through to the port's
    // link.
    if (!by_id.empty() && has_property(tty, "ID_SERIAL_SHORT"))
        return {identity_kind::serial_number, by_id};
    const std::string by_path = link_in(tty, BY_PATH);
    if (!by_path.empty())
        return {identity_kind::usb_port, by_path};
    return {identity_kind::name_only, tty.node};
}
