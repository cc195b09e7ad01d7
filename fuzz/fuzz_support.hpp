// What the fuzz targets share: calls whose exit is caught instead of ending the process, capture
// of standard output (at the descriptor) and standard error (at the stream) around one call, the
// one place where a target writes the run settings, and the report of a finding.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "src/vorn/vorn.hpp"

namespace fz {

// Every target is linked with -Wl,--wrap=exit: while a call made through exit_status_of runs,
// exit(status) jumps back to it instead of ending the process, without running the exit
// handlers (the targets register none). Code that exits must hold no object whose destructor
// matters on that path; the option parsers and the reporting routines hold none.
struct Exit_trap {
    std::jmp_buf env;
    int status = 0;
    bool armed = false;
};
Exit_trap &exit_trap();

// Runs f: the exit status when f (or anything it calls) called exit, nothing when it returned.
template <typename F> std::optional<int> exit_status_of(F &&f) {
    Exit_trap &t = exit_trap();
    if (setjmp(t.env) != 0) {
        t.armed = false;
        return t.status;
    }
    t.armed = true;
    f();
    t.armed = false;
    return std::nullopt;
}

// What descriptor 1 is while a call is captured: each takes its own way through the copies
// (the kernel's file-to-file copy, sendfile, or reads and writes).
enum class Output {
    file,          // a memory file
    appended_file, // a memory file in append mode, which the kernel's copies refuse
    pipe,          // a pipe that a thread reads
    full_pipe,     // a non-blocking pipe of one page, so that writes keep meeting a full pipe
};

// Standard output and standard error of the code under test for the length of one call.
// Descriptor 1 is the output asked for meanwhile, so that output written around stdio is caught
// too; standard error is swapped at the stream, so that the sanitizers' reports, which are
// written to descriptor 2 directly, still reach the terminal.
class Capture {
  public:
    explicit Capture(Output output = Output::file);
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    ~Capture();
    // Restores both and returns what was written.
    void finish();
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

  private:
    Output output_;
    bool active_ = false;
    int pipe_read_ = -1;
    std::thread reader_;
    std::string piped_;
    std::string out_;
    std::string err_;
    std::FILE *saved_stderr_ = nullptr;
    std::FILE *err_stream_ = nullptr;
    char *err_buffer_ = nullptr;
    std::size_t err_size_ = 0;
};

// The only write of the run settings in the targets.
void set_run_settings(const Run_settings &s);

// Program name "vorn", SIGPIPE ignored (the stream paths write into pipes whose reader may
// be gone), the C locale, and standard output's stream made to wait as the program's is. The
// support library's LLVMFuzzerInitialize calls it for every target.
void init();

// The bytes of s with everything but printable ASCII as \xNN, for reports.
std::string visible(std::string_view s);

// Reports a finding on descriptor 2 and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string &what);

} // namespace fz
