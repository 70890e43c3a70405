/* The logind session that pilote-diag's fake machines put it in, preloaded
 * over libsystemd's sd-login: umockdev's sysfs (its /sys/fs/cgroup has the
 * file system type of sysfs) keeps sd-login from finding a process's
 * session, and the tests cannot make logind sessions of their own.
 *
 * FAKE_SESSION="UID ACTIVE SEAT REMOTE", say "65534 1 seat0 0" (SEAT "-"
 * for none): this process is in session "4" of that user. Unset: in none.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#define SESSION "4"

struct session {
    unsigned uid;
    int active;
    char seat[32];
    int remote;
};

static int session_of(const char* id, struct session* s)
{
    const char* value = getenv("FAKE_SESSION");
    if (value == NULL || (id != NULL && strcmp(id, SESSION) != 0))
        return -ENXIO;
    if (sscanf(value, "%u %d %31s %d", &s->uid, &s->active, s->seat, &s->remote) != 4)
        return -EINVAL;
    return 0;
}

static int copy(const char* text, char** out)
{
    *out = strdup(text);
    return *out != NULL ? 0 : -ENOMEM;
}

int sd_pid_get_session(pid_t pid, char** session)
{
    struct session s;
    if (pid != 0)
        return -ENODATA;
    return session_of(NULL, &s) < 0 ? -ENODATA : copy(SESSION, session);
}

int sd_session_get_uid(const char* id, uid_t* uid)
{
    struct session s;
    const int r = session_of(id, &s);
    if (r == 0)
        *uid = (uid_t)s.uid;
    return r;
}

int sd_session_is_active(const char* id)
{
    struct session s;
    const int r = session_of(id, &s);
    return r < 0 ? r : s.active;
}

int sd_session_is_remote(const char* id)
{
    struct session s;
    const int r = session_of(id, &s);
    return r < 0 ? r : s.remote;
}

int sd_session_get_seat(const char* id, char** seat)
{
    struct session s;
    const int r = session_of(id, &s);
    if (r < 0)
        return r;
    return strcmp(s.seat, "-") == 0 ? -ENODATA : copy(s.seat, seat);
}
