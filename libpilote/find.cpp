/*
 * Lists the serial devices that hang on USB by reading sysfs alone. For each entry of class/tty,
 * find_boards climbs to the USB device above it, reads its identity and marks it known if the
 * table of boards has it; entries without a USB device are dropped. listed turns the result into
 * text for messages.
 */
#include "libpilote/find.h"

#include "known_boards.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// A sysfs attribute's first line; opened close-on-exec, as every
// descriptor of the library is, in case another thread starts a program.
std::string first_line(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    const std::string text(buffer, n > 0 ? size_t(n) : 0);
    // Without a newline, find gives npos and the whole text is kept.
    return text.substr(0, text.find('\n'));
}

bool known(const std::string& vendor, const std::string& product)
{
    // A product of "*" in the table accepts every product of that vendor.
    for (const known_board& b : KNOWN_BOARDS)
        if (vendor == b.vendor && (std::strcmp(b.product, "*") == 0 || product == b.product))
            return true;
    return false;
}

// The USB device above a tty's device: the first folder up that has a
// vendor number (cdc_acm's interface, or ftdi_sio's port below one).
std::string usb_device_of(const std::string& sys, const std::string& tty)
{
    char buffer[PATH_MAX];
    // A tty with no device behind it has no such link, so realpath fails and the tty is skipped.
    if (realpath((sys + "/class/tty/" + tty + "/device").c_str(), buffer) == nullptr)
        return std::string();
    std::string folder = buffer;
    struct stat st{};
    // Cuts one folder off the end at each turn, and stops at the sysfs root so that a tty on
    // another bus gives an empty string.
    while (folder.size() > sys.size() && stat((folder + "/idVendor").c_str(), &st) != 0)
        folder.erase(folder.rfind('/'));
    return folder.size() > sys.size() ? folder : std::string();
}

}  // namespace

std::vector<found_board> find_boards(const device_roots& roots)
{
    std::vector<found_board> found;
    DIR* dir = opendir((roots.sys + "/class/tty").c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string tty = entry->d_name;
        if (tty[0] == '.')
            continue;
        const std::string usb = usb_device_of(roots.sys, tty);
        if (usb.empty())
            continue;
        const std::string vendor = first_line(usb + "/idVendor");
        const std::string product = first_line(usb + "/idProduct");
        found.push_back({"/dev/" + tty, vendor + ":" + product, first_line(usb + "/product"), known(vendor, product)});
    }
    closedir(dir);
    // readdir promises no order. Names compare as text, so ttyACM10 comes before ttyACM2.
    std::sort(found.begin(), found.end(),
              [](const found_board& a, const found_board& b) { return a.node < b.node; });
    return found;
}

std::string listed(const std::vector<found_board>& boards)
{
    std::string list;
    for (const found_board& b : boards) {
        if (!list.empty())
            list += ", ";
        list += b.node + " (" + b.usb + (b.name.empty() ? "" : " " + b.name) + ")";
    }
    return list;
}
