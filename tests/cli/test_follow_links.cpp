// Following a name that is a symbolic link, as a container runtime lays its logs out: the name
// lives in one directory and leads to a file in another, where the rotation happens. With
// notifications every rotation is caught as it happens, gap or no gap before the new file, and so
// is the link pointed at another file; by polling, the count of unchanged polls finds them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

using namespace vt;

namespace {

// Long enough that nothing in a test can be an ordinary poll.
const std::string long_interval = "1000";

const std::string name = "containers/X.log";
const std::string replaced = "vorn: 'containers/X.log' has been replaced;  following end of "
                             "new file\n";

struct Link_case {
    const char *what;
    bool notifications;
    // How each rotation is made: the log renamed away and a new one created after a gap, or
    // the link itself pointed at a new pod's log.
    bool relink;
    std::chrono::milliseconds gap;
};

// Puts a complete file at path (under dir) in one step, making its directory first.
void place(const Temp_dir &dir, const std::string &path, const std::string &data) {
    const std::string directory = dir / path.substr(0, path.rfind('/'));
    ASSERT_TRUE(mkdir(directory.c_str(), 0755) == 0 || errno == EEXIST) << std::strerror(errno);
    const std::string tmp = dir.write(path + ".new", data);
    ASSERT_EQ(rename(tmp.c_str(), (dir / path).c_str()), 0) << std::strerror(errno);
}

// Makes containers/X.log -> ../pods/<pod>/0.log, replacing the link in one step.
void point_link(const Temp_dir &dir, const std::string &pod) {
    const std::string staged = dir / "containers/.X.log";
    ASSERT_EQ(symlink(("../pods/" + pod + "/0.log").c_str(), staged.c_str()), 0)
        << std::strerror(errno);
    ASSERT_EQ(rename(staged.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
}

TEST(FollowLinks, RotationWhereTheLinkLeadsLosesNothing) {
    const Link_case cases[] = {
        {"rename and create, no gap", true, false, 0ms},
        {"rename and create, 5 ms apart", true, false, 5ms},
        {"the link replaced", true, true, 0ms},
        {"rename and create, polling", false, false, 5ms},
        {"the link replaced, polling", false, true, 0ms},
    };
    for (const Link_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        ASSERT_EQ(mkdir((dir / "pods").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "containers").c_str(), 0755), 0);
        place(dir, "pods/p0/0.log", "line 0\n");
        point_link(dir, "p0");
        std::vector<std::string> args = {"-F", "-s", c.notifications ? long_interval : "0.01",
                                         name};
        if (!c.notifications)
            args.insert(args.begin(), "---disable-inotify");
        vt::Process p(following(dir, args));
        std::string out = "line 0\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        std::string err;
        for (int r = 1; r <= 10; r++) {
            const std::string pod = c.relink ? "p" + std::to_string(r) : "p0";
            const std::string previous = c.relink ? "p" + std::to_string(r - 1) : "p0";
            // The last line of the old file comes just before the rotation.
            const std::string last = "line " + std::to_string(r) + " last\n";
            dir.append("pods/" + previous + "/0.log", last);
            out += last;
            const std::string first = "line " + std::to_string(r) + " first\n";
            if (c.relink) {
                place(dir, "pods/" + pod + "/0.log", first);
                point_link(dir, pod);
            } else {
                const std::string log = dir / "pods/p0/0.log";
                ASSERT_EQ(rename(log.c_str(), (log + "." + std::to_string(r)).c_str()), 0);
                if (c.gap > 0ms)
                    p.drain_for(c.gap);
                place(dir, "pods/p0/0.log", first);
            }
            out += first;
            err += replaced;
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        }
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        expect_stops_with(p, out, err);
    }
}

} // namespace
