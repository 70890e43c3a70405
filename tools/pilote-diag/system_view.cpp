/*
 * Reads small system files, folders and links for the rest of the tool, with each path passed
 * through system_path so that one root prefix applies to them all. Failures are not reported
 * apart: an unreadable file or folder gives the same empty result as an empty one.
 */
#include "system_view.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

std::string system_path(const std::string& absolute)
{
    // Worked out once, at the first call; a later change of the variable has no effect.
    static const std::string root = [] {
        const char* value = std::getenv("PILOTE_DIAG_ROOT");
        std::string folder = value != nullptr ? value : "";
        // Callers' paths start with a slash, so "/tmp/x/" becomes "/tmp/x", and "/" becomes empty,
        // which means the real system.
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        return folder;
    }();
    return root + absolute;
}

std::string first_line(const std::string& absolute)
{
    const std::vector<std::string> lines = file_lines(absolute);
    return lines.empty() ? std::string() : lines.front();
}

std::vector<std::string> file_lines(const std::string& absolute)
{
    std::vector<std::string> lines;
    std::ifstream file(system_path(absolute));
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> folder_names(const std::string& absolute)
{
    std::vector<std::string> names;
    DIR* folder = opendir(system_path(absolute).c_str());
    if (folder == nullptr)
        return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    // readdir gives names in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string link_target(const std::string& absolute)
{
    char target[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length; -1, for
    // a failure, gives an empty string.
    const ssize_t length = readlink(system_path(absolute).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool exists(const std::string& absolute)
{
    struct stat st{};
    // lstat does not follow links, so a dangling link still exists.
    return lstat(system_path(absolute).c_str(), &st) == 0;
}
