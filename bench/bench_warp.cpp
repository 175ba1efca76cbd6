// warpPlanes beside cv::warpPerspective (luma bilinear, V/U nearest) on the same NV21 planes,
// and the row kernels alone on one thread beside cv::warpPerspective on one thread.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "registration/valid_rect.h"
#include "registration/warp.h"
#include "registration/warp_rows.h"

namespace {

// Indexed by range(0) with no bounds check, so the registrations at the end of the file must stay
// within this array. Both sizes have even sides, so the chroma planes are exact halves.
const cv::Size kFrames[] = {{1920, 1080}, {4000, 3000}};

// A small rotation, shift and perspective, as the registration produces.
cv::Mat benchTransform(cv::Size frame) {
    const double a = 0.01;
    // The shift grows with the frame (7.68 and -3.24 pixels at 1920x1080, 16 and -9 at 4000x3000),
    // while the perspective terms stay fixed. The elements must be doubles because chromaTransform
    // reads them with at<double>.
    return (cv::Mat_<double>(3, 3) << std::cos(a), -std::sin(a), 0.004 * frame.width,
            std::sin(a), std::cos(a), -0.003 * frame.height, 1e-6, -2e-6, 1.0);
}

// Rewrites a luma transform for half-size coordinates, as scaling by 2, applying h and scaling by
// 0.5 would. A luma shift of 7.68 becomes 3.84 and a perspective term of 1e-6 becomes 2e-6; the
// upper-left 2x2 block is unchanged. The clone matters because a plain cv::Mat copy shares its
// elements, and the callers still use h.
cv::Mat chromaTransform(const cv::Mat& h) {
    cv::Mat c = h.clone();
    c.at<double>(0, 2) *= 0.5;
    c.at<double>(1, 2) *= 0.5;
    c.at<double>(2, 0) *= 2.0;
    c.at<double>(2, 1) *= 2.0;
    return c;
}

void setPixels(benchmark::State& state, cv::Size frame) {
    // Items are luma pixels; the chroma work is timed but not counted.
    state.SetItemsProcessed(state.iterations() * int64_t(frame.width) * frame.height);
    state.SetLabel(std::to_string(frame.width) + "x" + std::to_string(frame.height));
}

void BM_warpPlanes(benchmark::State& state) {
    const cv::Size frame = kFrames[state.range(0)];
    const cv::Mat y = duolux::bench::texturedPlane(frame.width, frame.height);
    const cv::Mat vu = duolux::bench::texturedPlane(frame.width / 2, frame.height / 2, 2);
    cv::Mat h32;
    benchTransform(frame).convertTo(h32, CV_32F, 1.0, 0.0);
    cv::Mat outY, outVU;
    for (auto _ : state) {
        duolux::warpPlanes(y, vu, outY, outVU, h32);
        benchmark::DoNotOptimize(outY.data);
    }
    setPixels(state, frame);
}

// The row kernels on the caller's thread over the valid rectangle of the transform and its
// chroma half, as the pair call warps it (every position inside the source).
void BM_warpRowKernels(benchmark::State& state) {
    const cv::Size frame = kFrames[state.range(0)];
    const cv::Mat y = duolux::bench::texturedPlane(frame.width, frame.height);
    const cv::Mat vu = duolux::bench::texturedPlane(frame.width / 2, frame.height / 2, 2);
    const cv::Mat h = benchTransform(frame);
    cv::Mat h32, c32;
    h.convertTo(h32, CV_32F, 1.0, 0.0);
    chromaTransform(h).convertTo(c32, CV_32F, 1.0, 0.0);
    const cv::Rect luma = duolux::computeValidRect(h, frame);
    // Integer division rounds down: a luma x of 9 and width of 101 give chroma x 4 and width 50.
    const cv::Rect chroma(luma.x / 2, luma.y / 2, luma.width / 2, luma.height / 2);
    // Allocated and zero-filled before the loop, so first-touch page faults stay out of the
    // timing.
    cv::Mat outY(y.size(), CV_8UC1, cv::Scalar(0)), outVU(vu.size(), CV_8UC2, cv::Scalar(0, 0));
    for (auto _ : state) {
        // r is a row of the whole frame, not of the rectangle, and br() is exclusive.
        for (int r = luma.y; r < luma.br().y; ++r)
            duolux::warpLumaRow(y.data, y.cols, y.rows, y.step, h32.ptr<float>(), luma.x,
                                luma.br().x, r, outY.ptr<uint8_t>(r));
        for (int r = chroma.y; r < chroma.br().y; ++r)
            duolux::warpChromaRow(vu.data, vu.cols, vu.rows, vu.step, c32.ptr<float>(), chroma.x,
                                  chroma.br().x, r, outVU.ptr<uint8_t>(r));
        benchmark::DoNotOptimize(outY.data);
        benchmark::DoNotOptimize(outVU.data);
    }
    // Counts the valid rectangle, not the frame, because only those pixels are warped; setPixels
    // would overstate the rate.
    state.SetItemsProcessed(state.iterations() * int64_t(luma.width) * luma.height);
    state.SetLabel(std::to_string(luma.width) + "x" + std::to_string(luma.height) + " one thread");
}

// range(1): OpenCV's thread count, 0 for its default (every core); 4 matches the pool, 1 the
// row kernels on one thread.
void BM_cvWarpPerspective(benchmark::State& state) {
    const cv::Size frame = kFrames[state.range(0)];
    // A named object, so it lives until the function returns and covers the whole timing loop.
    const duolux::bench::OpenCvThreads threads(static_cast<int>(state.range(1)));
    const cv::Mat y = duolux::bench::texturedPlane(frame.width, frame.height);
    const cv::Mat vu = duolux::bench::texturedPlane(frame.width / 2, frame.height / 2, 2);
    const cv::Mat h = benchTransform(frame), hc = chromaTransform(h);
    cv::Mat outY, outVU;
    for (auto _ : state) {
        // WARP_INVERSE_MAP makes OpenCV take h as the map from output to source and use it without
        // inverting it. The outputs are allocated in the first iteration and reused afterwards, as
        // size and type stay the same.
        cv::warpPerspective(y, outY, h, y.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::warpPerspective(vu, outVU, hc, vu.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar(0, 0));
        benchmark::DoNotOptimize(outY.data);
    }
    setPixels(state, frame);
    // Replaces the label setPixels has just set, since the last SetLabel wins.
    state.SetLabel(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " threads " +
                   (state.range(1) > 0 ? std::to_string(state.range(1)) : std::string("default")));
}

}  // namespace

// Wall time, because CPU time of the calling thread would miss work done on other threads.
BENCHMARK(BM_warpPlanes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_warpRowKernels)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// Six runs: both frame sizes with each of the three thread settings.
BENCHMARK(BM_cvWarpPerspective)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
