// The pyramid-down row kernels on one thread over a 12 MP luma plane and its VU plane, beside
// cv::pyrDown of the same planes on one thread (the default border of both is the mirror
// without the edge repeated).
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "engine/borders.h"
#include "fusion/pyramid_kernels.h"

namespace {

constexpr int kCols = 4000;
constexpr int kRows = 3000;

// range(0): 1 for the luma plane, 2 for the VU plane (half the size, two channels).
cv::Mat planeOf(int channels) {
    return channels == 1 ? duolux::bench::texturedPlane(kCols, kRows, 1, 5)
                         : duolux::bench::texturedPlane(kCols / 2, kRows / 2, 2, 6);
}

void setPixels(benchmark::State& state, const cv::Mat& src) {
    state.SetItemsProcessed(state.iterations() * int64_t(src.cols) * src.rows);
    state.SetLabel(std::string(src.channels() == 1 ? "luma " : "VU ") +
                   std::to_string(src.cols) + "x" + std::to_string(src.rows) + " one thread");
}

void BM_pyrDownRows(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const cv::Mat src = planeOf(channels);
    cv::Mat dst((src.rows + 1) / 2, (src.cols + 1) / 2, src.type());
    std::vector<uint16_t> sums(size_t(src.cols) * channels);
    for (auto _ : state) {
        for (int y = 0; y < dst.rows; ++y) {
            const uint8_t* rows[5];
            for (int k = 0; k < 5; ++k)
                rows[k] = src.ptr(duolux::mirrorIndex(2 * y + k - 2, src.rows));
            if (channels == 1)
                duolux::pyrDownRow(rows, src.cols, sums.data(), dst.ptr(y));
            else
                duolux::pyrDownRowVU(rows, src.cols, sums.data(), dst.ptr(y));
        }
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, src);
}

void BM_cvPyrDownOneThread(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat src = planeOf(channels);
    cv::Mat dst((src.rows + 1) / 2, (src.cols + 1) / 2, src.type());
    for (auto _ : state) {
        cv::pyrDown(src, dst, dst.size());
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, src);
}

}  // namespace

BENCHMARK(BM_pyrDownRows)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvPyrDownOneThread)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
