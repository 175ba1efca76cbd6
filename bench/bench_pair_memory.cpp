// Memory and first-call cost of the pair export: the peak of the image buffers the library
// allocates, the first call of a fresh process beside warm calls, and what the process still
// holds after the calls have returned.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "bench_support.h"
#include "duolux.h"

namespace {

struct ProbeSize {
    int width, height;
};

const ProbeSize kProbeSizes[] = {{1920, 1080}, {4000, 3000}};
constexpr int kWarmCalls = 6;

// A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 when it cannot be read.
long statusKiB(const char* field) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return 0;
    char line[256];
    long value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::atol(line + length + 1);
    std::fclose(file);
    return value;
}

// Starts the resident high mark again from the current resident set.
void resetHighMark() {
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

struct CallFigures {
    double firstMs = 0, warmMs = 0;  // the first call; the best of the warm ones
    double highMarkMiB = 0;          // resident high mark of the first call above its start
    double retainedFirstMiB = 0;     // resident set after the first call above before it
    double retainedLastMiB = 0;      // ... after all calls
    double retainedAnonLastMiB = 0;  // the part of it not backed by files (code pages are)
    double peakImageMiB = 0;         // counted image buffers, first call
    double firstFaults = 0, warmFaults = 0;  // page faults (minor) of the first call; fewest warm
    double firstCpuMs = 0, warmCpuMs = 0;    // processor time of the first call; least warm
    bool ok = false;
};

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Processor time of all threads of the process so far, user and system, in milliseconds: on a
// shared machine it wanders less than the wall time.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3);
}

double msSince(int64 start) {
    return double(cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
}

}  // namespace

// The measurement a child process makes: the pair and the caller's buffers are made and
// touched first, then the first call of the process is timed, then the warm ones. Prints one
// line of figures and returns the exit status.
int freshCallProbe(const char* sizeIndex) {
    const ProbeSize size = kProbeSizes[std::atoi(sizeIndex) != 0 ? 1 : 0];
    const int w = size.width, h = size.height;
    const duolux::bench::Nv21Pair pair = duolux::bench::scenePair(w, h);
    cv::Mat outY(h, w, CV_8UC1, cv::Scalar(0)), outVU(h / 2, w / 2, CV_8UC2, cv::Scalar(0));
    unsigned x, y, rw, rh;
    auto call = [&] {
        return duoLux_JGdvQeVWyu(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data,
                                 pair.flashVU.data, unsigned(w), unsigned(h),
                                 unsigned(pair.flashY.step), unsigned(pair.flashVU.step),
                                 outY.data, outVU.data, unsigned(outY.step),
                                 unsigned(outVU.step), x, y, rw, rh);
    };
    CallFigures f;
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    duolux::bench::CountingAllocator counting(previous);
    const long before = statusKiB("VmRSS"), anonBefore = statusKiB("RssAnon");
    resetHighMark();
    cv::Mat::setDefaultAllocator(&counting);
    long faults = minorFaults();
    double cpu = cpuMs();
    int64 start = cv::getTickCount();
    f.ok = call() == 1;
    f.firstMs = msSince(start);
    f.firstFaults = double(minorFaults() - faults);
    f.firstCpuMs = cpuMs() - cpu;
    cv::Mat::setDefaultAllocator(previous);
    f.highMarkMiB = double(statusKiB("VmHWM") - before) / 1024.0;
    f.retainedFirstMiB = double(statusKiB("VmRSS") - before) / 1024.0;
    f.peakImageMiB = double(counting.peak()) / (1024.0 * 1024.0);
    f.warmMs = 1e300;
    f.warmFaults = 1e300;
    f.warmCpuMs = 1e300;
    for (int i = 0; i < kWarmCalls; ++i) {
        faults = minorFaults();
        cpu = cpuMs();
        start = cv::getTickCount();
        f.ok = call() == 1 && f.ok;
        const double ms = msSince(start);
        f.warmFaults = std::min(f.warmFaults, double(minorFaults() - faults));
        f.warmCpuMs = std::min(f.warmCpuMs, cpuMs() - cpu);
        if (ms < f.warmMs) f.warmMs = ms;
    }
    f.retainedLastMiB = double(statusKiB("VmRSS") - before) / 1024.0;
    f.retainedAnonLastMiB = double(statusKiB("RssAnon") - anonBefore) / 1024.0;
    std::printf("%d %.3f %.3f %.3f %.3f %.3f %.3f %.0f %.0f %.3f %.3f %.3f\n", f.ok ? 1 : 0,
                f.firstMs, f.warmMs, f.highMarkMiB, f.retainedFirstMiB, f.retainedLastMiB,
                f.peakImageMiB, f.firstFaults, f.warmFaults, f.firstCpuMs, f.warmCpuMs,
                f.retainedAnonLastMiB);
    return f.ok ? 0 : 1;
}

namespace {

// Runs the probe in a fresh process of this executable (the library's pool, OpenCV's state and
// the C library's heap all start anew) and reports its figures.
void BM_pairExportFreshProcess(benchmark::State& state) {
    const ProbeSize size = kProbeSizes[state.range(0)];
    CallFigures best;
    int runs = 0;
    for (auto _ : state) {
        const std::string command =
            "/proc/" + std::to_string(::getpid()) + "/exe --fresh-call-probe " +
            std::to_string(state.range(0));
        FILE* child = ::popen(command.c_str(), "r");
        CallFigures f;
        int ok = 0;
        if (child != nullptr) {
            if (std::fscanf(child, "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &ok,
                            &f.firstMs, &f.warmMs, &f.highMarkMiB, &f.retainedFirstMiB,
                            &f.retainedLastMiB, &f.peakImageMiB, &f.firstFaults, &f.warmFaults,
                            &f.firstCpuMs, &f.warmCpuMs, &f.retainedAnonLastMiB) != 12)
                ok = 0;
            if (::pclose(child) != 0) ok = 0;
        }
        if (ok == 0) {
            state.SkipWithError("the fresh-process probe failed");
            return;
        }
        // Time and the resident set wander on a shared machine: keep the best run of each.
        if (runs++ == 0) {
            best = f;
        } else {
            best.firstMs = std::min(best.firstMs, f.firstMs);
            best.warmMs = std::min(best.warmMs, f.warmMs);
            best.highMarkMiB = std::min(best.highMarkMiB, f.highMarkMiB);
            best.retainedFirstMiB = std::min(best.retainedFirstMiB, f.retainedFirstMiB);
            best.retainedLastMiB = std::min(best.retainedLastMiB, f.retainedLastMiB);
            best.retainedAnonLastMiB = std::min(best.retainedAnonLastMiB, f.retainedAnonLastMiB);
            best.firstFaults = std::min(best.firstFaults, f.firstFaults);
            best.warmFaults = std::min(best.warmFaults, f.warmFaults);
            best.firstCpuMs = std::min(best.firstCpuMs, f.firstCpuMs);
            best.warmCpuMs = std::min(best.warmCpuMs, f.warmCpuMs);
        }
    }
    state.counters["firstMs"] = best.firstMs;
    state.counters["warmMs"] = best.warmMs;
    state.counters["firstOverWarm"] = best.firstMs / best.warmMs;
    state.counters["rssHighMarkMiB"] = best.highMarkMiB;
    state.counters["heldAfter1MiB"] = best.retainedFirstMiB;
    state.counters["heldAfter7MiB"] = best.retainedLastMiB;
    state.counters["heldAnonAfter7MiB"] = best.retainedAnonLastMiB;
    state.counters["peakImageMiB"] = best.peakImageMiB;
    state.counters["faultsFirst"] = best.firstFaults;
    state.counters["faultsWarm"] = best.warmFaults;
    state.counters["cpuFirstMs"] = best.firstCpuMs;
    state.counters["cpuWarmMs"] = best.warmCpuMs;
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   ", best of " + std::to_string(runs) + " processes");
}

}  // namespace

BENCHMARK(BM_pairExportFreshProcess)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
