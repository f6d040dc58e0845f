/*
 * Sets the benchmark library up for repeated, interleaved turns, and reports each "_Ours"
 * benchmark's real time per iteration against its peers after the console table. ReportRuns stores
 * one time per function name, later runs overwriting earlier ones, and Finalize pairs the stored
 * names.
 */
#include "support/RatioReporter.h"

#include <cstdio>
#include <string>
#include <vector>

void InitializeInTurns(int argc, char** argv, int turns, const char* minTime)
{
    // Static, because the argv handed to Initialize points into these strings.
    static std::string turnsFlag = "--benchmark_repetitions=" + std::to_string(turns);
    static std::string minTimeFlag = std::string("--benchmark_min_time=") + minTime;
    std::vector<char*> args{argv[0], turnsFlag.data(),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true"), minTimeFlag.data()};
    // The user's options follow the defaults, so the later ones win.
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Single runs and the median aggregate are kept; since the aggregates come after the
        // repetitions, the median overwrites them.
        if (run.iterations > 0 && !run.error_occurred && (run.run_type == Run::RT_Iteration || median))
            m_seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::printf("\nours / peer (real time per iteration; below 1 means ours is faster)\n");
    for (const auto& [name, seconds] : m_seconds) {
        const auto cut = name.find("_Ours");
        if (cut == std::string::npos) continue;
        const std::string stem = name.substr(0, cut);
        for (const auto& [peerName, peerSeconds] : m_seconds) {
            // Without a common peer, a peer shares the stem with a different suffix, such as
            // CountNew_Floor for CountNew_Ours; 2 ms against 4 ms prints 0.50.
            const bool peer = m_commonPeer.empty() ? peerName.starts_with(stem + "_") && peerName != name
                                                   : peerName == m_commonPeer;
            if (peer)
                std::printf("%-20s %8.2f  (%.3g ms vs %s %.3g ms)\n", stem.c_str(), seconds / peerSeconds,
                            seconds * 1e3, peerName.c_str(), peerSeconds * 1e3);
        }
    }
}
