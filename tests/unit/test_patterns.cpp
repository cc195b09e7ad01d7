// The patterns that find files later, on real directories: how a pattern is taken apart, what it
// matches now and in which order, the directories it spans, and what a name that appears later
// means for it.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vorn/patterns.hpp"
#include "tests/support/tempdir.hpp"

namespace {

using Names = std::vector<std::string>;

TEST(Patterns, AreTakenApartAtTheFirstWildcard) {
    const struct {
        const char *text;
        bool valid;
        std::string fixed;
        Names wild;
    } rows[] = {
        {"*.log", true, "", {"*.log"}},
        {"app.log", true, "", {"app.log"}},
        {"/var/log/pods/*/*/0.log", true, "/var/log/pods", {"*", "*", "0.log"}},
        {"/x.log", true, "/", {"x.log"}},
        {"logs//a/*.log", true, "logs/a", {"*.log"}},
        {"a\\*b/c*", true, "a*b", {"c*"}},   // a quoted wildcard is part of the name
        {"a[b/c*", true, "a[b", {"c*"}},     // an unclosed bracket stands for itself
        {"a[b]/c", true, "", {"a[b]", "c"}}, // a closed one is a wildcard
        {"a[]]/c", true, "", {"a[]]", "c"}}, // a ']' first is a member
        {"a[!]/c", true, "a[!]", {"c"}},     // ... and so never closes it
        {"", false, "", {}},
        {"logs/", false, "", {}},
        {"/", false, "", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        Glob_pattern p{};
        ASSERT_EQ(parse_pattern(r.text, &p), r.valid);
        if (!r.valid)
            continue;
        EXPECT_EQ(p.fixed_directory, r.fixed);
        EXPECT_EQ(p.wild_components, r.wild);
    }
}

class PatternTree : public ::testing::Test {
  protected:
    // root/pods/a/c1/0.log, root/pods/a/c2/0.log, root/pods/b/c1/0.log, root/pods/.hidden/c1/0.log,
    // root/pods/b/c1/other.txt, root/pods/file (not a directory), root/logs/{x,y,.z}.log
    void SetUp() override {
        for (const char *d : {"pods", "pods/a", "pods/a/c1", "pods/a/c2", "pods/b", "pods/b/c1",
                              "pods/.hidden", "pods/.hidden/c1", "logs"})
            ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        for (const char *f :
             {"pods/a/c1/0.log", "pods/a/c2/0.log", "pods/b/c1/0.log", "pods/.hidden/c1/0.log",
              "pods/b/c1/other.txt", "pods/file", "logs/x.log", "logs/y.log", "logs/.z.log"})
            dir.write(f, "data\n");
    }
    std::string at(const std::string &name) const { return dir / name; }
    Glob_pattern pattern(const std::string &text) {
        texts.push_back(text);
        Glob_pattern p{};
        EXPECT_TRUE(parse_pattern(texts.back().c_str(), &p));
        return p;
    }
    vt::Temp_dir dir;
    std::deque<std::string> texts; // a pattern points into its text, which must stay put
};

TEST_F(PatternTree, ExpandLikeTheShellInItsOrder) {
    const struct {
        std::string pattern;
        Names names;
    } rows[] = {
        {"pods/*/*/0.log", {"pods/a/c1/0.log", "pods/a/c2/0.log", "pods/b/c1/0.log"}},
        {"pods/.*/*/0.log", {"pods/.hidden/c1/0.log"}}, // a leading dot only when written
        {"pods/*/c1/*", {"pods/a/c1/0.log", "pods/b/c1/0.log", "pods/b/c1/other.txt"}},
        {"pods/?/c[2-9]/0.log", {"pods/a/c2/0.log"}},
        {"logs/*.log", {"logs/x.log", "logs/y.log"}},
        {"logs/*.txt", {}},                            // nothing matches: no names, no error
        {"pods/*", {"pods/a", "pods/b", "pods/file"}}, // the last component is any type
        {"logs/x.log", {"logs/x.log"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern);
        const Expansion e = expand_pattern(pattern(at(r.pattern)));
        EXPECT_EQ(e.errnum, 0);
        Names want;
        for (const std::string &n : r.names)
            want.push_back(at(n));
        EXPECT_EQ(e.names, want);
    }
}

TEST_F(PatternTree, AFixedDirectoryThatCannotBeOpenedIsAnError) {
    EXPECT_EQ(expand_pattern(pattern(at("missing/*.log"))).errnum, ENOENT);
    EXPECT_EQ(expand_pattern(pattern(at("pods/file/*.log"))).errnum, ENOTDIR);
    const Expansion e = expand_pattern(pattern(at("missing/*.log")));
    EXPECT_TRUE(e.names.empty());
}

// The names expand_pattern gives, one per line, with the permissions of an ordinary user: as
// root, found by a child that has given its privileges up.
std::string expanded_unprivileged(const Glob_pattern &p) {
    auto joined = [](const Expansion &e) {
        std::string text = std::to_string(e.errnum) + "\n";
        for (const std::string &n : e.names)
            text += n + "\n";
        return text;
    };
    if (geteuid() != 0)
        return joined(expand_pattern(p));
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        (void)close(fds[0]);
        const gid_t none[] = {65534};
        if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const std::string text = joined(expand_pattern(p));
        _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    (void)close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    (void)close(fds[0]);
    int status = 0;
    (void)waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the unprivileged child failed: status " + std::to_string(status);
    return text;
}

TEST_F(PatternTree, AnUnreadableDirectoryBelowTheFixedPartIsPassedOver) {
    ASSERT_EQ(chmod(at("pods/b").c_str(), 0311), 0); // searchable, not readable
    const std::string wild = expanded_unprivileged(pattern(at("pods/*/*/0.log")));
    const std::string named = expanded_unprivileged(pattern(at("pods/*/c1/0.log")));
    ASSERT_EQ(chmod(at("pods/b").c_str(), 0755), 0);
    EXPECT_EQ(wild, "0\n" + at("pods/a/c1/0.log") + "\n" + at("pods/a/c2/0.log") + "\n");
    // A component without wildcards is looked up, which searching allows.
    EXPECT_EQ(named, "0\n" + at("pods/a/c1/0.log") + "\n" + at("pods/b/c1/0.log") + "\n");
}

TEST_F(PatternTree, SpanEveryDirectoryLevelBeforeTheLast) {
    EXPECT_EQ(spanned_directories(pattern(at("pods/*/*/0.log"))),
              (Names{at("pods"), at("pods/a"), at("pods/a/c1"), at("pods/a/c2"), at("pods/b"),
                     at("pods/b/c1")}));
    EXPECT_EQ(spanned_directories(pattern(at("logs/*.log"))), (Names{at("logs")}));
    // A missing fixed directory is still where the pattern must be looked for.
    EXPECT_EQ(spanned_directories(pattern(at("missing/*/x"))), (Names{at("missing")}));
}

TEST_F(PatternTree, NamesThatAppearLaterMatchWholeOrAsADirectoryLevel) {
    const Glob_pattern pods = pattern(at("pods/*/*/0.log"));
    const Glob_pattern relative = pattern("*.log");
    const struct {
        const Glob_pattern *p;
        std::string name;
        Pattern_match want;
    } rows[] = {
        {&pods, at("pods/new"), Pattern_match::directory_level},
        {&pods, at("pods/new/c9"), Pattern_match::directory_level},
        {&pods, at("pods/new/c9/0.log"), Pattern_match::whole},
        {&pods, at("pods/new/c9/1.log"), Pattern_match::none},
        {&pods, at("pods/.new"), Pattern_match::none},
        {&pods, at("pods/new/c9/0.log/deeper"), Pattern_match::none},
        {&pods, at("podsx/new"), Pattern_match::none},
        {&pods, at("pods"), Pattern_match::none},
        {&pods, at("pods/..") + "/x/0.log", Pattern_match::none},
        {&relative, "b.log", Pattern_match::whole},
        {&relative, "b.txt", Pattern_match::none},
        {&relative, ".b.log", Pattern_match::none},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(match_name(*r.p, r.name), r.want);
    }
}

TEST_F(PatternTree, BelowADirectoryLevelThatAppearsOnlyTheRestOfThePatternIsLookedFor) {
    const Glob_pattern pods = pattern(at("pods/*/*/0.log"));
    const Glob_pattern pod = pattern_below(pods, at("pods/a"));
    EXPECT_EQ(pod.fixed_directory, at("pods/a"));
    EXPECT_EQ(pod.wild_components, (Names{"*", "0.log"}));
    EXPECT_EQ(expand_pattern(pod).names, (Names{at("pods/a/c1/0.log"), at("pods/a/c2/0.log")}));
    EXPECT_EQ(spanned_directories(pod), (Names{at("pods/a"), at("pods/a/c1"), at("pods/a/c2")}));
    const Glob_pattern container = pattern_below(pods, at("pods/b/c1"));
    EXPECT_EQ(container.wild_components, Names{"0.log"});
    EXPECT_EQ(expand_pattern(container).names, Names{at("pods/b/c1/0.log")});
}

TEST(PatternNames, AreWrittenAsTheExpansionWritesThem) {
    EXPECT_EQ(entry_name("", "a.log"), "a.log");
    EXPECT_EQ(entry_name("/", "a.log"), "/a.log");
    EXPECT_EQ(entry_name("logs", "a.log"), "logs/a.log");
}

} // namespace
