// Generation of the test locales into the build's locale directory. Any number of test
// processes may ask at once: one of them generates under an exclusive lock, into a private
// directory that is renamed into place only after the locale has been seen to work, so that no
// caller ever finds a half-made locale; the others then reuse it.
#include "tests/support/locales.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/reap.hpp"

namespace vt {

namespace {

struct Locale_def {
    const char *name;
    const char *input;
    const char *charmap;
};

constexpr Locale_def needed_locales[] = {
    {"en_US.UTF-8", "en_US", "UTF-8"},     {"de_DE.UTF-8", "de_DE", "UTF-8"},
    {"fr_FR.UTF-8", "fr_FR", "UTF-8"},     {"es_ES.UTF-8", "es_ES", "UTF-8"},
    {"zh_CN.GB18030", "zh_CN", "GB18030"},
};

// GB18030 takes localedef about ten seconds on an idle machine.
constexpr std::chrono::seconds localedef_deadline{100};
constexpr std::chrono::seconds check_deadline{20};

std::string failure_reason;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for the child until the deadline; -1 when it had to be killed, else its wait status.
int reap(pid_t pid, std::chrono::steady_clock::duration deadline) {
    int status = 0;
    return reap_or_kill(pid, std::chrono::steady_clock::now() + deadline, status) ? status : -1;
}

std::string describe_status(int status) {
    if (status == -1)
        return "did not finish in time";
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// localedef's own messages go to log; its status is returned as text.
std::string run_localedef(const Locale_def &def, const std::string &out, const std::string &log) {
    const pid_t pid = fork();
    if (pid < 0)
        return std::string("fork failed: ") + std::strerror(errno);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, STDIN_FILENO);
        execlp("localedef", "localedef", "-i", def.input, "-f", def.charmap, out.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    return "localedef " + describe_status(reap(pid, localedef_deadline));
}

// setlocale is tried in a child, so that this process's locale and environment stay as they
// are. The codeset is compared as well: a locale that loads with the wrong character set would
// make the tests that use it meaningless.
bool locale_works(const std::string &locpath, const Locale_def &def) {
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setenv("LOCPATH", locpath.c_str(), 1);
        if (std::setlocale(LC_ALL, def.name) == nullptr)
            _exit(2);
        _exit(std::strcmp(nl_langinfo(CODESET), def.charmap) == 0 ? 0 : 3);
    }
    const int status = reap(pid, check_deadline);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string log_excerpt(const std::string &log) {
    std::string text;
    const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        close(fd);
    }
    constexpr std::size_t keep = 2000;
    if (text.size() > keep)
        text = "..." + text.substr(text.size() - keep);
    return text;
}

// Makes dir/def.name, or returns why it could not.
std::string generate(const std::string &dir, const Locale_def &def) {
    std::string scratch = dir + "/.gen-XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr)
        return "cannot create " + scratch + ": " + std::strerror(errno);

    const std::string out = scratch + "/" + def.name;
    const std::string log = scratch + "/localedef.log";
    const std::string outcome = run_localedef(def, out, log);
    std::string why;
    if (!exists(out + "/LC_CTYPE") || !locale_works(scratch, def)) {
        why = std::string("cannot make locale ") + def.name + " (" + outcome + ")";
        const std::string messages = log_excerpt(log);
        if (!messages.empty())
            why += ":\n" + messages;
    } else {
        std::error_code ec;
        std::filesystem::remove_all(dir + "/" + def.name, ec);
        if (rename(out.c_str(), (dir + "/" + def.name).c_str()) != 0)
            why = "cannot rename " + out + ": " + std::strerror(errno);
    }

    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return why;
}

std::string make_locales() {
    const std::string dir = VORN_TEST_LOCALE_DIR;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        failure_reason = "cannot create " + dir + ": " + std::strerror(errno);
        return "";
    }

    const std::string lock_path = dir + "/.lock";
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0) {
        failure_reason = "cannot open " + lock_path + ": " + std::strerror(errno);
        return "";
    }
    while (flock(lock_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure_reason = "cannot lock " + lock_path + ": " + std::strerror(errno);
            close(lock_fd);
            return "";
        }
    }

    std::string why;
    for (const Locale_def &def : needed_locales) {
        // A locale only ever appears here complete, by rename after it was seen to work.
        if (exists(dir + "/" + def.name + "/LC_CTYPE"))
            continue;
        why = generate(dir, def);
        if (!why.empty())
            break;
    }
    close(lock_fd);

    if (!why.empty()) {
        failure_reason = why;
        return "";
    }
    return dir;
}

} // namespace

const std::string &test_locpath() {
    static const std::string locpath = make_locales();
    return locpath;
}

std::string locale_failure_reason() {
    return failure_reason;
}

} // namespace vt
