#include "field_faults.h"

#include "known_boards.h"
#include "language.h"
#include "say.h"
#include "system_view.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

// The udev rule the pilote package installs, and where udev reads rules
// (/etc overrides a file of the same name in the others).
constexpr const char* kPiloteRule = "70-pilote.rules";
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
// The serial devices under a USB device are a few folders down:
// 1-1:1.0/tty/ttyACM0 (cdc_acm), 1-1:1.0/ttyUSB0/tty/ttyUSB0 (usb-serial).
constexpr int kTtyDepth = 3;
// The tag of logind's ACLs in an ACL's binary form (linux/posix_acl_xattr.h).
constexpr uint16_t kAclUser = 0x02;
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;

struct usb_board {
    std::string name;  // the USB device's name in sysfs: 1-1, 2-1.3...
    std::string vendor;
    std::string product;
    const known_board* kind;
    std::vector<std::string> ttys;         // its serial devices' names: ttyACM0...
    std::vector<std::string> tty_folders;  // and their sysfs folders
    std::vector<std::string> drivers;      // the drivers of its interfaces
};

bool is_serial_name(const std::string& name)
{
    static const std::regex serial("tty(ACM|USB)[0-9]+");
    return std::regex_match(name, serial);
}

void find_ttys(const std::string& folder, int depth, usb_board& board)
{
    for (const std::string& name : folder_names(folder)) {
        const std::string path = folder + "/" + name;
        if (!is_folder(path))
            continue;
        if (is_serial_name(name) && exists(path + "/dev")) {
            board.ttys.push_back(name);
            board.tty_folders.push_back(path);
        } else if (depth > 0) {
            find_ttys(path, depth - 1, board);
        }
    }
}

const known_board* known(const std::string& vendor, const std::string& product)
{
    for (const known_board& b : kKnownBoards)
        if (vendor == b.vendor && (std::strcmp(b.product, "*") == 0 || product == b.product))
            return &b;
    return nullptr;
}

std::vector<usb_board> boards_on_usb()
{
    std::vector<usb_board> boards;
    const std::string bus = "/sys/bus/usb/devices";
    for (const std::string& name : folder_names(bus)) {
        const std::string device = bus + "/" + name;
        usb_board b{name, first_line(device + "/idVendor"), first_line(device + "/idProduct"), nullptr, {}, {}, {}};
        b.kind = known(b.vendor, b.product);
        if (b.kind == nullptr)
            continue;
        // Its interfaces are the folders "<name>:<configuration>.<interface>".
        for (const std::string& part : folder_names(device))
            if (part.rfind(name + ":", 0) == 0) {
                const std::string driver = link_target(device + "/" + part + "/driver");
                if (!driver.empty())
                    b.drivers.push_back(driver.substr(driver.rfind('/') + 1));
            }
        find_ttys(device, kTtyDepth, b);
        boards.push_back(b);
    }
    return boards;
}

// True when a process is named `command` (/proc/<pid>/comm). Other users'
// processes count too: their names can be read, unlike their open files.
bool running(const char* command)
{
    for (const std::string& pid : folder_names("/proc"))
        if (std::isdigit(static_cast<unsigned char>(pid[0])) && first_line("/proc/" + pid + "/comm") == command)
            return true;
    return false;
}

struct holder {
    std::string command;
    long pid;
};

// The other processes that have `device` open, from /proc/<pid>/fd: those
// of this user (and all of them for root).
std::vector<holder> holders(const std::string& device)
{
    std::vector<holder> found;
    const long own = static_cast<long>(getpid());
    for (const std::string& pid : folder_names("/proc")) {
        if (!std::isdigit(static_cast<unsigned char>(pid[0])) || std::atol(pid.c_str()) == own)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        for (const std::string& fd : folder_names(fds))
            if (link_target(fds + "/" + fd) == device) {
                found.push_back({first_line("/proc/" + pid + "/comm"), std::atol(pid.c_str())});
                break;
            }
    }
    return found;
}

// What udev's database holds for a device: its properties (E:) and tags
// (G:, and Q: for the current ones).
struct udev_record {
    bool found = false;
    std::vector<std::string> properties;
    std::vector<std::string> tags;
};

udev_record udev_data(const std::string& tty_folder)
{
    udev_record r;
    const std::string numbers = first_line(tty_folder + "/dev");
    if (numbers.empty())
        return r;
    const std::vector<std::string> lines = file_lines("/run/udev/data/c" + numbers);
    r.found = !lines.empty();
    for (const std::string& line : lines) {
        if (line.rfind("E:", 0) == 0)
            r.properties.push_back(line.substr(2));
        else if (line.rfind("G:", 0) == 0 || line.rfind("Q:", 0) == 0)
            r.tags.push_back(line.substr(2));
    }
    return r;
}

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The first rules file of that name that udev reads, or the empty text.
std::string installed_rule(const std::string& name)
{
    for (const char* folder : kRuleFolders)
        if (exists(std::string(folder) + "/" + name))
            return std::string(folder) + "/" + name;
    return "";
}

// A rules file turned off the udev way: a file of the same name in /etc
// that is a link to /dev/null, or empty.
bool masked(const std::string& name)
{
    const std::string etc = std::string(kRuleFolders[0]) + "/" + name;
    return link_target(etc) == "/dev/null" || (exists(etc) && file_lines(etc).empty());
}

// brltty's rules that claim this chip for a braille display: a rules file
// of brltty's that matches its PRODUCT, "vendor/product/" in hexadecimal
// without leading zeros ("403/6001/"). The path of the one udev reads.
std::string brltty_rule(const usb_board& b)
{
    const auto bare = [](const std::string& id) {
        const size_t digit = id.find_first_not_of('0');
        return digit == std::string::npos ? std::string("0") : id.substr(digit);
    };
    const std::string product = "\"" + bare(b.vendor) + "/" + bare(b.product) + "/";
    for (const char* folder : kRuleFolders)
        for (const std::string& name : folder_names(folder)) {
            if (name.find("brltty") == std::string::npos || masked(name))
                continue;
            const std::string path = std::string(folder) + "/" + name;
            if (installed_rule(name) != path)
                continue;
            for (const std::string& line : file_lines(path))
                if (line.find(product) != std::string::npos && line.rfind('#', 0) != 0)
                    return path;
        }
    return "";
}

// The users that the device node's ACL names, from its binary form.
std::string acl_users(const std::string& node)
{
    uint8_t acl[512];
    const ssize_t size = getxattr(system_path(node).c_str(), "system.posix_acl_access", acl, sizeof acl);
    std::string users;
    for (size_t at = kAclHeader; size > 0 && at + kAclEntry <= static_cast<size_t>(size); at += kAclEntry) {
        uint16_t tag = 0;
        uint32_t id = 0;
        std::memcpy(&tag, acl + at, sizeof tag);
        std::memcpy(&id, acl + at + 4, sizeof id);
        if (tag != kAclUser)
            continue;
        const passwd* user = getpwuid(id);
        users += (users.empty() ? "" : ", ") + (user != nullptr ? std::string(user->pw_name) : std::to_string(id));
    }
    return users;
}

// True when this process belongs to a logind session of its own user that
// is active at a seat: the user that logind gives the uaccess ACLs to. A
// session is found from the process's cgroup (".../session-3.scope"); su
// and services keep another user's session, or none.
bool session_at_seat()
{
    static const std::regex scope("session-([^/]+)\\.scope");
    for (const std::string& line : file_lines("/proc/self/cgroup")) {
        std::smatch m;
        if (!std::regex_search(line, m, scope))
            continue;
        std::string uid, active, seat, remote;
        for (const std::string& field : file_lines("/run/systemd/sessions/" + m[1].str())) {
            const size_t equals = field.find('=');
            const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
            if (key == "UID") uid = value;
            else if (key == "ACTIVE") active = value;
            else if (key == "SEAT") seat = value;
            else if (key == "REMOTE") remote = value;
        }
        return uid == std::to_string(getuid()) && active == "1" && !seat.empty() && remote != "1";
    }
    return false;
}

std::string group_of(const std::string& device)
{
    struct stat st{};
    if (stat(system_path(device).c_str(), &st) != 0)
        return "?";
    const group* g = getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

void print_permission(const std::string& device, const udev_record& udev)
{
    if (!exists(device) || access(system_path(device).c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return;
    const std::string group = group_of(device);
    std::string users = acl_users(device);
    if (users.empty())
        users = _("nobody");
    if (!session_at_seat())
        // TRANSLATORS: the seat is the machine's own screen and keyboard;
        // logind gives its active session the uaccess ACLs.
        say(4, _("%s: permission denied (group %s; ACL for: %s), and this session is not active at the "
                    "machine's seat (su, ssh, a service): open it from the desktop session at the machine, or "
                    "join %s"),
               device.c_str(), group.c_str(), users.c_str(), group.c_str());
    else if (!has(udev.tags, "uaccess"))
        say(4, _("%s: permission denied (group %s; ACL for: %s) although this session is at the seat: the "
                    "pilote udev rule is not applied to it (install the pilote package, then unplug the board "
                    "and plug it in again), or join %s"),
               device.c_str(), group.c_str(), users.c_str(), group.c_str());
    else
        say(4, _("%s: permission denied (group %s; ACL for: %s) although this session is at the seat and "
                    "the device has the uaccess tag: unplug the board and plug it in again, or join %s"),
               device.c_str(), group.c_str(), users.c_str(), group.c_str());
}

void print_holders(int indent, const std::string& device)
{
    for (const holder& h : holders(device))
        say(indent, _("%s is held by %s (pid %ld): close that program first (an Arduino IDE's serial monitor, "
                    "another measurement program)"),
               device.c_str(), h.command.c_str(), h.pid);
}

void print_board(const usb_board& b, bool modem_manager)
{
    std::string devices;
    for (const std::string& tty : b.ttys)
        devices += (devices.empty() ? "/dev/" : ", /dev/") + tty;
    say(2, "%-7s %s:%s (%s): %s", b.name.c_str(), b.vendor.c_str(), b.product.c_str(), b.kind->driver,
           devices.empty() ? _("no serial device") : devices.c_str());

    if (b.ttys.empty()) {
        const std::string brltty = brltty_rule(b);
        if (!brltty.empty())
            say(4, _("brltty claimed it for a braille display (its rules: %s): turn them off with "
                        "sudo ln -s /dev/null /etc/udev/rules.d/%s, then unplug the board and plug it in again"),
                   brltty.c_str(), brltty.substr(brltty.rfind('/') + 1).c_str());
        else if (has(b.drivers, "usbfs"))
            say(4, _("a program claimed its USB interface (usbfs): close it, then unplug the board and plug "
                        "it in again"));
        else if (!has(b.drivers, b.kind->driver))
            say(4, _("its driver is missing: the kernel module %s (sudo modprobe %s, then unplug the board "
                        "and plug it in again)"),
                   b.kind->driver, b.kind->driver);
    }

    const bool rule_installed = !installed_rule(kPiloteRule).empty() && !masked(kPiloteRule);
    for (size_t i = 0; i < b.ttys.size(); ++i) {
        const std::string device = "/dev/" + b.ttys[i];
        const udev_record udev = udev_data(b.tty_folders[i]);
        if (modem_manager && !has(udev.properties, "ID_MM_DEVICE_IGNORE=1")) {
            if (rule_installed)
                say(4, _("ModemManager is running and %s lacks ID_MM_DEVICE_IGNORE: the pilote udev rule "
                            "is installed but not applied to it yet (unplug the board and plug it in again)"),
                       device.c_str());
            else
                say(4, _("ModemManager is running and %s lacks ID_MM_DEVICE_IGNORE (the pilote udev rule is "
                            "not installed): it sends the board AT commands for several seconds after each "
                            "plug; install the pilote package, or sudo systemctl stop ModemManager"),
                       device.c_str());
        }
        print_holders(4, device);
        print_permission(device, udev);
    }
}

}  // namespace

void print_field_faults(const std::vector<std::string>& devices)
{
    const std::vector<usb_board> boards = boards_on_usb();
    say(0, _("Boards on USB (the USB IDs of the pilote udev rule):"));
    if (boards.empty())
        say(2, _("none"));
    const bool modem_manager = running("ModemManager");
    std::vector<std::string> seen;
    for (const usb_board& b : boards) {
        print_board(b, modem_manager);
        for (const std::string& tty : b.ttys)
            seen.push_back("/dev/" + tty);
    }
    // The other candidate devices: a program may hold those too.
    for (const std::string& device : devices)
        if (!has(seen, device))
            print_holders(2, device);
    std::printf("\n");
}
