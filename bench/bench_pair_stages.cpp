// The pair call stage by stage: warm calls through the export timed whole, alternating with
// calls that carry a report, whose stage times make one table per frame size and number of
// pool threads taking part, printed beside the whole call. A report copies some planes for the tools, so only the calls without one
// are timed whole. The OpenCV pipeline a user would assemble instead is BM_openCvPeerPipeline
// (bench_pair.cpp), on the same sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/pair_call.h"
#include "bench_support.h"
#include "duolux.h"
#include "engine/worker_pool.h"

namespace {

struct PairSize {
    int width, height;
};
const PairSize kSizes[] = {{1920, 1080}, {4000, 3000}};

// The rendered photograph pair scaled to the size; the synthetic scene where the sample
// files are missing.
const duolux::bench::Nv21Pair& pairOfSize(int index) {
    static duolux::bench::Nv21Pair pairs[2];
    duolux::bench::Nv21Pair& pair = pairs[index];
    if (pair.flashY.empty()) {
        pair = duolux::bench::photoPair(kSizes[index].width, kSizes[index].height);
        if (pair.flashY.empty())
            pair = duolux::bench::scenePair(kSizes[index].width, kSizes[index].height);
    }
    return pair;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

const char* routeName(duolux::FusionRoute route) {
    switch (route) {
    case duolux::FusionRoute::Fused: return "fused";
    case duolux::FusionRoute::FlashOnlyDark: return "flash only (dark)";
    case duolux::FusionRoute::RegistrationFailed: return "registration failed";
    case duolux::FusionRoute::NoAlignedArea: return "no aligned area";
    default: return "rejected";
    }
}

void BM_PairStages(benchmark::State& state) {
    const duolux::bench::Nv21Pair& pair = pairOfSize(int(state.range(0)));
    const int w = pair.flashY.cols, h = pair.flashY.rows;
    cv::Mat outY(h, w, CV_8UC1), outVU(h / 2, w / 2, CV_8UC2);
    unsigned x = 0, y = 0, rw = 0, rh = 0;
    auto call = [&](duolux::PairReport* report) {
        if (report == nullptr)
            return duoLux_JGdvQeVWyu(
                pair.ambientY.data, pair.ambientVU.data, pair.flashY.data, pair.flashVU.data,
                unsigned(w), unsigned(h), unsigned(pair.flashY.step), unsigned(pair.flashVU.step),
                outY.data, outVU.data, unsigned(outY.step), unsigned(outVU.step), x, y, rw, rh);
        return duolux::fusePair(
            pair.ambientY.data, pair.ambientVU.data, pair.flashY.data, pair.flashVU.data,
            unsigned(w), unsigned(h), unsigned(pair.flashY.step), unsigned(pair.flashVU.step),
            outY.data, outVU.data, unsigned(outY.step), unsigned(outVU.step), x, y, rw, rh, report);
    };
    const int workers = int(state.range(1));
    duolux::setPipelineWorkers(workers);
    call(nullptr);  // warm: the pool, the allocator's heap, the caches, the shared tables

    std::vector<double> whole;
    std::vector<std::string> order;  // stage names in the order of the first report
    std::map<std::string, std::vector<double>> stages;
    duolux::PairReport report;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call(nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        whole.push_back(seconds * 1e3);

        state.PauseTiming();
        call(&report);
        std::map<std::string, double> sums;  // a stage may be timed in several laps
        for (const duolux::StageTime& t : report.times) {
            if (stages.find(t.name) == stages.end()) order.push_back(t.name);
            sums[t.name] += t.milliseconds;
            stages[t.name];
        }
        for (auto& [name, list] : stages) list.push_back(sums[name]);
        state.ResumeTiming();
    }

    duolux::setPipelineWorkers(duolux::kPoolThreads);

    const double best = *std::min_element(whole.begin(), whole.end());
    const double med = median(whole);
    std::printf("\n%dx%d, %s, %d worker%s, %zu warm calls: stage times in ms, median (best)\n", w,
                h, routeName(report.route), workers, workers == 1 ? "" : "s", whole.size());
    double sum = 0.0;
    for (const std::string& name : order) {
        const std::vector<double>& list = stages[name];
        sum += median(list);
        std::printf("  %-28s %8.2f  (%.2f)\n", name.c_str(), median(list),
                    *std::min_element(list.begin(), list.end()));
    }
    std::printf("  %-28s %8.2f\n", "sum of the stages", sum);
    std::printf("  %-28s %8.2f  (%.2f)\n\n", "whole call, no report", med, best);

    state.counters["bestMs"] = best;
    state.counters["medianMs"] = med;
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " " + routeName(report.route) +
                   ", " + std::to_string(workers) + " workers");
}

}  // namespace

// Frame size, then the pool threads that take part (the library always uses all four).
BENCHMARK(BM_PairStages)
    ->ArgsProduct({{0, 1}, {4, 2, 1}})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
