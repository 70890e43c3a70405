#include "field_faults.h"

#include "language.h"
#include "say.h"
#include "system_view.h"
#include "usb_boards.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <systemd/sd-login.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The udev rule the pilote package installs, and where udev reads rules: a
// file in an earlier folder hides the files of the same name in the later
// ones.
constexpr const char* PILOTE_RULE = "70-pilote.rules";
constexpr const char* RULE_FOLDERS[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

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

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The first rules file of that name that udev reads, or the empty text.
std::string installed_rule(const std::string& name)
{
    for (const char* folder : RULE_FOLDERS)
        if (exists(std::string(folder) + "/" + name))
            return std::string(folder) + "/" + name;
    return "";
}

// A rules file turned off the udev way: the file of that name that udev
// reads (in /etc or /run, mostly) is a link to /dev/null, or empty.
bool masked(const std::string& name)
{
    const std::string read = installed_rule(name);
    return !read.empty() && (link_target(read) == "/dev/null" || file_lines(read).empty());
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
    for (const char* folder : RULE_FOLDERS)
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

// The users that the device node's ACL names (logind gives the seat's
// user one).
std::string acl_users(const std::string& node)
{
    std::string users;
    const acl_t acl = acl_get_file(system_path(node).c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return users;
    acl_entry_t entry;
    for (int more = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); more == 1;
         more = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER)
            continue;
        void* qualifier = acl_get_qualifier(entry);
        if (qualifier == nullptr)
            continue;
        const uid_t id = *static_cast<uid_t*>(qualifier);
        acl_free(qualifier);
        const passwd* user = getpwuid(id);
        users += (users.empty() ? "" : ", ") + (user != nullptr ? std::string(user->pw_name) : std::to_string(id));
    }
    acl_free(acl);
    return users;
}

// The seat of the logind session this process belongs to when that session
// is its own user's, active at the seat and not remote: the user that
// logind gives the uaccess ACLs of that seat's devices to. Empty otherwise:
// su and services keep another user's session, or none.
std::string own_seat()
{
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) < 0)
        return "";
    uid_t uid = 0;
    char* seat = nullptr;
    const bool at_seat = sd_session_get_uid(session, &uid) >= 0 && uid == getuid() &&
                         sd_session_is_active(session) > 0 && sd_session_is_remote(session) == 0 &&
                         sd_session_get_seat(session, &seat) >= 0 && seat != nullptr && *seat != '\0';
    const std::string found = at_seat ? seat : "";
    std::free(seat);
    std::free(session);
    return found;
}

std::string group_of(const std::string& device)
{
    struct stat st{};
    if (stat(system_path(device).c_str(), &st) != 0)
        return "?";
    const group* g = getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

void print_permission(const serial_device& tty)
{
    const std::string& device = tty.node;
    if (!exists(device) || access(system_path(device).c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return;
    const std::string group = group_of(device);
    std::string users = acl_users(device);
    if (users.empty())
        users = _("nobody");
    const std::string seat = own_seat();
    if (seat.empty())
        // TRANSLATORS: the seat is the machine's own screen and keyboard;
        // logind gives its active session the uaccess ACLs.
        say(4, _("%s: permission denied (group %s; ACL for: %s), and this session is not active at the "
                    "machine's seat (su, ssh, a service): open it from the desktop session at the machine, or "
                    "join %s"),
               device.c_str(), group.c_str(), users.c_str(), group.c_str());
    else if (seat != tty.seat)
        // TRANSLATORS: a machine with several seats (screens and keyboards
        // of their own, "seat0", "seat1"...): logind gives a device's ACL
        // to the active session of the device's own seat.
        say(4, _("%s: permission denied (group %s; ACL for: %s): the board belongs to %s, this session to %s "
                 "(another seat): open it from the active session at %s, or join %s"),
            device.c_str(), group.c_str(), users.c_str(), tty.seat.c_str(), seat.c_str(), tty.seat.c_str(),
            group.c_str());
    else if (!has(tty.tags, "uaccess"))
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

// Whether the library takes the board back after a replug, from the
// identity it keeps when the port opens.
void print_identity(const serial_device& tty)
{
    const board_identity id = identity_of(tty);
    switch (id.kind) {
    case identity_kind::serial_number:
        say(4, _("%s: its identity is %s (its USB serial number): the library takes the board back after a "
                 "replug, in any USB port"),
            tty.node.c_str(), id.path.c_str());
        break;
    case identity_kind::usb_port:
        say(4, _("%s: its identity is %s (the USB port it is in, as it has no serial number): the library "
                 "takes the board back after a replug into the same port"),
            tty.node.c_str(), id.path.c_str());
        break;
    case identity_kind::name_only:
        say(4, _("%s: its identity is its name (udev gives it no serial number and no port link): after a "
                 "replug it can come back under another name, which the library does not take back (load the "
                 "library again)"),
            tty.node.c_str());
        break;
    }
}

void print_board(const usb_board& b, bool modem_manager)
{
    std::string devices;
    for (const serial_device& tty : b.ttys)
        devices += (devices.empty() ? "" : ", ") + tty.node;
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

    const bool rule_installed = !installed_rule(PILOTE_RULE).empty() && !masked(PILOTE_RULE);
    for (const serial_device& tty : b.ttys) {
        const std::string& device = tty.node;
        print_identity(tty);
        if (modem_manager && !has(tty.properties, "ID_MM_DEVICE_IGNORE=1")) {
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
        print_permission(tty);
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
        for (const serial_device& tty : b.ttys)
            seen.push_back(tty.node);
    }
    // The other candidate devices: a program may hold those too.
    for (const std::string& device : devices)
        if (!has(seen, device))
            print_holders(2, device);
    std::printf("\n");
}
