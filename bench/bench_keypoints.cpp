// FAST-9 keypoint detection over a registration level beside OpenCV's FAST detector
// (threshold 30) on the same textured planes.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if DUOLUX_HAVE_FEATURES2D
#include <opencv2/features2d.hpp>
#endif

#include "bench_support.h"
#include "engine/row_pipeline.h"
#include "registration/fast9.h"
#include "registration/keypoint_matcher.h"
#include "registration/registration_pyramid.h"
#include "registration/row_keypoints.h"

namespace {

// Times corner detection and keypoint matching on generated textured planes, with OpenCV's FAST
// detector and template matcher run on the same kind of input. The detection benchmarks take an
// index into these two sizes as their first argument; the two matching benchmarks use one fixed
// 1000 x 750 setup instead. Input is built before the timed loop, and the keypoint or match count
// reported after it comes from the last iteration.
const cv::Size kLevelSizes[] = {{1000, 750}, {4000, 3000}};

// The rate is in pixels per second, not keypoints, so detectors that find different numbers of
// corners stay comparable.
void setPixels(benchmark::State& state, cv::Size size, size_t keypoints) {
    state.SetItemsProcessed(state.iterations() * int64_t(size.area()));
    state.counters["keypoints"] = double(keypoints);
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

// The strongest corner of every grid cell, on the caller's thread: the detection part of the
// per-cell keypoint operation, one band of cells at a time.
void BM_gridFast9(benchmark::State& state) {
    const cv::Size size = kLevelSizes[state.range(0)];
    const cv::Mat plane = duolux::bench::texturedPlane(size.width, size.height);
    const duolux::KeypointGrid g = duolux::computeKeypointGrid(size.height, size.width);
    std::vector<int> bounds;
    // Cell i spans columns bounds[i] to bounds[i + 1], so cellsX cells need cellsX + 1 edges. They
    // start at 3 because the FAST circle reaches three pixels out from its centre. With 50-pixel
    // cells the edges would run 3, 53, 103 and so on; the closing edge uses lastCellWidth, as the
    // last cell may differ in width.
    for (int i = 0; i < g.cellsX; ++i) bounds.push_back(3 + i * g.cellSize);
    bounds.push_back(3 + (g.cellsX - 1) * g.cellSize + g.lastCellWidth);
    std::vector<uint8_t> scoreRow(size_t(size.width));
    std::vector<duolux::CellCorner> corners(size_t(g.cellsX));
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int j = 0; j < g.cellsY; ++j) {
            const int h = j == g.cellsY - 1 ? g.lastCellHeight : g.cellSize;
            duolux::strongestCellCorners(plane.ptr(j * g.cellSize + 3), int(plane.step), 30, h,
                                         bounds.data(), g.cellsX, scoreRow.data(), corners.data());
            // A score of 0 means the cell has no corner, so found is at most cellsX * cellsY.
            for (const duolux::CellCorner& c : corners) found += c.score != 0;
        }
        benchmark::DoNotOptimize(found);
    }
    setPixels(state, size, found);
}

// The whole row operation on the worker pool: equalisation, per-cell detection and matching
// into an identical ambient level.
void BM_rowKeypointsPipeline(benchmark::State& state) {
    const cv::Size size = kLevelSizes[state.range(0)];
    const cv::Mat plane = duolux::bench::texturedPlane(size.width, size.height);
    const duolux::KeypointGrid g = duolux::computeKeypointGrid(size.height, size.width);
    cv::Mat lut = cv::Mat::ones(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) lut.at<uint8_t>(v) = uint8_t(v);
    const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat eq(size, CV_8UC1);
    std::vector<cv::Point2f> flashPoints, ambientPoints;
    std::vector<uint8_t> matched;
    for (auto _ : state) {
        // Both operations are rebuilt in every iteration, so their construction is timed too. kpts
        // is given the address of eqOp, which therefore has to be declared first and appended
        // ahead of it.
        duolux::RowOpEqHist eqOp(plane, eq, lut);
        duolux::RowOpGenKptsPerRow kpts(&eqOp, eq, plane, plane, flashPoints, ambientPoints,
                                        matched, identity, cv::Size(g.cellsX, g.cellsY),
                                        cv::Size(g.lastCellWidth, g.lastCellHeight), g.cellSize);
        duolux::RowPipeline pipeline;
        pipeline.append(eqOp);
        pipeline.append(kpts);
        duolux::runPipeline(pipeline);
        benchmark::DoNotOptimize(matched.data());
    }
    size_t count = 0;
    for (uint8_t m : matched) count += m;
    setPixels(state, size, count);
}

// 2000 keypoints of a 1000 x 750 level matched into a copy shifted by (2, -1): the library's
// matcher (integer search on square windows) beside cv::matchTemplate over the same windows.
struct MatchSetup {
    cv::Mat flash, ambient;
    std::vector<cv::Point2f> points;
    MatchSetup() {
        const cv::Mat big = duolux::bench::texturedPlane(1010, 760);
        // Flash pixel (100, 100) is big (105, 105), which ambient shows at (98, 101): the right
        // match lies at (-2, +1) from each point.
        flash = big(cv::Rect(5, 5, 1000, 750));
        ambient = big(cv::Rect(7, 4, 1000, 750));
        cv::RNG rng(9);
        // uniform excludes its upper bound, so x stays within 20..979 and y within 20..729. An
        // 18-pixel window starting 9 before the point then ends at 987 and 737 at most, inside the
        // 1000 x 750 level. The fixed seed gives both matching benchmarks the same points.
        for (int i = 0; i < 2000; ++i)
            points.emplace_back(float(rng.uniform(20, 980)), float(rng.uniform(20, 730)));
    }
};

void BM_matchKeypoint(benchmark::State& state) {
    // Static, so the setup is built once although the benchmark library may call this function
    // several times while it settles the iteration count.
    static const MatchSetup s;
    cv::Point2f f, a;
    int matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const cv::Point2f& p : s.points)
            matched += duolux::matchKeypoint(s.flash, s.ambient, p, p, 0.5, &f, &a, 8, 18);
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.points.size()));
    state.counters["matched"] = matched;
}

void BM_cvMatchTemplateCcoeffNormed(benchmark::State& state) {
    static const MatchSetup s;
    cv::Mat response;
    int matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const cv::Point2f& p : s.points) {
            // An 8-pixel patch in an 18-pixel window has 18 - 8 + 1 = 11 positions per axis,
            // displacements -5 to +5. Response (5, 5) means no displacement, and the true shift
            // lands at (3, 6).
            const cv::Rect patch(int(p.x) - 4, int(p.y) - 4, 8, 8);
            const cv::Rect window(int(p.x) - 9, int(p.y) - 9, 18, 18);
            cv::matchTemplate(s.ambient(window), s.flash(patch), response, cv::TM_CCOEFF_NORMED);
            double maxVal = 0;
            cv::minMaxLoc(response, nullptr, &maxVal);
            // Same 0.5 threshold as the matchKeypoint call, so the two matched counters can be
            // compared.
            matched += maxVal >= 0.5;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.points.size()));
    state.counters["matched"] = matched;
}

#if DUOLUX_HAVE_FEATURES2D
void BM_cvFastFeatureDetector(benchmark::State& state) {
    const cv::Size size = kLevelSizes[state.range(0)];
    const cv::Mat plane = duolux::bench::texturedPlane(size.width, size.height);
    cv::Ptr<cv::FastFeatureDetector> fast =
        cv::FastFeatureDetector::create(30, state.range(1) != 0, cv::FastFeatureDetector::TYPE_9_16);
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        fast->detect(plane, keypoints);
        benchmark::DoNotOptimize(keypoints.data());
    }
    setPixels(state, size, keypoints.size());
    // Replaces the label setPixels has just set, so it must come after that call.
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   (state.range(1) ? " nonmax" : " raw"));
}
#endif

}  // namespace

BENCHMARK(BM_gridFast9)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// Wall time, since the work runs on pool threads that the calling thread's processor time would
// leave out.
BENCHMARK(BM_rowKeypointsPipeline)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_matchKeypoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cvMatchTemplateCcoeffNormed)->Unit(benchmark::kMicrosecond);
#if DUOLUX_HAVE_FEATURES2D
BENCHMARK(BM_cvFastFeatureDetector)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
#endif
