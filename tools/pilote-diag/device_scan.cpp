// The scan follows the library's own rule (a character device that opens
// read-write, without becoming the controlling terminal, without waiting),
// and says why a device does not qualify.
#include "device_scan.h"

#include "facts/library_facts.h"
#include "system_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A user in more groups than this makes getgroups() and getgrouplist() return -1, and both checks
// below then answer false.
constexpr int MOST_GROUPS = 256;

std::string group_name(gid_t gid)
{
    const group* g = getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

bool in_session(gid_t gid)
{
    // Tested apart because POSIX leaves open whether getgroups() lists the effective group.
    if (getegid() == gid)
        return true;
    gid_t groups[MOST_GROUPS];
    const int count = getgroups(MOST_GROUPS, groups);
    return count > 0 && std::find(groups, groups + count, gid) != groups + count;
}

// The groups a new login would get, from the account database.
bool in_account(gid_t gid)
{
    // Looks up the real user's entry, not this process's groups: after an adduser this is true
    // while in_session() stays false until the next login.
    const passwd* user = getpwuid(getuid());
    if (user == nullptr)
        return false;
    gid_t groups[MOST_GROUPS];
    int count = MOST_GROUPS;
    if (getgrouplist(user->pw_name, user->pw_gid, groups, &count) < 0)
        return false;
    return std::find(groups, groups + count, gid) != groups + count;
}

candidate probe(const std::string& path, const struct stat& st)
{
    // Starts as a device that opens, with error 0; the branches below change only what differs.
    // The group lookups run here, before the open, so they cannot overwrite its errno.
    candidate c{path, device_state::opens, 0, group_name(st.st_gid), in_session(st.st_gid),
                in_account(st.st_gid)};
    if (!S_ISCHR(st.st_mode)) {
        c.state = device_state::not_a_device;
        return c;
    }
    const int fd = open(system_path(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return c;
    }
    c.error = errno;
    if (errno == EACCES || errno == EPERM)
        c.state = device_state::permission_refused;
    else if (errno == EBUSY)
        c.state = device_state::busy;
    else
        c.state = device_state::other_error;
    return c;
}

}  // namespace

std::vector<candidate> scan_candidates()
{
    std::vector<candidate> found;
    for (const char* prefix : CANDIDATE_PREFIXES)
        for (int n = 0; n <= LAST_CANDIDATE; ++n) {
            // The candidate keeps this plain path for display; only the calls that touch the
            // device go through system_path().
            const std::string path = prefix + std::to_string(n);
            struct stat st{};
            if (stat(system_path(path).c_str(), &st) == 0)
                found.push_back(probe(path, st));
        }
    return found;
}

std::vector<open_terminal> open_terminals()
{
    std::vector<open_terminal> terminals;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return terminals;
    // The listing includes the descriptor that opendir() itself holds, which closedir() closes at
    // the end.
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // atoi() turns "." and ".." into 0, so without the test on the dot they would pass for
        // standard input when that is a terminal.
        if (entry->d_name[0] == '.' || fd == own || !isatty(fd))
            continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink() writes no final zero, so the string is built from the length it returns; a
        // link that cannot be read is left out.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0)
            terminals.push_back({fd, std::string(target, static_cast<size_t>(length))});
    }
    closedir(fds);
    return terminals;
}
