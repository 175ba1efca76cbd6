// pixResizeImage beside cv::resize with INTER_AREA on the same 8-bit planes.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "duolux.h"

namespace {

struct ResizeCase {
    int srcCols, srcRows, dstCols, dstRows;
};

const ResizeCase kResizeCases[] = {{3264, 2448, 200, 150}, {4000, 3000, 1000, 750}};

void setPixels(benchmark::State& state, const ResizeCase& c) {
    state.SetItemsProcessed(state.iterations() * int64_t(c.srcCols) * c.srcRows);
    state.SetLabel(std::to_string(c.srcCols) + "x" + std::to_string(c.srcRows) + "->" +
                   std::to_string(c.dstCols) + "x" + std::to_string(c.dstRows));
}

void BM_pixResizeImage(benchmark::State& state) {
    const ResizeCase& c = kResizeCases[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(c.srcCols, c.srcRows);
    cv::Mat dst(c.dstRows, c.dstCols, CV_8UC1);
    for (auto _ : state) {
        pixResizeImage(src.data, c.srcCols, c.srcRows, unsigned(src.step), pixElementU8, 1,
                       dst.data, c.dstCols, c.dstRows, unsigned(dst.step), pixInterpolationArea);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, c);
}

void BM_cvResizeArea(benchmark::State& state) {
    const ResizeCase& c = kResizeCases[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(c.srcCols, c.srcRows);
    cv::Mat dst(c.dstRows, c.dstCols, CV_8UC1);
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, c);
}

}  // namespace

BENCHMARK(BM_pixResizeImage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvResizeArea)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
