// The cost of labels with the followed files named as operands (bench/label_cost.hpp says what
// is measured; bench_globs writer measures the same with the files found by a pattern).
#include "bench/label_cost.hpp"

int main(int argc, char **argv) {
    const std::string vorn = follow_bench::vorn_path(argc, argv, "bench_labels");
    label_cost::run_rounds(vorn, label_cost::Naming::operands);
    return 0;
}
