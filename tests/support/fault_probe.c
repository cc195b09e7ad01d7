/* A program for the self-tests of the fault-injection library: it makes one call of each
 * family that the library knows beyond those vorn makes today, and prints one line per call:
 * its name, the descriptor a rule's fd= selects it by (-1: none) and the outcome, "ok" or the
 * name of the error number. Set-up work goes through raw system calls and the standard I/O
 * streams, which the library does not see, so that every intercepted call is one of the
 * calls reported. Run in a directory it may write to. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void report(const char *name, int fd, long result) {
    if (result < 0)
        printf("%s %d %s\n", name, fd, strerrorname_np(errno));
    else
        printf("%s %d ok\n", name, fd);
}

/* Descriptors opened without the library seeing an open. */
static int raw_open(const char *path, int flags) {
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0600);
}

int main(void) {
    FILE *f = fopen("in", "w");
    if (f == NULL || fputs("data\n", f) == EOF || fclose(f) != 0) {
        perror("in");
        return 2;
    }
    const int null_fd = raw_open("/dev/null", O_RDWR);
    const int in = raw_open("in", O_RDONLY);
    const int out = raw_open("out", O_WRONLY | O_CREAT | O_TRUNC);
    int p[2];
    if (null_fd < 0 || in < 0 || out < 0 || pipe(p) != 0 || syscall(SYS_write, p[1], "y", 1) != 1) {
        perror("set-up");
        return 2;
    }

    report("write", null_fd, write(null_fd, "x", 1));
    struct statfs sfs;
    report("fstatfs", null_fd, fstatfs(null_fd, &sfs));
    struct pollfd pfd = {null_fd, POLLOUT, 0};
    report("poll", null_fd, poll(&pfd, 1, 0));
    const struct timespec zero = {0, 0};
    report("ppoll", null_fd, ppoll(&pfd, 1, &zero, NULL));
    report("copy_file_range", in, copy_file_range(in, NULL, out, NULL, 5, 0));
    off_t offset = 0;
    report("sendfile", in, sendfile(out, in, &offset, 5));
    report("splice", p[0], splice(p[0], NULL, null_fd, NULL, 1, 0));
    report("pidfd_open", -1, pidfd_open(getpid(), 0));
    const int inotify_fd = inotify_init1(IN_CLOEXEC);
    report("inotify_init1", -1, inotify_fd);
    report("inotify_add_watch", inotify_fd, inotify_add_watch(inotify_fd, "in", IN_MODIFY));
    return 0;
}
