// Runs every benchmark as Google Benchmark does, then sums them up in one
// table: each decoder's MB/s of output and memory, its rate against
// libdeflate's inflate of the same mix, and what the CRC-32 check costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// One decoder's figures as read from its run; a peak_MB or added_KB counter that the run did not
// report is stored as -1.
struct Figures {
    double megabytes_per_second = 0;
    double peak_megabytes = 0;
    double added_kilobytes = 0;
};

class SummingReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual console rows first, then keeps counters from error-free iteration runs
    // only, so aggregate rows such as means are skipped. A name reported twice is listed twice in
    // order, and both rows print the figures stored last.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            // -1 stands for a counter the run did not set; each check below treats a negative
            // value as absent.
            auto counter = [&](const char* key) {
                auto found = run.counters.find(key);
                return found == run.counters.end() ? -1.0 : static_cast<double>(found->second);
            };
            if (counter("MB/s") >= 0) {
                order.push_back(name);
                figures[name] = {counter("MB/s"), counter("peak_MB"), counter("added_KB")};
            }
            if (counter("crc_share") >= 0) crc_share = counter("crc_share");
            // rfind at position 0 is a prefix test, so the name still matches when arguments or
            // suffixes follow it.
            if (name.rfind("BM_InflateRatioToLibdeflate", 0) == 0) libdeflate_ratio = counter("ratio");
        }
    }

    void print_summary() const {
        // The ratio column appears only when the baseline ran with a positive rate: 900 MB/s
        // against a baseline of 600 MB/s prints 1.50.
        auto baseline = figures.find("BM_InflateLibdeflate");
        std::printf("\n%-32s %10s %10s %10s %14s\n", "decoder", "MB/s", "peak MB", "added KB", "x libdeflate");
        for (const std::string& name : order) {
            const Figures& f = figures.at(name);
            std::printf("%-32s %10.1f %10.1f %10.1f", name.c_str(), f.megabytes_per_second, f.peak_megabytes,
                        f.added_kilobytes);
            if (baseline != figures.end() && baseline->second.megabytes_per_second > 0)
                std::printf(" %14.2f", f.megabytes_per_second / baseline->second.megabytes_per_second);
            std::printf("\n");
        }
        if (libdeflate_ratio >= 0)
            std::printf("inflate against libdeflate, timed in turn: %.2f\n", libdeflate_ratio);
        // crc_share is a fraction, so 0.034 prints as 3.4%.
        if (crc_share >= 0) std::printf("CRC-32 check's share of inflate's time: %.1f%%\n", 100 * crc_share);
    }

private:
    std::vector<std::string> order;
    std::map<std::string, Figures> figures;
    // -1 means no run reported the value, and print_summary then leaves its line out.
    double crc_share = -1;
    double libdeflate_ratio = -1;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummingReporter reporter;
    // The reporter collects every run here, so print_summary has to come after this call.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
