/* Fault injection for black-box tests, loaded with LD_PRELOAD: makes chosen calls of the system
 * routines below fail with a chosen error number, so that failure paths that real files cannot
 * produce run through the real binary. Never linked into vorn.
 *
 * An injected failure behaves as the system would: the call does nothing and returns -1 with
 * errno set (clock_nanosleep returns the error number), except close, which still releases the
 * descriptor, as Linux does even when close reports an error.
 *
 * Grammar. VORN_FAULTS holds rules separated by ';'. A rule is a call name followed by
 * ',key=value' pairs:
 *
 *   rules := rule (';' rule)*
 *   rule  := call (',' key '=' value)*
 *
 *   read,fd=3,after=2,errno=EIO     the third read of descriptor 3 fails with EIO
 *   fstat,fd=3,after=1,times=0      every fstat of descriptor 3 but the first fails (EIO)
 *   lseek,fd=3,whence=set           the first SEEK_SET seek of descriptor 3 fails
 *   open,path=b,errno=EACCES        the first open of a path named b (or ending in /b) fails
 *   close,after=4                   the fifth close of any descriptor fails
 *
 * Calls, and the keys that select among their calls:
 *
 *   open        path    (also open64, openat, openat64 and their fortified forms)
 *   read        fd      (also __read_chk, and pread at any offset: pread64 and their
 *                       fortified forms)
 *   write       fd      the raw call only: the system's standard I/O streams (printf, fwrite,
 *                       fflush, fclose) write through an internal entry of the C library that
 *                       no preloaded library can replace, so a rule on write never sees them;
 *                       vorn's standard output stream calls write itself, and is seen
 *   close       fd
 *   lseek       fd, whence=set|cur|end   (also lseek64)
 *   fstat       fd      (also fstat64)
 *   fstatfs     fd      (also fstatfs64)
 *   fcntl       fd, cmd=getfl|setfl|dupfd   (also fcntl64)
 *   copy_file_range, sendfile, splice, tee   fd: the input descriptor   (also sendfile64)
 *   poll, ppoll fd: any descriptor in the array   (also __poll_chk, __ppoll_chk)
 *   inotify_init1
 *   inotify_add_watch   fd: the inotify descriptor; path: as for open
 *   pidfd_open
 *   nanosleep   (also clock_nanosleep)
 *   clock_gettime
 *   kill
 *
 * Keys for every call: after=K (let K matching calls through first, default 0), times=M (then
 * fail M matching calls, default 1; 0 fails every later one), errno=NAME or a number (default
 * EIO). fd=N matches calls on that descriptor; path=S matches S or a path ending in "/S". A
 * call matches a rule when it satisfies every key the rule gives. Each rule counts its own
 * matching calls in this process, so rules stay independent of each other; when several rules
 * fail one call, the first of them gives the error number. A malformed rule, or a key that
 * does not apply to the call, ends the process with status 125 and a message, so that a test
 * cannot pass by accident. For splice and tee, len=N makes the rule cut its calls short
 * instead of failing them: each goes through moving at most N bytes, as the kernel may when it
 * has less to give.
 *
 * Report. When VORN_FAULTS_REPORT names a file, the library writes into it one line per rule,
 * in the order of the rules: the number of calls it made fail, the number of calls that
 * matched it, and the rule's text, as "%20lu %20lu %s\n". The file is a shared mapping that is
 * updated at every matching call, so it is complete however the process ends (exit, _exit, a
 * signal). A test that fails the N-th call for N = 1, 2, ... stops at the first N whose rule
 * made nothing fail, without knowing how many calls the program makes.
 *
 * The rules are parsed once, before the first intercepted call, into fixed arrays, and the
 * report is written with raw system calls: nothing here allocates or calls back into itself. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum call {
    C_OPEN,
    C_READ,
    C_WRITE,
    C_CLOSE,
    C_LSEEK,
    C_FSTAT,
    C_FSTATFS,
    C_FCNTL,
    C_COPY_FILE_RANGE,
    C_SENDFILE,
    C_SPLICE,
    C_TEE,
    C_POLL,
    C_PPOLL,
    C_INOTIFY_INIT1,
    C_INOTIFY_ADD_WATCH,
    C_PIDFD_OPEN,
    C_NANOSLEEP,
    C_CLOCK_GETTIME,
    C_KILL,
};

/* The keys that select calls, as bits: which ones a call has, which ones a rule gives; and
 * K_LEN, which a call has when a rule may shorten it. */
enum { K_FD = 1, K_PATH = 2, K_WHENCE = 4, K_CMD = 8, K_LEN = 16 };

static const struct {
    const char *name;
    enum call call;
    int keys;
} calls[] = {
    {"open", C_OPEN, K_PATH},
    {"read", C_READ, K_FD},
    {"write", C_WRITE, K_FD},
    {"close", C_CLOSE, K_FD},
    {"lseek", C_LSEEK, K_FD | K_WHENCE},
    {"fstat", C_FSTAT, K_FD},
    {"fstatfs", C_FSTATFS, K_FD},
    {"fcntl", C_FCNTL, K_FD | K_CMD},
    {"copy_file_range", C_COPY_FILE_RANGE, K_FD},
    {"sendfile", C_SENDFILE, K_FD},
    {"splice", C_SPLICE, K_FD | K_LEN},
    {"tee", C_TEE, K_FD | K_LEN},
    {"poll", C_POLL, K_FD},
    {"ppoll", C_PPOLL, K_FD},
    {"inotify_init1", C_INOTIFY_INIT1, 0},
    {"inotify_add_watch", C_INOTIFY_ADD_WATCH, K_FD | K_PATH},
    {"pidfd_open", C_PIDFD_OPEN, 0},
    {"nanosleep", C_NANOSLEEP, 0},
    {"clock_gettime", C_CLOCK_GETTIME, 0},
    {"kill", C_KILL, 0},
};

enum { N_CALLS = sizeof calls / sizeof calls[0] };

struct rule {
    enum call call;
    int keys; /* the selecting keys this rule gives */
    int fd;
    char path[256];
    int whence;
    int cmd;
    unsigned long after;
    unsigned long times; /* 0: unlimited */
    int err;
    size_t len; /* 0: the rule fails its calls; else it cuts them to len bytes */
    unsigned long matched;
    unsigned long failed;
    char text[512];
    char *report_line; /* this rule's line in the report mapping, or NULL */
};

/* One intercepted call: what the rules may select it by. */
struct site {
    enum call call;
    int fd;
    const char *path;
    int whence;
    int cmd;
    const struct pollfd *fds; /* poll and ppoll: every descriptor in it counts as fd */
    nfds_t nfds;
};

enum { MAX_RULES = 16, NUMBER_WIDTH = 20 };

static struct rule rules[MAX_RULES];
static int n_rules;
static int parsed;

/* Raw writes, so that a rule on write cannot swallow the message. */
static void say(const char *s) {
    syscall(SYS_write, 2, s, strlen(s));
}

static void die(const char *what, const char *text) {
    say("vorn_faults: ");
    say(what);
    say(": ");
    say(text);
    say("\n");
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
    {"EPIPE", EPIPE},   {"EFBIG", EFBIG},         {"ENFILE", ENFILE}, {"EOPNOTSUPP", EOPNOTSUPP},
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

static int call_has(const struct rule *r, int key) {
    for (size_t i = 0; i < N_CALLS; i++)
        if (calls[i].call == r->call)
            return (calls[i].keys & key) != 0;
    return 0;
}

static void select_by(struct rule *r, int key, const char *text) {
    if (!call_has(r, key))
        die("key does not apply to this call", text);
    r->keys |= key;
}

static void set_key(struct rule *r, const char *key, const char *value, const char *text) {
    if (strcmp(key, "fd") == 0) {
        select_by(r, K_FD, text);
        r->fd = (int)number(value, text);
    } else if (strcmp(key, "path") == 0) {
        select_by(r, K_PATH, text);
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
        select_by(r, K_WHENCE, text);
    } else if (strcmp(key, "cmd") == 0) {
        if (strcmp(value, "getfl") == 0)
            r->cmd = F_GETFL;
        else if (strcmp(value, "setfl") == 0)
            r->cmd = F_SETFL;
        else if (strcmp(value, "dupfd") == 0)
            r->cmd = F_DUPFD;
        else
            die("bad cmd", text);
        select_by(r, K_CMD, text);
    } else if (strcmp(key, "after") == 0) {
        r->after = number(value, text);
    } else if (strcmp(key, "times") == 0) {
        r->times = number(value, text);
    } else if (strcmp(key, "len") == 0) {
        if (!call_has(r, K_LEN))
            die("key does not apply to this call", text);
        r->len = number(value, text);
        if (r->len == 0)
            die("len must be at least 1", text);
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
    struct rule *r = &rules[n_rules];
    if (len >= sizeof r->text)
        die("rule too long", text);
    char *buf = r->text;
    memcpy(buf, text, len);
    buf[len] = '\0';
    if (n_rules == MAX_RULES)
        die("too many rules", buf);

    r->keys = 0;
    r->after = 0;
    r->times = 1;
    r->err = EIO;
    r->len = 0;
    r->matched = 0;
    r->failed = 0;
    r->report_line = NULL;

    char name[32];
    const char *p = buf + field(buf, ",", name, sizeof name, buf);
    size_t i = 0;
    while (i < N_CALLS && strcmp(name, calls[i].name) != 0)
        i++;
    if (i == N_CALLS)
        die("unknown call", buf);
    r->call = calls[i].call;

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

/* Writes v right-aligned into the NUMBER_WIDTH bytes at out. */
static void put_number(char *out, unsigned long v) {
    for (int i = NUMBER_WIDTH - 1; i >= 0; i--) {
        out[i] = (char)(v == 0 && i < NUMBER_WIDTH - 1 ? ' ' : '0' + (int)(v % 10));
        v /= 10;
    }
}

static void report(struct rule *r) {
    if (r->report_line == NULL)
        return;
    put_number(r->report_line, r->failed);
    put_number(r->report_line + NUMBER_WIDTH + 1, r->matched);
}

/* Maps the report file and lays out one line per rule. Raw system calls, so that the rules
 * never see these calls and no descriptor stays open. */
static void open_report(const char *path) {
    size_t size = 0;
    for (int i = 0; i < n_rules; i++)
        size += 2 * (NUMBER_WIDTH + 1) + strlen(rules[i].text) + 1;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        die("cannot open the report file", path);
    if (ftruncate(fd, (off_t)size) != 0)
        die("cannot size the report file", path);
    char *map = NULL;
    if (size > 0) {
        map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            die("cannot map the report file", path);
    }
    syscall(SYS_close, fd);
    char *p = map;
    for (int i = 0; i < n_rules; i++) {
        struct rule *r = &rules[i];
        r->report_line = p;
        p[NUMBER_WIDTH] = ' ';
        p[2 * NUMBER_WIDTH + 1] = ' ';
        p += 2 * (NUMBER_WIDTH + 1);
        size_t len = strlen(r->text);
        memcpy(p, r->text, len);
        p[len] = '\n';
        p += len + 1;
        report(r);
    }
}

static void parse_rules(void) {
    if (parsed)
        return;
    parsed = 1;
    const char *s = getenv("VORN_FAULTS");
    while (s != NULL && *s != '\0') {
        size_t len = strcspn(s, ";");
        if (len > 0)
            parse_rule(s, len);
        s += len;
        if (*s == ';')
            s++;
    }
    const char *report_path = getenv("VORN_FAULTS_REPORT");
    if (report_path != NULL && *report_path != '\0')
        open_report(report_path);
}

/* Before main, so that the report exists even when no call is ever intercepted. */
__attribute__((constructor)) static void start(void) {
    parse_rules();
}

static int path_matches(const char *want, const char *path) {
    if (path == NULL)
        return 0;
    size_t lw = strlen(want);
    size_t lp = strlen(path);
    if (lp == lw)
        return strcmp(path, want) == 0;
    return lp > lw && path[lp - lw - 1] == '/' && strcmp(path + lp - lw, want) == 0;
}

static int fd_matches(const struct rule *r, const struct site *s) {
    if (s->call != C_POLL && s->call != C_PPOLL)
        return s->fd == r->fd;
    for (nfds_t i = 0; i < s->nfds; i++)
        if (s->fds[i].fd == r->fd)
            return 1;
    return 0;
}

static int rule_matches(const struct rule *r, const struct site *s) {
    if (r->call != s->call)
        return 0;
    if ((r->keys & K_FD) && !fd_matches(r, s))
        return 0;
    if ((r->keys & K_PATH) && !path_matches(r->path, s->path))
        return 0;
    if ((r->keys & K_WHENCE) && r->whence != s->whence)
        return 0;
    if ((r->keys & K_CMD) && r->cmd != s->cmd)
        return 0;
    return 1;
}

/* The error number to inject into this call, or 0 to let it through; where len is given, the
 * rules that shorten the call cut *len. Every rule that matches the call counts it, and one
 * that shortens it counts it as failed. */
static int injected(const struct site *s, size_t *len) {
    parse_rules();
    int err = 0;
    for (int i = 0; i < n_rules; i++) {
        struct rule *r = &rules[i];
        if (!rule_matches(r, s))
            continue;
        unsigned long n = r->matched++;
        if (n >= r->after && (r->times == 0 || n - r->after < r->times)) {
            r->failed++;
            if (r->len == 0 && err == 0)
                err = r->err;
            if (r->len != 0 && len != NULL && *len > r->len)
                *len = r->len;
        }
        report(r);
    }
    return err;
}

static int injected_errno(const struct site *s) {
    return injected(s, NULL);
}

static int fd_call(enum call call, int fd) {
    struct site s = {call, fd, NULL, -1, -1, NULL, 0};
    return injected_errno(&s);
}

static int no_key_call(enum call call) {
    return fd_call(call, -1);
}

static int path_call(enum call call, int fd, const char *path) {
    struct site s = {call, fd, path, -1, -1, NULL, 0};
    return injected_errno(&s);
}

static int fail(int err) {
    errno = err;
    return -1;
}

static void *next(const char *name) {
    void *f = dlsym(RTLD_NEXT, name);
    if (f == NULL)
        die("no next definition", name);
    return f;
}

enum entry {
    E_OPEN,
    E_OPEN64,
    E_OPENAT,
    E_OPENAT64,
    E_OPEN_2,
    E_OPEN64_2,
    E_OPENAT_2,
    E_OPENAT64_2,
    E_READ,
    E_READ_CHK,
    E_PREAD,
    E_PREAD64,
    E_PREAD_CHK,
    E_PREAD64_CHK,
    E_WRITE,
    E_CLOSE,
    E_LSEEK,
    E_LSEEK64,
    E_FSTAT,
    E_FSTAT64,
    E_FSTATFS,
    E_FSTATFS64,
    E_FCNTL,
    E_FCNTL64,
    E_COPY_FILE_RANGE,
    E_SENDFILE,
    E_SENDFILE64,
    E_SPLICE,
    E_TEE,
    E_POLL,
    E_POLL_CHK,
    E_PPOLL,
    E_PPOLL_CHK,
    E_INOTIFY_INIT1,
    E_INOTIFY_ADD_WATCH,
    E_PIDFD_OPEN,
    E_NANOSLEEP,
    E_CLOCK_NANOSLEEP,
    E_CLOCK_GETTIME,
    E_KILL,
    N_ENTRIES,
};

static const char *const entry_names[N_ENTRIES] = {
    "open",       "open64",     "openat",          "openat64",      "__open_2",
    "__open64_2", "__openat_2", "__openat64_2",    "read",          "__read_chk",
    "pread",      "pread64",    "__pread_chk",     "__pread64_chk", "write",
    "close",      "lseek",      "lseek64",         "fstat",         "fstat64",
    "fstatfs",    "fstatfs64",  "fcntl",           "fcntl64",       "copy_file_range",
    "sendfile",   "sendfile64", "splice",          "tee",           "poll",
    "__poll_chk", "ppoll",      "__ppoll_chk",     "inotify_init1", "inotify_add_watch",
    "pidfd_open", "nanosleep",  "clock_nanosleep", "clock_gettime", "kill",
};

/* The definition that a wrapper stands in front of, looked up at its first use. */
static void *real(enum entry e) {
    static void *resolved[N_ENTRIES];
    if (resolved[e] == NULL)
        resolved[e] = next(entry_names[e]);
    return resolved[e];
}

static int takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

/* The creation mode is an argument only when the flags ask for one. */
static mode_t open_mode(int flags, va_list ap) {
    return takes_mode(flags) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((open_fn)real(E_OPEN))(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((open_fn)real(E_OPEN64))(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((openat_fn)real(E_OPENAT))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((openat_fn)real(E_OPENAT64))(dirfd, path, flags, mode);
}

int __open_2(const char *path, int flags) {
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((open2_fn)real(E_OPEN_2))(path, flags);
}

int __open64_2(const char *path, int flags) {
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((open2_fn)real(E_OPEN64_2))(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((openat2_fn)real(E_OPENAT_2))(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    int err = path_call(C_OPEN, -1, path);
    if (err != 0)
        return fail(err);
    return ((openat2_fn)real(E_OPENAT64_2))(dirfd, path, flags);
}

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);

ssize_t read(int fd, void *buf, size_t count) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((read_fn)real(E_READ))(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((read_chk_fn)real(E_READ_CHK))(fd, buf, count, buflen);
}

typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);
typedef ssize_t (*pread_chk_fn)(int, void *, size_t, off_t, size_t);

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((pread_fn)real(E_PREAD))(fd, buf, count, offset);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((pread_fn)real(E_PREAD64))(fd, buf, count, offset);
}

ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset, size_t buflen) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((pread_chk_fn)real(E_PREAD_CHK))(fd, buf, count, offset, buflen);
}

ssize_t __pread64_chk(int fd, void *buf, size_t count, off_t offset, size_t buflen) {
    int err = fd_call(C_READ, fd);
    if (err != 0)
        return fail(err);
    return ((pread_chk_fn)real(E_PREAD64_CHK))(fd, buf, count, offset, buflen);
}

typedef ssize_t (*write_fn)(int, const void *, size_t);

ssize_t write(int fd, const void *buf, size_t count) {
    int err = fd_call(C_WRITE, fd);
    if (err != 0)
        return fail(err);
    return ((write_fn)real(E_WRITE))(fd, buf, count);
}

typedef int (*close_fn)(int);

int close(int fd) {
    int err = fd_call(C_CLOSE, fd);
    /* Linux releases the descriptor even when close reports an error, so an injected failure
     * closes it too: the next open must get the same number as on a real system. */
    int result = ((close_fn)real(E_CLOSE))(fd);
    if (err != 0)
        return fail(err);
    return result;
}

typedef off_t (*lseek_fn)(int, off_t, int);
typedef off64_t (*lseek64_fn)(int, off64_t, int);

static int lseek_call(int fd, int whence) {
    struct site s = {C_LSEEK, fd, NULL, whence, -1, NULL, 0};
    return injected_errno(&s);
}

off_t lseek(int fd, off_t offset, int whence) {
    int err = lseek_call(fd, whence);
    if (err != 0)
        return fail(err);
    return ((lseek_fn)real(E_LSEEK))(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    int err = lseek_call(fd, whence);
    if (err != 0)
        return fail(err);
    return ((lseek64_fn)real(E_LSEEK64))(fd, offset, whence);
}

typedef int (*fstat_fn)(int, struct stat *);
typedef int (*fstat64_fn)(int, struct stat64 *);

int fstat(int fd, struct stat *st) {
    int err = fd_call(C_FSTAT, fd);
    if (err != 0)
        return fail(err);
    return ((fstat_fn)real(E_FSTAT))(fd, st);
}

int fstat64(int fd, struct stat64 *st) {
    int err = fd_call(C_FSTAT, fd);
    if (err != 0)
        return fail(err);
    return ((fstat64_fn)real(E_FSTAT64))(fd, st);
}

typedef int (*fstatfs_fn)(int, struct statfs *);
typedef int (*fstatfs64_fn)(int, struct statfs64 *);

int fstatfs(int fd, struct statfs *buf) {
    int err = fd_call(C_FSTATFS, fd);
    if (err != 0)
        return fail(err);
    return ((fstatfs_fn)real(E_FSTATFS))(fd, buf);
}

int fstatfs64(int fd, struct statfs64 *buf) {
    int err = fd_call(C_FSTATFS, fd);
    if (err != 0)
        return fail(err);
    return ((fstatfs64_fn)real(E_FSTATFS64))(fd, buf);
}

typedef int (*fcntl_fn)(int, int, ...);

/* The third argument's type depends on the command: none, an int, or a pointer. Fetching a
 * missing one is avoided so that no indeterminate value is passed on. */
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

static int fcntl_through(fcntl_fn through, int fd, int cmd, va_list ap) {
    switch (fcntl_arg_kind(cmd)) {
    case 0:
        return through(fd, cmd);
    case 1:
        return through(fd, cmd, va_arg(ap, int));
    default:
        return through(fd, cmd, va_arg(ap, void *));
    }
}

static int fcntl_call(int fd, int cmd) {
    struct site s = {C_FCNTL, fd, NULL, -1, cmd, NULL, 0};
    return injected_errno(&s);
}

int fcntl(int fd, int cmd, ...) {
    int err = fcntl_call(fd, cmd);
    if (err != 0)
        return fail(err);
    va_list ap;
    va_start(ap, cmd);
    int result = fcntl_through((fcntl_fn)real(E_FCNTL), fd, cmd, ap);
    va_end(ap);
    return result;
}

int fcntl64(int fd, int cmd, ...) {
    int err = fcntl_call(fd, cmd);
    if (err != 0)
        return fail(err);
    va_list ap;
    va_start(ap, cmd);
    int result = fcntl_through((fcntl_fn)real(E_FCNTL64), fd, cmd, ap);
    va_end(ap);
    return result;
}

typedef ssize_t (*copy_file_range_fn)(int, off64_t *, int, off64_t *, size_t, unsigned int);

ssize_t copy_file_range(int fd_in, off64_t *off_in, int fd_out, off64_t *off_out, size_t len,
                        unsigned int flags) {
    int err = fd_call(C_COPY_FILE_RANGE, fd_in);
    if (err != 0)
        return fail(err);
    return ((copy_file_range_fn)real(E_COPY_FILE_RANGE))(fd_in, off_in, fd_out, off_out, len,
                                                         flags);
}

typedef ssize_t (*sendfile_fn)(int, int, off_t *, size_t);
typedef ssize_t (*sendfile64_fn)(int, int, off64_t *, size_t);

ssize_t sendfile(int out_fd, int in_fd, off_t *offset, size_t count) {
    int err = fd_call(C_SENDFILE, in_fd);
    if (err != 0)
        return fail(err);
    return ((sendfile_fn)real(E_SENDFILE))(out_fd, in_fd, offset, count);
}

ssize_t sendfile64(int out_fd, int in_fd, off64_t *offset, size_t count) {
    int err = fd_call(C_SENDFILE, in_fd);
    if (err != 0)
        return fail(err);
    return ((sendfile64_fn)real(E_SENDFILE64))(out_fd, in_fd, offset, count);
}

typedef ssize_t (*splice_fn)(int, off64_t *, int, off64_t *, size_t, unsigned int);

ssize_t splice(int fd_in, off64_t *off_in, int fd_out, off64_t *off_out, size_t len,
               unsigned int flags) {
    struct site s = {C_SPLICE, fd_in, NULL, -1, -1, NULL, 0};
    int err = injected(&s, &len);
    if (err != 0)
        return fail(err);
    return ((splice_fn)real(E_SPLICE))(fd_in, off_in, fd_out, off_out, len, flags);
}

typedef ssize_t (*tee_fn)(int, int, size_t, unsigned int);

ssize_t tee(int fd_in, int fd_out, size_t len, unsigned int flags) {
    struct site s = {C_TEE, fd_in, NULL, -1, -1, NULL, 0};
    int err = injected(&s, &len);
    if (err != 0)
        return fail(err);
    return ((tee_fn)real(E_TEE))(fd_in, fd_out, len, flags);
}

static int poll_call(enum call call, const struct pollfd *fds, nfds_t nfds) {
    struct site s = {call, -1, NULL, -1, -1, fds, nfds};
    return injected_errno(&s);
}

typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*poll_chk_fn)(struct pollfd *, nfds_t, int, size_t);
typedef int (*ppoll_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
typedef int (*ppoll_chk_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *,
                            size_t);

/* The C library declares the array of poll and ppoll write-only, yet the kernel reads the
 * descriptors in it, and so does the matching here. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

int poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    int err = poll_call(C_POLL, fds, nfds);
    if (err != 0)
        return fail(err);
    return ((poll_fn)real(E_POLL))(fds, nfds, timeout);
}

int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen) {
    int err = poll_call(C_POLL, fds, nfds);
    if (err != 0)
        return fail(err);
    return ((poll_chk_fn)real(E_POLL_CHK))(fds, nfds, timeout, fdslen);
}

int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout,
          const sigset_t *sigmask) {
    int err = poll_call(C_PPOLL, fds, nfds);
    if (err != 0)
        return fail(err);
    return ((ppoll_fn)real(E_PPOLL))(fds, nfds, timeout, sigmask);
}

int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout,
                const sigset_t *sigmask, size_t fdslen) {
    int err = poll_call(C_PPOLL, fds, nfds);
    if (err != 0)
        return fail(err);
    return ((ppoll_chk_fn)real(E_PPOLL_CHK))(fds, nfds, timeout, sigmask, fdslen);
}

#pragma GCC diagnostic pop

typedef int (*inotify_init1_fn)(int);
typedef int (*inotify_add_watch_fn)(int, const char *, uint32_t);

int inotify_init1(int flags) {
    int err = no_key_call(C_INOTIFY_INIT1);
    if (err != 0)
        return fail(err);
    return ((inotify_init1_fn)real(E_INOTIFY_INIT1))(flags);
}

int inotify_add_watch(int fd, const char *path, uint32_t mask) {
    int err = path_call(C_INOTIFY_ADD_WATCH, fd, path);
    if (err != 0)
        return fail(err);
    return ((inotify_add_watch_fn)real(E_INOTIFY_ADD_WATCH))(fd, path, mask);
}

typedef int (*pidfd_open_fn)(pid_t, unsigned int);

int pidfd_open(pid_t pid, unsigned int flags) {
    int err = no_key_call(C_PIDFD_OPEN);
    if (err != 0)
        return fail(err);
    return ((pidfd_open_fn)real(E_PIDFD_OPEN))(pid, flags);
}

typedef int (*nanosleep_fn)(const struct timespec *, struct timespec *);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec *, struct timespec *);

int nanosleep(const struct timespec *req, struct timespec *rem) {
    int err = no_key_call(C_NANOSLEEP);
    if (err != 0)
        return fail(err);
    return ((nanosleep_fn)real(E_NANOSLEEP))(req, rem);
}

/* clock_nanosleep reports failure through its result, not through errno. */
int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
    int err = no_key_call(C_NANOSLEEP);
    if (err != 0)
        return err;
    return ((clock_nanosleep_fn)real(E_CLOCK_NANOSLEEP))(clock, flags, req, rem);
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

int clock_gettime(clockid_t clock, struct timespec *tp) {
    int err = no_key_call(C_CLOCK_GETTIME);
    if (err != 0)
        return fail(err);
    return ((clock_gettime_fn)real(E_CLOCK_GETTIME))(clock, tp);
}

typedef int (*kill_fn)(pid_t, int);

int kill(pid_t pid, int sig) {
    int err = no_key_call(C_KILL);
    if (err != 0)
        return fail(err);
    return ((kill_fn)real(E_KILL))(pid, sig);
}
