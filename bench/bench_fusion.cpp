// Laplacian pyramid fusion beside OpenCV's exposure fusion (Mertens) on the same pair, and the
// streamed image pyramids beside cv::buildPyramid of both luma planes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#ifdef DUOLUX_HAVE_PHOTO
#include <opencv2/photo.hpp>
#endif

#include "bench_support.h"
#include "engine/worker_pool.h"
#include "fusion/fuse_laplacian_pyramids.h"
#include "fusion/fuse_tables.h"
#include "fusion/pyramid.h"
#include "pipeline/fuse_frames.h"

namespace {

using duolux::Pyramid;

struct FrameSize {
    int cols, rows;
};

const FrameSize kSizes[] = {{4000, 3000}, {1920, 1080}};

// An NV21 pair: textured luma and chroma, the ambient frame darker and with its own texture.
struct Pair {
    cv::Mat ambY, ambVU, flashY, flashVU;
    int n;
};

Pair makePair(const FrameSize& s) {
    Pair p;
    p.flashY = duolux::bench::texturedPlane(s.cols, s.rows, 1, 11);
    p.flashVU = duolux::bench::texturedPlane(s.cols / 2, s.rows / 2, 2, 12);
    cv::Mat ambient = duolux::bench::texturedPlane(s.cols, s.rows, 1, 13);
    p.ambY = ambient * 0.5 + p.flashY * 0.3;
    p.ambVU = duolux::bench::texturedPlane(s.cols / 2, s.rows / 2, 2, 14);
    p.n = duolux::fusionLevelCount(std::min(s.cols, s.rows));
    return p;
}

struct FusionSetup {
    Pair pair;
    Pyramid ambY, ambVU, flashY, flashVU;
    duolux::WeightPyramid agreement, region;
    cv::Mat outY, outVU;
};

void makeFusionSetup(const FrameSize& s, FusionSetup& f) {
    f.pair = makePair(s);
    const Pair& p = f.pair;
    duolux::buildImagePyramids(p.ambY, p.ambVU, p.flashY, p.flashVU, f.ambY, f.ambVU, f.flashY,
                               f.flashVU, p.n);
    const cv::Size level1 = f.ambY[1].size();
    cv::Mat agreement = duolux::bench::texturedPlane(level1.width, level1.height, 1, 21);
    cv::Mat region = duolux::bench::texturedPlane(level1.width, level1.height, 1, 22);
    duolux::buildWeightPyramid(agreement, f.agreement, p.n - 1);
    duolux::buildWeightPyramid(region, f.region, p.n - 1);
    duolux::fillWeightLevel(f.agreement.back(), 255);
    f.outY.create(p.flashY.size(), CV_8UC1);
    f.outVU.create(p.flashVU.size(), CV_8UC2);
}

void setPixels(benchmark::State& state, const FrameSize& s) {
    state.SetItemsProcessed(state.iterations() * int64_t(s.cols) * s.rows);
    state.SetLabel(std::to_string(s.cols) + "x" + std::to_string(s.rows));
}

void runFuse(FusionSetup& f) {
    duolux::fuseLaplacianPyramids(f.ambY, f.ambVU, f.flashY, f.flashVU, f.agreement, f.region,
                                  f.outY, f.outVU, 1.0f, 1.0f, 1.1f);
}

// Frame size, then the pool threads that take part (1 to compare the scaling).
void BM_fuseLaplacianPyramids(benchmark::State& state) {
    const FrameSize& s = kSizes[state.range(0)];
    FusionSetup f;
    makeFusionSetup(s, f);
    duolux::setPipelineWorkers(int(state.range(1)));
    for (auto _ : state) {
        runFuse(f);
        benchmark::DoNotOptimize(f.outY.data);
    }
    duolux::setPipelineWorkers(duolux::kPoolThreads);
    setPixels(state, s);
}

// One call per iteration, reporting the peak of the Mat buffers the fusion allocates (rings,
// scratch rows, zero planes) plus its two weight tables.
void BM_fuseLaplacianPyramidsPeakMemory(benchmark::State& state) {
    const FrameSize& s = kSizes[state.range(0)];
    FusionSetup f;
    makeFusionSetup(s, f);
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    duolux::bench::CountingAllocator counting(previous);
    cv::Mat::setDefaultAllocator(&counting);
    for (auto _ : state) runFuse(f);
    cv::Mat::setDefaultAllocator(previous);
    const double tables = double(sizeof(uint8_t)) * (duolux::kLumaTableSide * duolux::kLumaTableSide +
                                                     duolux::kChromaTableSide * duolux::kChromaTableSide);
    state.counters["peakExtraMiB"] = (double(counting.peak()) + tables) / (1024.0 * 1024.0);
    const double frame = double(s.cols) * s.rows * 1.5;
    state.counters["peakExtraPerFrame"] = (double(counting.peak()) + tables) / frame;
    setPixels(state, s);
}

#ifdef DUOLUX_HAVE_PHOTO
// The peer: OpenCV's exposure fusion of the same pair, converted to BGR.
void BM_cvMergeMertens(benchmark::State& state) {
    const FrameSize& s = kSizes[state.range(0)];
    const Pair p = makePair(s);
    const std::vector<cv::Mat> images = {duolux::bench::bgrFromNv21(p.ambY, p.ambVU),
                                        duolux::bench::bgrFromNv21(p.flashY, p.flashVU)};
    cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    // OpenCV on as many threads as the library's pool, for a fair comparison on a shared machine.
    const duolux::bench::OpenCvThreads threads(4);
    cv::Mat fused;
    for (auto _ : state) {
        merge->process(images, fused);
        benchmark::DoNotOptimize(fused.data);
    }
    setPixels(state, s);
}
BENCHMARK(BM_cvMergeMertens)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_buildImagePyramids(benchmark::State& state) {
    const FrameSize& s = kSizes[state.range(0)];
    const Pair p = makePair(s);
    Pyramid ambY, ambVU, flashY, flashVU;
    for (auto _ : state) {
        duolux::buildImagePyramids(p.ambY, p.ambVU, p.flashY, p.flashVU, ambY, ambVU, flashY,
                                   flashVU, p.n);
        benchmark::DoNotOptimize(ambY.back().data);
    }
    setPixels(state, s);
}

// The peer covers only the two luma planes (the chroma pyramids come on top of that for ours).
void BM_cvBuildPyramidLuma(benchmark::State& state) {
    const FrameSize& s = kSizes[state.range(0)];
    const Pair p = makePair(s);
    std::vector<cv::Mat> ambY, flashY;
    // OpenCV on as many threads as the library's pool, for a fair comparison on a shared machine.
    const duolux::bench::OpenCvThreads threads(4);
    for (auto _ : state) {
        cv::buildPyramid(p.ambY, ambY, p.n - 1);
        cv::buildPyramid(p.flashY, flashY, p.n - 1);
        benchmark::DoNotOptimize(ambY.back().data);
    }
    setPixels(state, s);
}

}  // namespace

BENCHMARK(BM_fuseLaplacianPyramids)
    ->ArgsProduct({{0, 1}, {4, 2, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_fuseLaplacianPyramidsPeakMemory)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_buildImagePyramids)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvBuildPyramidLuma)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
