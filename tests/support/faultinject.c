/* Fault injection for black-box tests, loaded with LD_PRELOAD: makes chosen calls of open, read,
 * close, lseek, fstat, fcntl, nanosleep, kill, inotify_init1, inotify_add_watch, pidfd_open and
 * fstatfs fail with a chosen error number, so that failure paths that real files cannot produce
 * run through the real binary. Never linked into vorn. The nanosleep rules also fail ppoll: the
 * wait between two polls, whether a sleep or a poll that change notifications can end early.
 *
 * VORN_FAULTS holds rules separated by ';'. A rule is a call name followed by ',key=value' pairs:
 *
 *   read,fd=3,after=2,errno=EIO     the third read of descriptor 3 fails with EIO
 *   fstat,fd=3,after=1,times=0      every fstat of descriptor 3 but the first fails (EIO)
 *   lseek,fd=3,whence=set           the first SEEK_SET seek of descriptor 3 fails
 *   open,path=b,errno=EACCES        the first open of a path named b (or ending in /b) fails
 *
 * Keys: fd=N (calls on that descriptor; for open the result is not known yet, so fd never
 * matches an open), path=S (opens of S or of a path ending in "/S"), whence=set|cur|end (lseek),
 * cmd=getfl|setfl|dupfd (fcntl), after=K (let K matching calls through first, default 0),
 * times=M (then fail M matching calls, default 1; 0 fails every later one), errno=NAME or a
 * number (default EIO). Each rule counts its own matching calls in this process. A malformed
 * rule ends the process with status 125 and a message, so that a test cannot pass by accident.
 *
 * The rules are parsed once, at the first intercepted call, into fixed arrays: nothing here
 * allocates. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum call {
    C_OPEN,
    C_READ,
    C_CLOSE,
    C_LSEEK,
    C_FSTAT,
    C_FCNTL,
    C_NANOSLEEP,
    C_KILL,
    C_INOTIFY_INIT1,
    C_INOTIFY_ADD_WATCH,
    C_PIDFD_OPEN,
    C_FSTATFS
};

struct rule {
    enum call call;
    int fd;         /* -1: any */
    char path[256]; /* empty: any */
    int whence;     /* -1: any */
    int cmd;        /* -1: any */
    unsigned long after;
    unsigned long times; /* 0: unlimited */
    int err;
    unsigned long seen;
};

enum { MAX_RULES = 16 };

static struct rule rules[MAX_RULES];
static int n_rules;
static int parsed;

static void die(const char *what, const char *text) {
    static const char prefix[] = "vorn_faults: ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, what, strlen(what));
    (void)!write(2, ": ", 2);
    (void)!write(2, text, strlen(text));
    (void)!write(2, "\n", 1);
    _exit(125);
}

static const struct {
    const char *name;
    int value;
} errno_names[] = {
    {"EIO", EIO},       {"EBADF", EBADF},         {"ENOENT", ENOENT}, {"EACCES", EACCES},
    {"EINTR", EINTR},   {"EAGAIN", EAGAIN},       {"EPERM", EPERM},   {"ESPIPE", ESPIPE},
    {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM},       {"ENOSYS", ENOSYS}, {"ESRCH", ESRCH},
    {"EISDIR", EISDIR}, {"EOVERFLOW", EOVERFLOW}, {"ENOSPC", ENOSPC}, {"EFAULT", EFAULT},
    {"ENXIO", ENXIO},   {"EMFILE", EMFILE},       {"EXDEV", EXDEV},   {"ESTALE", ESTALE},
};

static const struct {
    const char *name;
    enum call call;
} call_names[] = {
    {"open", C_OPEN},   {"read", C_READ},   {"close", C_CLOSE},         {"lseek", C_LSEEK},
    {"fstat", C_FSTAT}, {"fcntl", C_FCNTL}, {"nanosleep", C_NANOSLEEP}, {"kill", C_KILL},
    {"inotify_init1", C_INOTIFY_INIT1}, {"inotify_add_watch", C_INOTIFY_ADD_WATCH},
    {"pidfd_open", C_PIDFD_OPEN}, {"fstatfs", C_FSTATFS},
};

/* A copy of one field of the rule text, NUL-terminated; the text itself is never modified. */
static size_t field(const char *s, const char *stops, char *out, size_t size, const char *rule) {
    size_t n = strcspn(s, stops);
    if (n >= size)
        die("field too long", rule);
    memcpy(out, s, n);
    out[n] = '\0';
    return n;
}

static unsigned long number(const char *s, const char *rule) {
    char *end;
    errno = 0;
    unsigned long v = strtoul(s, &end, 10);
    if (*s == '\0' || *end != '\0' || errno != 0)
        die("bad number", rule);
    return v;
}

static void set_key(struct rule *r, const char *key, const char *value, const char *text) {
    if (strcmp(key, "fd") == 0) {
        r->fd = (int)number(value, text);
    } else if (strcmp(key, "path") == 0) {
        if (strlen(value) >= sizeof r->path)
            die("path too long", text);
        strcpy(r->path, value);
    } else if (strcmp(key, "whence") == 0) {
        if (strcmp(value, "set") == 0)
            r->whence = SEEK_SET;
        else if (strcmp(value, "cur") == 0)
            r->whence = SEEK_CUR;
        else if (strcmp(value, "end") == 0)
            r->whence = SEEK_END;
        else
            die("bad whence", text);
    } else if (strcmp(key, "cmd") == 0) {
        if (strcmp(value, "getfl") == 0)
            r->cmd = F_GETFL;
        else if (strcmp(value, "setfl") == 0)
            r->cmd = F_SETFL;
        else if (strcmp(value, "dupfd") == 0)
            r->cmd = F_DUPFD;
        else
            die("bad cmd", text);
    } else if (strcmp(key, "after") == 0) {
        r->after = number(value, text);
    } else if (strcmp(key, "times") == 0) {
        r->times = number(value, text);
    } else if (strcmp(key, "errno") == 0) {
        for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
            if (strcmp(value, errno_names[i].name) == 0) {
                r->err = errno_names[i].value;
                return;
            }
        r->err = (int)number(value, text);
    } else {
        die("unknown key", text);
    }
}

static void parse_rule(const char *text, size_t len) {
    char buf[512];
    if (len >= sizeof buf)
        die("rule too long", text);
    memcpy(buf, text, len);
    buf[len] = '\0';
    if (n_rules == MAX_RULES)
        die("too many rules", buf);

    struct rule *r = &rules[n_rules];
    r->fd = -1;
    r->path[0] = '\0';
    r->whence = -1;
    r->cmd = -1;
    r->after = 0;
    r->times = 1;
    r->err = EIO;
    r->seen = 0;

    char name[32];
    const char *p = buf + field(buf, ",", name, sizeof name, buf);
    size_t i = 0;
    while (i < sizeof call_names / sizeof call_names[0] && strcmp(name, call_names[i].name) != 0)
        i++;
    if (i == sizeof call_names / sizeof call_names[0])
        die("unknown call", buf);
    r->call = call_names[i].call;

    while (*p == ',') {
        char key[32];
        char value[256];
        p++;
        p += field(p, "=,", key, sizeof key, buf);
        if (*p != '=')
            die("expected key=value", buf);
        p++;
        p += field(p, ",", value, sizeof value, buf);
        set_key(r, key, value, buf);
    }
    n_rules++;
}

static void parse_rules(void) {
    parsed = 1;
    const char *s = getenv("VORN_FAULTS");
    if (s == NULL)
        return;
    while (*s != '\0') {
        size_t len = strcspn(s, ";");
        if (len > 0)
            parse_rule(s, len);
        s += len;
        if (*s == ';')
            s++;
    }
}

static int path_matches(const char *want, const char *path) {
    if (want[0] == '\0')
        return 1;
    if (path == NULL)
        return 0;
    size_t lw = strlen(want);
    size_t lp = strlen(path);
    if (lp == lw)
        return strcmp(path, want) == 0;
    return lp > lw && path[lp - lw - 1] == '/' && strcmp(path + lp - lw, want) == 0;
}

/* Whether this call is to fail, and with which error number. Every rule that matches the call
 * counts it, so that rules stay independent of each other. */
static int should_fail(enum call call, int fd, const char *path, int whence, int cmd) {
    if (!parsed)
        parse_rules();
    int err = 0;
    for (int i = 0; i < n_rules; i++) {
        struct rule *r = &rules[i];
        if (r->call != call)
            continue;
        if (r->fd != -1 && (call == C_OPEN || r->fd != fd))
            continue;
        if (call == C_OPEN && !path_matches(r->path, path))
            continue;
        if (r->whence != -1 && r->whence != whence)
            continue;
        if (r->cmd != -1 && r->cmd != cmd)
            continue;
        unsigned long n = r->seen++;
        if (n >= r->after && (r->times == 0 || n - r->after < r->times) && err == 0)
            err = r->err;
    }
    return err;
}

static void *next(const char *name) {
    void *f = dlsym(RTLD_NEXT, name);
    if (f == NULL)
        die("no next definition", name);
    return f;
}

#define REAL(type, name)                                                                           \
    static type real_##name;                                                                       \
    if (real_##name == NULL)                                                                       \
    real_##name = (type)next(#name)

static int takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

#define FAIL_OPEN(path)                                                                            \
    do {                                                                                           \
        int e_ = should_fail(C_OPEN, -1, (path), -1, -1);                                          \
        if (e_ != 0) {                                                                             \
            errno = e_;                                                                            \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

#define OPEN_MODE(flags, mode)                                                                     \
    mode_t mode = 0;                                                                               \
    if (takes_mode(flags)) {                                                                       \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = (mode_t)va_arg(ap, int);                                                            \
        va_end(ap);                                                                                \
    }

int open(const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    FAIL_OPEN(path);
    REAL(open_fn, open);
    return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    FAIL_OPEN(path);
    REAL(open_fn, open64);
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    FAIL_OPEN(path);
    REAL(openat_fn, openat);
    return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    FAIL_OPEN(path);
    REAL(openat_fn, openat64);
    return real_openat64(dirfd, path, flags, mode);
}

int __open_2(const char *path, int flags) {
    FAIL_OPEN(path);
    REAL(open2_fn, __open_2);
    return real___open_2(path, flags);
}

int __open64_2(const char *path, int flags) {
    FAIL_OPEN(path);
    REAL(open2_fn, __open64_2);
    return real___open64_2(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
    FAIL_OPEN(path);
    REAL(openat2_fn, __openat_2);
    return real___openat_2(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    FAIL_OPEN(path);
    REAL(openat2_fn, __openat64_2);
    return real___openat64_2(dirfd, path, flags);
}

#define FAIL_FD(call, fd, whence, cmd)                                                             \
    do {                                                                                           \
        int e_ = should_fail((call), (fd), NULL, (whence), (cmd));                                 \
        if (e_ != 0) {                                                                             \
            errno = e_;                                                                            \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);

ssize_t read(int fd, void *buf, size_t count) {
    FAIL_FD(C_READ, fd, -1, -1);
    REAL(read_fn, read);
    return real_read(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen) {
    FAIL_FD(C_READ, fd, -1, -1);
    REAL(read_chk_fn, __read_chk);
    return real___read_chk(fd, buf, count, buflen);
}

typedef int (*close_fn)(int);

int close(int fd) {
    FAIL_FD(C_CLOSE, fd, -1, -1);
    REAL(close_fn, close);
    return real_close(fd);
}

typedef off_t (*lseek_fn)(int, off_t, int);
typedef off64_t (*lseek64_fn)(int, off64_t, int);

off_t lseek(int fd, off_t offset, int whence) {
    FAIL_FD(C_LSEEK, fd, whence, -1);
    REAL(lseek_fn, lseek);
    return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    FAIL_FD(C_LSEEK, fd, whence, -1);
    REAL(lseek64_fn, lseek64);
    return real_lseek64(fd, offset, whence);
}

typedef int (*fstat_fn)(int, struct stat *);
typedef int (*fstat64_fn)(int, struct stat64 *);

int fstat(int fd, struct stat *st) {
    FAIL_FD(C_FSTAT, fd, -1, -1);
    REAL(fstat_fn, fstat);
    return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64 *st) {
    FAIL_FD(C_FSTAT, fd, -1, -1);
    REAL(fstat64_fn, fstat64);
    return real_fstat64(fd, st);
}

typedef int (*fcntl_fn)(int, int, ...);

/* The third argument's type depends on the command; fetching a missing one is avoided so that
 * no indeterminate value is passed on. */
static int fcntl_arg_kind(int cmd) {
    switch (cmd) {
    case F_GETFD:
    case F_GETFL:
    case F_GETOWN:
    case F_GETSIG:
    case F_GETLEASE:
    case F_GETPIPE_SZ:
    case F_GET_SEALS:
        return 0;
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
    case F_SETFD:
    case F_SETFL:
    case F_SETOWN:
    case F_SETSIG:
    case F_SETLEASE:
    case F_NOTIFY:
    case F_SETPIPE_SZ:
    case F_ADD_SEALS:
        return 1;
    default:
        return 2;
    }
}

#define FCNTL_BODY(name)                                                                           \
    FAIL_FD(C_FCNTL, fd, -1, cmd);                                                                 \
    REAL(fcntl_fn, name);                                                                          \
    va_list ap;                                                                                    \
    va_start(ap, cmd);                                                                             \
    int kind = fcntl_arg_kind(cmd);                                                                \
    int result;                                                                                    \
    if (kind == 0) {                                                                               \
        result = real_##name(fd, cmd);                                                             \
    } else if (kind == 1) {                                                                        \
        int arg = va_arg(ap, int);                                                                 \
        result = real_##name(fd, cmd, arg);                                                        \
    } else {                                                                                       \
        void *arg = va_arg(ap, void *);                                                            \
        result = real_##name(fd, cmd, arg);                                                        \
    }                                                                                              \
    va_end(ap);                                                                                    \
    return result

int fcntl(int fd, int cmd, ...) {
    FCNTL_BODY(fcntl);
}

int fcntl64(int fd, int cmd, ...) {
    FCNTL_BODY(fcntl64);
}

typedef int (*nanosleep_fn)(const struct timespec *, struct timespec *);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec *, struct timespec *);

int nanosleep(const struct timespec *req, struct timespec *rem) {
    FAIL_FD(C_NANOSLEEP, -1, -1, -1);
    REAL(nanosleep_fn, nanosleep);
    return real_nanosleep(req, rem);
}

/* clock_nanosleep reports failure through its result, not through errno. */
int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
    int e = should_fail(C_NANOSLEEP, -1, NULL, -1, -1);
    if (e != 0)
        return e;
    REAL(clock_nanosleep_fn, clock_nanosleep);
    return real_clock_nanosleep(clock, flags, req, rem);
}

typedef int (*ppoll_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
typedef int (*ppoll_chk_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *,
                            size_t);

int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *mask) {
    FAIL_FD(C_NANOSLEEP, -1, -1, -1);
    REAL(ppoll_fn, ppoll);
    return real_ppoll(fds, nfds, timeout, mask);
}

int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout,
                const sigset_t *mask, size_t fdslen) {
    FAIL_FD(C_NANOSLEEP, -1, -1, -1);
    REAL(ppoll_chk_fn, __ppoll_chk);
    return real___ppoll_chk(fds, nfds, timeout, mask, fdslen);
}

typedef int (*kill_fn)(pid_t, int);

int kill(pid_t pid, int sig) {
    FAIL_FD(C_KILL, -1, -1, -1);
    REAL(kill_fn, kill);
    return real_kill(pid, sig);
}

typedef int (*inotify_init1_fn)(int);
typedef int (*inotify_add_watch_fn)(int, const char *, uint32_t);
typedef int (*pidfd_open_fn)(pid_t, unsigned int);
typedef int (*fstatfs_fn)(int, struct statfs *);
typedef int (*fstatfs64_fn)(int, struct statfs64 *);

int inotify_init1(int flags) {
    FAIL_FD(C_INOTIFY_INIT1, -1, -1, -1);
    REAL(inotify_init1_fn, inotify_init1);
    return real_inotify_init1(flags);
}

/* fd is the instance's descriptor. */
int inotify_add_watch(int fd, const char *path, uint32_t mask) {
    FAIL_FD(C_INOTIFY_ADD_WATCH, fd, -1, -1);
    REAL(inotify_add_watch_fn, inotify_add_watch);
    return real_inotify_add_watch(fd, path, mask);
}

int pidfd_open(pid_t pid, unsigned int flags) {
    FAIL_FD(C_PIDFD_OPEN, -1, -1, -1);
    REAL(pidfd_open_fn, pidfd_open);
    return real_pidfd_open(pid, flags);
}

int fstatfs(int fd, struct statfs *buf) {
    FAIL_FD(C_FSTATFS, fd, -1, -1);
    REAL(fstatfs_fn, fstatfs);
    return real_fstatfs(fd, buf);
}

int fstatfs64(int fd, struct statfs64 *buf) {
    FAIL_FD(C_FSTATFS, fd, -1, -1);
    REAL(fstatfs64_fn, fstatfs64);
    return real_fstatfs64(fd, buf);
}
