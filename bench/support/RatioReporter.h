#pragma once
// The console table of a benchmark run, then each of our benchmarks ("Name_Ours") as a multiple of
// the real time of its peers measured in the same run: those named "Name_<peer>", or one common peer
// for all. Of repeated runs the median counts.
#include <benchmark/benchmark.h>
#include <map>
#include <string>

// benchmark::Initialize for a run whose figures drift (the file system's speed does): ours and the
// peers take turns, `turns` times each and minTime seconds a turn, and their medians are compared.
// Options given on the command line come later and win.
void InitializeInTurns(int argc, char** argv, int turns, const char* minTime);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string commonPeer = {}) : m_commonPeer(std::move(commonPeer)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::string m_commonPeer;
    std::map<std::string, double> m_seconds; // real time per iteration
};
