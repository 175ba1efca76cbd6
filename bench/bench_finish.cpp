// finishDetail (tile equalisation and sharpening) beside cv::createCLAHE with the same 6 x 6
// tile grid and clip factor on the same luma plane, and the sharpening alone beside the
// Laplacian, Gaussian and subtraction in OpenCV. The library's cases take the size and the
// number of pool workers (1 or 4) as their arguments.
#include <cmath>

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "engine/worker_pool.h"
#include "finish/finish_detail.h"

namespace {

const cv::Size kFinishSizes[] = {{4000, 3000}, {1920, 1080}};

void setPixels(benchmark::State& state, const cv::Size& size) {
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

void runFinishDetail(benchmark::State& state, float strength) {
    const cv::Size size = kFinishSizes[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(size.width, size.height);
    cv::Mat dst(src.size(), CV_8UC1);
    duolux::setPipelineWorkers(int(state.range(1)));
    for (auto _ : state) {
        duolux::finishDetail(src, dst, strength);
        benchmark::DoNotOptimize(dst.data);
    }
    duolux::setPipelineWorkers(duolux::kPoolThreads);
    setPixels(state, size);
}

void BM_finishDetail(benchmark::State& state) { runFinishDetail(state, 0.2f); }

// Equalisation only, the part cv::createCLAHE also does.
void BM_finishDetailNoSharpen(benchmark::State& state) { runFinishDetail(state, 0.0f); }

void runCvCLAHE(benchmark::State& state, int threads) {
    const cv::Size size = kFinishSizes[state.range(0)];
    const duolux::bench::OpenCvThreads peerThreads(threads);
    const cv::Mat src = duolux::bench::texturedPlane(size.width, size.height);
    cv::Mat dst(src.size(), CV_8UC1);
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(0.6, cv::Size(6, 6));
    for (auto _ : state) {
        clahe->apply(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, size);
}

// OpenCV's own thread count (all cores).
void BM_cvCLAHE(benchmark::State& state) { runCvCLAHE(state, 0); }

// As many threads as the library's worker pool.
void BM_cvCLAHE4Threads(benchmark::State& state) { runCvCLAHE(state, 4); }

// The sharpening in place (3 x 3 Laplacian, 5-tap Gaussian of it in Q15, subtraction).
void BM_sharpenLuma(benchmark::State& state) {
    const cv::Size size = kFinishSizes[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(size.width, size.height);
    cv::Mat luma = src.clone();
    duolux::setPipelineWorkers(int(state.range(1)));
    for (auto _ : state) {
        duolux::sharpenLuma(luma, 0.2f);
        benchmark::DoNotOptimize(luma.data);
    }
    duolux::setPipelineWorkers(duolux::kPoolThreads);
    setPixels(state, size);
}

// The same steps in OpenCV: cv::Laplacian into 16 bits, cv::sepFilter2D with the Gaussian of
// sigma 0.9 scaled by the square root of the strength, cv::subtract; on 1 thread or 4.
void BM_cvSharpen(benchmark::State& state) {
    const cv::Size size = kFinishSizes[state.range(0)];
    const duolux::bench::OpenCvThreads peerThreads(int(state.range(1)));
    const cv::Mat src = duolux::bench::texturedPlane(size.width, size.height);
    cv::Mat kernel = cv::getGaussianKernel(5, 0.9, CV_32F) * std::sqrt(0.2);
    cv::Mat laplacian, detail, dst;
    for (auto _ : state) {
        cv::Laplacian(src, laplacian, CV_16S, 1);
        cv::sepFilter2D(laplacian, detail, CV_16S, kernel, kernel);
        cv::subtract(src, detail, dst, cv::noArray(), CV_8U);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, size);
}

}  // namespace

BENCHMARK(BM_finishDetail)
    ->ArgsProduct({{0, 1}, {1, duolux::kPoolThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_finishDetailNoSharpen)
    ->ArgsProduct({{0, 1}, {1, duolux::kPoolThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_cvCLAHE)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvCLAHE4Threads)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sharpenLuma)
    ->ArgsProduct({{0, 1}, {1, duolux::kPoolThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_cvSharpen)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
