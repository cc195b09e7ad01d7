// Temporary directories for the tests: created fresh for each test, removed with their whole
// contents afterwards, also when a test has made parts of them unreadable or read-only. All of
// them lie in one directory per test process, which that process removes at exit: a death-test
// child ends without running destructors, and its directories go with the parent's.
#include "tests/support/tempdir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/io.hpp"

namespace vt {

namespace {

// Removes everything below the directory open as dir_fd. Directories are given back their
// permissions before they are entered, because a test may have taken them away. Failures are
// reported as test failures unless quiet (at exit, when no test is running any more).
void remove_contents(int dir_fd, const std::string &where, bool quiet = false) {
    int list_fd = dup(dir_fd);
    if (list_fd < 0) {
        if (!quiet)
            ADD_FAILURE() << "dup for " << where << ": " << errno_text();
        return;
    }
    DIR *dir = fdopendir(list_fd);
    if (dir == nullptr) {
        if (!quiet)
            ADD_FAILURE() << "fdopendir " << where << ": " << errno_text();
        close(list_fd);
        return;
    }
    while (dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A directory the test made unreadable; if this fails, opening it below says so.
            (void)!fchmodat(dir_fd, name, 0700, 0);
            int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                remove_contents(sub, where + "/" + name, quiet);
                close(sub);
            }
            if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && !quiet)
                ADD_FAILURE() << "rmdir " << where << "/" << name << ": " << errno_text();
        } else if (unlinkat(dir_fd, name, 0) != 0 && !quiet) {
            ADD_FAILURE() << "unlink " << where << "/" << name << ": " << errno_text();
        }
    }
    closedir(dir);
}

void write_with_flags(const std::string &path, std::string_view contents, int flags, int mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << errno_text();
        return;
    }
    if (!write_all(fd, contents))
        ADD_FAILURE() << "write " << path << ": " << errno_text();
    // The umask must not decide the mode a test asked for.
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0)
        ADD_FAILURE() << "fchmod " << path << ": " << errno_text();
    if (close(fd) != 0)
        ADD_FAILURE() << "close " << path << ": " << errno_text();
}

// Inherited by the processes a test starts, so that they put their directories in the same place.
constexpr char root_variable[] = "VORN_TEST_TEMP_ROOT";

// Never destroyed, so that the exit handler below still finds it.
const std::string *owned_root = nullptr;
pid_t owner = 0;

void remove_root() {
    // A forked child that ends with exit runs this handler too; the directory is not its own.
    if (getpid() != owner)
        return;
    int fd = open(owned_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    remove_contents(fd, *owned_root, true);
    close(fd);
    rmdir(owned_root->c_str());
}

const std::string &temp_root() {
    static const std::string root = [] {
        if (const char *inherited = std::getenv(root_variable); inherited && *inherited)
            return std::string(inherited);
        const char *base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        std::string templ = std::string(base) + "/vorn-tests-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << templ << ": " << errno_text();
            return std::string(base);
        }
        // Unprivileged children must be able to reach the directories inside.
        chmod(templ.c_str(), 0755);
        setenv(root_variable, templ.c_str(), 1);
        owned_root = new std::string(templ);
        owner = getpid();
        std::atexit(remove_root);
        return templ;
    }();
    return root;
}

} // namespace

Temp_dir::Temp_dir() {
    std::string templ = temp_root() + "/vorn-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << templ << ": " << errno_text();
        return;
    }
    path_ = templ;
    if (chmod(path_.c_str(), 0777) != 0)
        ADD_FAILURE() << "chmod " << path_ << ": " << errno_text();
}

Temp_dir::~Temp_dir() {
    if (path_.empty())
        return;
    chmod(path_.c_str(), 0700);
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path_ << ": " << errno_text();
        return;
    }
    remove_contents(fd, path_);
    close(fd);
    if (rmdir(path_.c_str()) != 0)
        ADD_FAILURE() << "rmdir " << path_ << ": " << errno_text();
}

std::string Temp_dir::operator/(std::string_view name) const {
    std::string p = path_;
    p += '/';
    p += name;
    return p;
}

std::string Temp_dir::write(std::string_view name, std::string_view contents, int mode) const {
    std::string p = *this / name;
    write_file(p, contents, mode);
    return p;
}

void Temp_dir::append(std::string_view name, std::string_view contents) const {
    append_file(*this / name, contents);
}

std::string Temp_dir::read(std::string_view name) const {
    return read_file(*this / name);
}

std::string read_file(const std::string &path) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << errno_text();
        return data;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ADD_FAILURE() << "read " << path << ": " << errno_text();
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
}

void write_file(const std::string &path, std::string_view contents, int mode) {
    write_with_flags(path, contents, O_TRUNC, mode);
}

void append_file(const std::string &path, std::string_view contents) {
    write_with_flags(path, contents, O_APPEND, -1);
}

} // namespace vt
