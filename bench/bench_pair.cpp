// The pair export on textured synthetic NV21 pairs at the two common capture sizes.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "duolux.h"

namespace {

struct PairSize {
    int width, height;
};

const PairSize kPairSizes[] = {{1920, 1080}, {4000, 3000}};

void BM_pairExport(benchmark::State& state) {
    const PairSize size = kPairSizes[state.range(0)];
    const int w = size.width, h = size.height;
    // The flash frame is the scene; the ambient frame is darker and shifted by a few pixels.
    const cv::Mat flashY = duolux::bench::texturedPlane(w, h, 1, 11);
    const cv::Mat flashVU = duolux::bench::texturedPlane(w / 2, h / 2, 2, 12);
    cv::Mat ambientY, ambientVU;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3.5, 0, 1, -2.25);
    cv::warpAffine(flashY * 0.5, ambientY, shift, flashY.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::warpAffine(flashVU, ambientVU, shift * 0.5, flashVU.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    cv::Mat outY(h, w, CV_8UC1), outVU(h / 2, w / 2, CV_8UC2);
    unsigned x, y, rw, rh;
    for (auto _ : state) {
        duoLux_JGdvQeVWyu(ambientY.data, ambientVU.data, flashY.data, flashVU.data, unsigned(w),
                          unsigned(h), unsigned(w), unsigned(ambientVU.step), outY.data,
                          outVU.data, unsigned(w), unsigned(outVU.step), x, y, rw, rh);
        benchmark::DoNotOptimize(outY.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

BENCHMARK(BM_pairExport)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
