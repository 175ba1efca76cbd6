// Fusion weight maps beside the OpenCV calls a user would reach for instead, on the same
// 200-column analysis copies.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "api/calling_thread.h"
#include "bench_support.h"
#include "fusion/fusion_weights.h"
#include "fusion/weight_map_box_blur.h"
#include "fusion/weight_map_gradients.h"

namespace {

constexpr int kCols = 200;
constexpr int kRows = 150;

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows);
}

cv::Mat floatPlane(uint64_t seed) {
    cv::Mat plane;
    duolux::bench::texturedPlane(kCols, kRows, 1, seed).convertTo(plane, CV_32F);
    return plane;
}

// The whole stage, beside the gradient part alone done with OpenCV (Sobel of both frames and
// their magnitudes), the closest stock building block. The stage's OpenCV calls run on the
// calling thread, as in the pair call.
void BM_buildFusionWeights(benchmark::State& state) {
    const cv::Mat flash = duolux::bench::texturedPlane(kCols, kRows, 1, 1);
    const cv::Mat ambient = duolux::bench::texturedPlane(kCols, kRows, 1, 2);
    cv::Mat mismatch, region;
    for (auto _ : state) {
        duolux::runWithoutOpenCVThreads(
            [&] { duolux::buildFusionWeights(flash, ambient, mismatch, region); });
        benchmark::DoNotOptimize(mismatch.data);
    }
    setPixels(state);
}
BENCHMARK(BM_buildFusionWeights);

void BM_cvSobelMagnitudePair(benchmark::State& state) {
    const cv::Mat flash = floatPlane(1), ambient = floatPlane(2);
    cv::Mat gx, gy, magnitude;
    for (auto _ : state) {
        for (const cv::Mat* src : {&flash, &ambient}) {
            cv::Sobel(*src, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
            cv::Sobel(*src, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
            cv::magnitude(gx, gy, magnitude);
            benchmark::DoNotOptimize(magnitude.data);
        }
    }
    setPixels(state);
}
BENCHMARK(BM_cvSobelMagnitudePair);

void BM_sobelGradients(benchmark::State& state) {
    const cv::Mat src = floatPlane(3);
    cv::Mat gx, gy, magnitude;
    for (auto _ : state) {
        duolux::sobelGradients(src, gx, gy, magnitude);
        benchmark::DoNotOptimize(magnitude.data);
    }
    setPixels(state);
}
BENCHMARK(BM_sobelGradients);

void BM_cvSobelMagnitude(benchmark::State& state) {
    const cv::Mat src = floatPlane(3);
    cv::Mat gx, gy, magnitude;
    for (auto _ : state) {
        cv::Sobel(src, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
        cv::Sobel(src, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
        cv::magnitude(gx, gy, magnitude);
        benchmark::DoNotOptimize(magnitude.data);
    }
    setPixels(state);
}
BENCHMARK(BM_cvSobelMagnitude);

// The 13 x 13 density mean of the mask refinement.
void BM_boxBlur13(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(kCols, kRows, 1, 4);
    cv::Mat dst;
    for (auto _ : state) {
        duolux::boxBlur(src, dst, cv::Size(13, 13));
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state);
}
BENCHMARK(BM_boxBlur13);

void BM_cvBlur13(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(kCols, kRows, 1, 4);
    cv::Mat dst;
    for (auto _ : state) {
        cv::blur(src, dst, cv::Size(13, 13), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state);
}
BENCHMARK(BM_cvBlur13);

}  // namespace
