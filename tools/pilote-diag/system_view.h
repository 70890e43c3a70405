// Where pilote-diag reads the files of the system that no library of the
// platform serves: /proc, udev's rules, /dev. Under / normally; under the
// folder that PILOTE_DIAG_ROOT names when it is set, so that tests can lay
// these files in a scratch folder. (Devices, udev's database and sessions
// come through libudev and sd-login, from the machine itself.)
#pragma once

#include <string>
#include <vector>

// The path to read for an absolute path of the system ("/sys/...").
std::string system_path(const std::string& absolute);

// The first line of a file, without its newline; empty when there is none.
std::string first_line(const std::string& absolute);
// Every line of a file; none when it cannot be read.
std::vector<std::string> file_lines(const std::string& absolute);
// The names in a folder, sorted, without "." and ".."; none when it cannot
// be read.
std::vector<std::string> folder_names(const std::string& absolute);
// Where a symbolic link points; empty when it is not one.
std::string link_target(const std::string& absolute);
bool exists(const std::string& absolute);
