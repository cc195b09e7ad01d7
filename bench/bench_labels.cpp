// The cost of labels with the followed files named as operands: a writer that never pauses,
// followed with -H and without (bench/label_cost.hpp says what is measured; bench_globs writer
// measures the same with the files found by a pattern).
//
//     build/bench/bench_labels [--rounds N] [--old OLD_VORN] [VORN]
//
// With --old, every round also runs OLD_VORN with -H and without, and the -H runs of the two are
// compared, so that a change is measured before and after in one run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/label_cost.hpp"

int main(int argc, char **argv) {
    int rounds = 11;
    std::string old;
    std::string vorn = "./build/vorn";
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--old" && i + 1 < argc) {
            old = argv[++i];
        } else if (a == "-h" || a == "--help" || a[0] == '-') {
            std::printf("usage: bench_labels [--rounds N] [--old OLD_VORN] [VORN] (default: "
                        "./build/vorn, relative to the current directory)\n");
            return a[0] == '-' && a != "-h" && a != "--help" ? 2 : 0;
        } else {
            vorn = a;
        }
    }
    label_cost::run_rounds(vorn, old, rounds, label_cost::Naming::operands);
    return 0;
}
