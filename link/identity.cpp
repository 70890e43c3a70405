// A board's identity from sysfs and udev's links, read without libudev: the
// library links nothing but the toolkit.
#include "link/identity.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace {

// The path with every link resolved, or empty when it does not resolve.
bytes resolved(const bytes& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? bytes(buffer) : bytes();
}

bool is_link(const bytes& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_file(const bytes& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bytes first_line(const bytes& path)
{
    std::ifstream in(path);
    bytes line;
    std::getline(in, line);
    return line;
}

// The link in the folder (by-id or by-path) that resolves to the device.
bytes link_to(const bytes& folder, const bytes& device)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return bytes();
    bytes found;
    while (const dirent* entry = readdir(dir)) {
        const bytes link = folder + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && is_link(link) && resolved(link) == device) {
            found = link;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bytes usb_serial_of(const bytes& device_node, const device_roots& roots)
{
    const bytes device = resolved(device_node);
    const size_t slash = device.rfind('/');
    if (slash == bytes::npos)
        return bytes();
    // The tty's device is a USB interface (cdc_acm) or a port below one
    // (ftdi_sio, ch341); the USB device is the first folder above it that
    // has a vendor number.
    bytes folder = resolved(roots.sys + "/class/tty/" + device.substr(slash + 1) + "/device");
    while (folder.size() > roots.sys.size() && !is_file(folder + "/idVendor"))
        folder.erase(folder.rfind('/'));
    if (folder.size() <= roots.sys.size())
        return bytes();
    return first_line(folder + "/serial");
}

board_identity identify_board(const bytes& typed, const device_roots& roots)
{
    if (is_link(typed))
        return {typed, usb_serial_of(typed, roots)};
    const bytes device = resolved(typed);
    const bytes serial = usb_serial_of(typed, roots);
    if (!device.empty()) {
        if (!serial.empty()) {
            const bytes by_id = link_to(roots.serial_links + "/by-id", device);
            if (!by_id.empty())
                return {by_id, serial};
        }
        const bytes by_path = link_to(roots.serial_links + "/by-path", device);
        if (!by_path.empty())
            return {by_path, serial};
    }
    return {typed, serial};
}
