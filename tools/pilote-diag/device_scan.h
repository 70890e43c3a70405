// What the library's device scan will find, seen from the user's side: which
// candidate serial devices exist, which open, and why the others do not.
#pragma once

#include <string>
#include <vector>

enum class device_state {
    opens,               // the library's scan lists it
    not_a_device,        // exists, but is not a character device
    permission_refused,  // the user may not open it (the dialout group)
    busy,                // held by another program
    other_error,
};

struct candidate {
    std::string path;
    device_state state;
    int error;                  // errno of the failed open, 0 otherwise
    std::string group;          // the group the device belongs to
    bool group_in_session;      // this process has that group
    bool group_in_account;      // /etc/group gives the user that group
};

// The existing candidates, in the library's order: /dev/ttyUSB0 to 20, then
// /dev/ttyACM0 to 20. Candidates that do not exist are left out.
std::vector<candidate> scan_candidates();

struct open_terminal {
    int fd;
    std::string path;
};

// The terminals this process has open, from /proc/self/fd.
std::vector<open_terminal> open_terminals();
