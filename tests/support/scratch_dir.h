// A folder of a test's own, removed with what it holds. It is made under
// $TMPDIR when that is set, so that a test killed before it could clean up
// leaves its folder in the scratch of the run that started it (scripts/test.sh
// makes one per run and removes it), not in /tmp.
#pragma once

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

struct scratch_dir {
    std::string path;

    explicit scratch_dir(const char* prefix = "pilote-")
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            path = name.data();
    }
    ~scratch_dir()
    {
        if (!path.empty())
            nftw(path.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    static int remove_entry(const char* entry, const struct stat*, int, FTW*) { return std::remove(entry); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};
