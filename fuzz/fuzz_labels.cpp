// The label writer against a plain model that goes byte by byte: pieces of random sizes from up
// to four files, in any order, must come out with the file's label at the start of every line,
// a line that another file cuts ended with a newline, and nothing else added or lost. Through
// xwrite_stdout, as the program writes, into each kind of output.
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"
#include "lib/quotearg.hpp"
#include "src/vorn/label.hpp"
#include "src/vorn/write.hpp"

namespace {

struct Model {
    std::string out;
    bool at_start = true;
    int turn = 0;      // counts the switches from one file to another
    int line_turn = 0; // the turn in which the line in progress began

    // A line is ended only when another file's data comes, not at the switch itself: a switch
    // after which nothing comes cuts nothing.
    void switch_file() { turn++; }
    void write(const std::string &label, const std::string &piece) {
        for (char c : piece) {
            if (!at_start && line_turn != turn) {
                out += '\n';
                at_start = true;
            }
            if (at_start) {
                out += label + ":";
                line_turn = turn;
            }
            out += c;
            at_start = c == '\n';
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto output = static_cast<fz::Output>(in.ConsumeIntegralInRange<int>(0, 2));
    const std::size_t n_files = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n_files; i++)
        names.push_back(in.ConsumeRandomLengthString(40));

    Run_settings s;
    s.label_lines = true;
    fz::set_run_settings(s);
    reset_labels();

    Model model;
    std::vector<std::string> labels;
    for (const std::string &n : names)
        labels.emplace_back(quote_if_unsafe(n.c_str()));

    fz::Capture capture(output);
    std::size_t current = n_files; // none yet
    while (in.remaining_bytes() > 0) {
        const std::size_t file = in.ConsumeIntegralInRange<std::size_t>(0, n_files - 1);
        // Pieces mostly short, so that lines keep being cut; sometimes long.
        const std::size_t length = in.ConsumeBool()
                                       ? in.ConsumeIntegralInRange<std::size_t>(0, 8)
                                       : in.ConsumeIntegralInRange<std::size_t>(0, 5000);
        const std::string piece = in.ConsumeBytesAsString(length);
        if (file != current) {
            // Where the program writes a header: another file's output comes.
            label_from_here(names[file].c_str());
            model.switch_file();
            current = file;
        }
        xwrite_stdout(piece.data(), piece.size());
        model.write(labels[file], piece);
    }
    capture.finish();

    for (const std::string &l : labels)
        if (l.find('\n') != std::string::npos)
            fz::fail("a label holds a newline: " + fz::visible(l));
    if (capture.out() != model.out)
        fz::fail("labelled output differs from the model:\n  got  " + fz::visible(capture.out()) +
                 "\n  want " + fz::visible(model.out));
    return 0;
}
