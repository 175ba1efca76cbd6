// Coarse registration beside ORB features, brute-force Hamming matching and a RANSAC
// homography, on the same textured pair with a known homography. Each case reports its corner
// error in full-resolution pixels against the true transform as the counter corner_err_px.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#if DUOLUX_HAVE_FEATURES2D && DUOLUX_HAVE_CALIB3D
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#endif

#include "bench_support.h"
#include "registration/coarse_registration.h"
#include "registration/perspective_rows.h"
#include "registration/float_box_mean.h"
#include "registration/ransac.h"
#include "registration/registration_pyramid.h"
#include "registration/registration_check.h"

namespace {

struct PairCase {
    int cols, rows;
    double workingScale;  // what the registration driver picks for this size
};

const PairCase kPairCases[] = {{1000, 750, 2.0}, {4000, 3000, 4.0}};

// The true flash-to-ambient homography of a 1000-pixel-wide frame (rotation of about 1 degree,
// a shift and a mild keystone), carried to `cols` by conjugating with the size ratio.
cv::Matx33d trueTransform(int cols) {
    const double k = cols / 1000.0;
    const cv::Matx33d base(0.9995, -0.0175, 14.0, 0.0172, 1.004, -9.0, 1.1e-5, -0.7e-5, 1.0);
    const cv::Matx33d s(k, 0, 0, 0, k, 0, 0, 0, 1);
    return s * base * s.inv();
}

// Fine texture over a coarse one, so that every registration level keeps structure.
struct Pair {
    cv::Mat flash, ambient;
};
const Pair& texturedPair(const PairCase& c) {
    static Pair pairs[2];
    Pair& p = pairs[&c - kPairCases];
    if (p.flash.empty()) {
        const cv::Mat fine = duolux::bench::texturedPlane(c.cols, c.rows, 1, 1234);
        cv::Mat coarse;
        cv::resize(duolux::bench::texturedPlane(c.cols / 16, c.rows / 16, 1, 99), coarse,
                   fine.size(), 0, 0, cv::INTER_CUBIC);
        cv::addWeighted(fine, 0.5, coarse, 0.5, 0.0, p.flash);
        cv::equalizeHist(p.flash, p.flash);
        cv::warpPerspective(p.flash, p.ambient, cv::Mat(trueTransform(c.cols)), p.flash.size(),
                            cv::INTER_LINEAR, cv::BORDER_REFLECT);
    }
    return p;
}

double cornerError(const cv::Mat& H, const cv::Matx33d& truth, cv::Size frame) {
    if (H.empty()) return -1.0;
    const std::vector<cv::Point2f> corners = {{0, 0},
                                              {float(frame.width), 0},
                                              {float(frame.width), float(frame.height)},
                                              {0, float(frame.height)}};
    std::vector<cv::Point2f> a, b;
    cv::perspectiveTransform(corners, a, H);
    cv::perspectiveTransform(corners, b, cv::Mat(truth));
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(cv::norm(a[i] - b[i])));
    return worst;
}

void finish(benchmark::State& state, const PairCase& c, double error) {
    state.SetItemsProcessed(state.iterations() * int64_t(c.cols) * c.rows);
    state.SetLabel(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    state.counters["corner_err_px"] = error;
}

void BM_estimateCoarseTransform(benchmark::State& state) {
    const PairCase& c = kPairCases[state.range(0)];
    const Pair& p = texturedPair(c);
    std::vector<cv::Mat> flashPyramid, ambientPyramid;
    std::vector<cv::Point2f> inliers;
    cv::Mat H;
    for (auto _ : state) {
        H = duolux::estimateCoarseTransform(p.flash, p.ambient, c.workingScale, flashPyramid,
                                            ambientPyramid, inliers);
        benchmark::DoNotOptimize(H.data);
    }
    // Level-0 pixel x covers full-resolution pixels s x ... s x + s - 1.
    double error = -1.0;
    if (!H.empty()) {
        const double s = c.workingScale, o = (s - 1.0) / 2.0;
        const cv::Matx33d toFull(s, 0, o, 0, s, o, 0, 0, 1);
        const cv::Mat full(toFull * cv::Matx33d(H) * toFull.inv());
        error = cornerError(full, trueTransform(c.cols), p.flash.size());
    }
    state.counters["inliers"] = double(inliers.size());
    finish(state, c, error);
}
BENCHMARK(BM_estimateCoarseTransform)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The registration pyramids alone (levels 0 to 3 of both planes and their tables) on the pool,
// chained level by level (range(1) = 0) or in bands (1), beside OpenCV's area resizes and
// histograms of the same levels.
void BM_registrationPyramids(benchmark::State& state) {
    const PairCase& c = kPairCases[state.range(0)];
    const Pair& p = texturedPair(c);
    const int shift = c.workingScale == 4.0 ? 2 : 1;
    std::vector<cv::Mat> fp(4), ap(4), luts(4);
    for (auto _ : state) {
        if (state.range(1) == 1) {
            duolux::buildRegistrationPyramidsInBands(p.flash, p.ambient, shift, fp, ap, luts);
        } else {
            duolux::RowOpReduceAndGenHistLUT first(nullptr, 1 << shift, p.flash, p.ambient, fp[0],
                                                   ap[0], luts[0]);
            duolux::buildRegistrationPyramids(first, fp, ap, luts);
        }
        benchmark::DoNotOptimize(luts[3].data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.cols) * c.rows);
    state.SetLabel(std::to_string(c.cols) + "x" + std::to_string(c.rows) +
                   (state.range(1) == 1 ? " bands" : " chained"));
}
BENCHMARK(BM_registrationPyramids)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_cvRegistrationPyramids(benchmark::State& state) {
    const PairCase& c = kPairCases[state.range(0)];
    const Pair& p = texturedPair(c);
    const int factor = int(c.workingScale);
    cv::Mat f[4], a[4], hist;
    const int channels[] = {0};
    const int bins[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    for (auto _ : state) {
        const cv::Size s0(p.flash.cols / factor, p.flash.rows / factor);
        cv::resize(p.flash, f[0], s0, 0, 0, cv::INTER_AREA);
        cv::resize(p.ambient, a[0], s0, 0, 0, cv::INTER_AREA);
        const int from[4] = {0, 0, 0, 1}, by[4] = {1, 2, 4, 4};
        for (int k = 1; k < 4; ++k) {
            const cv::Size sk(f[from[k]].cols / by[k], f[from[k]].rows / by[k]);
            cv::resize(f[from[k]], f[k], sk, 0, 0, cv::INTER_AREA);
            cv::resize(a[from[k]], a[k], sk, 0, 0, cv::INTER_AREA);
        }
        for (int k = 0; k < 4; ++k) cv::calcHist(&f[k], 1, channels, cv::Mat(), hist, 1, bins, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.cols) * c.rows);
    state.SetLabel(std::to_string(c.cols) + "x" + std::to_string(c.rows));
}
BENCHMARK(BM_cvRegistrationPyramids)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if DUOLUX_HAVE_FEATURES2D && DUOLUX_HAVE_CALIB3D
void BM_orbBruteForceFindHomography(benchmark::State& state) {
    const PairCase& c = kPairCases[state.range(0)];
    const Pair& p = texturedPair(c);
    cv::Ptr<cv::ORB> orb = cv::ORB::create(2000);
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    cv::Mat H;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> kf, ka;
        cv::Mat df, da;
        orb->detectAndCompute(p.flash, cv::noArray(), kf, df);
        orb->detectAndCompute(p.ambient, cv::noArray(), ka, da);
        std::vector<cv::DMatch> matches;
        if (!df.empty() && !da.empty()) matcher.match(df, da, matches);
        std::vector<cv::Point2f> src, dst;
        for (const cv::DMatch& m : matches) {
            src.push_back(kf[m.queryIdx].pt);
            dst.push_back(ka[m.trainIdx].pt);
        }
        H = src.size() >= 4 ? cv::findHomography(src, dst, cv::RANSAC, 3.0) : cv::Mat();
        benchmark::DoNotOptimize(H.data);
    }
    finish(state, c, cornerError(H, trueTransform(c.cols), p.flash.size()));
}
BENCHMARK(BM_orbBruteForceFindHomography)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The level-0 fit on its own: 800 matched pairs of a 1000 x 750 level, a share of them (the
// argument, in percent) within a quarter pixel of the true homography and the rest anywhere.
// The library's sampler and refit beside cv::findHomography with RANSAC at the same
// reprojection bound (squared error below 0.5).
struct RansacPairs {
    std::vector<cv::Point2f> flash, ambient;
};
RansacPairs ransacPairs(int inlierPercent) {
    RansacPairs p;
    cv::RNG rng(uint64_t(77 + inlierPercent));
    const cv::Matx33d h = trueTransform(1000);
    for (int i = 0; i < 800; ++i) {
        const cv::Point2f f(rng.uniform(10.0f, 990.0f), rng.uniform(10.0f, 740.0f));
        cv::Point2f a;
        if (rng.uniform(0, 100) < inlierPercent) {
            const cv::Vec3d q = h * cv::Vec3d(f.x, f.y, 1.0);
            a = cv::Point2f(float(q[0] / q[2]) + rng.uniform(-0.25f, 0.25f),
                            float(q[1] / q[2]) + rng.uniform(-0.25f, 0.25f));
        } else {
            a = cv::Point2f(rng.uniform(0.0f, 1000.0f), rng.uniform(0.0f, 750.0f));
        }
        p.flash.push_back(f);
        p.ambient.push_back(a);
    }
    return p;
}

void BM_ransacHomography(benchmark::State& state) {
    const RansacPairs p = ransacPairs(int(state.range(0)));
    cv::Mat mask, H;
    for (auto _ : state) {
        H = duolux::ransacHomography(p.flash, p.ambient, mask);
        benchmark::DoNotOptimize(H.data);
    }
    state.counters["inliers"] = mask.empty() ? 0.0 : double(cv::countNonZero(mask));
    state.SetItemsProcessed(state.iterations() * int64_t(p.flash.size()));
}
BENCHMARK(BM_ransacHomography)->Arg(30)->Arg(60)->Arg(90)->Unit(benchmark::kMicrosecond);

// The registration check's warp of a 480 x 270 level (1080p frames) on one thread: the rows
// of the library (whole here; the check runs them in bands on the workers) beside
// cv::warpPerspective, whose bytes they give.
const cv::Mat kCheckWarp =
    (cv::Mat_<double>(3, 3) << 1.002, 0.004, -1.5, -0.004, 0.998, 2.25, 2e-6, -3e-6, 1);

void BM_checkWarpRows(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(480, 270);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        duolux::warpPerspectiveRows(src, dst, kCheckWarp, 0, dst.rows);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(dst.total()));
}
BENCHMARK(BM_checkWarpRows)->Unit(benchmark::kMicrosecond);

void BM_cvCheckWarpOneThread(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(480, 270);
    cv::Mat dst(src.size(), CV_8UC1);
    const duolux::bench::OpenCvThreads oneThread(1);
    for (auto _ : state) {
        cv::warpPerspective(src, dst, kCheckWarp, src.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                            cv::Scalar(0));
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(dst.total()));
}
BENCHMARK(BM_cvCheckWarpOneThread)->Unit(benchmark::kMicrosecond);

// The check's 5 x 5 box mean of a float plane (its moments and deviations) beside cv::blur,
// whose bytes it reproduces, on one thread.
cv::Mat checkFloats() {
    cv::Mat f;
    duolux::bench::texturedPlane(480, 270).convertTo(f, CV_32F, 0.25, -12.0);
    return f.mul(f);
}

void BM_checkBoxMean(benchmark::State& state) {
    const cv::Mat src = checkFloats();
    cv::Mat dst;
    for (auto _ : state) {
        duolux::boxMean5x5(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.total()));
}
BENCHMARK(BM_checkBoxMean)->Unit(benchmark::kMicrosecond);

void BM_cvCheckBoxMeanOneThread(benchmark::State& state) {
    const cv::Mat src = checkFloats();
    cv::Mat dst;
    const duolux::bench::OpenCvThreads oneThread(1);
    for (auto _ : state) {
        cv::blur(src, dst, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.total()));
}
BENCHMARK(BM_cvCheckBoxMeanOneThread)->Unit(benchmark::kMicrosecond);

// The whole registration check on one thread, at the size it compares for a 1080p pair (pyramid
// level 1 of the working scale): warp, deviations, moments, flags and their clusters.
void BM_registrationCheck(benchmark::State& state) {
    const cv::Mat flash = duolux::bench::texturedPlane(480, 270);
    cv::Mat ambient;
    cv::warpPerspective(flash, ambient, kCheckWarp, flash.size());
    std::vector<cv::Point2f> inliers;
    for (int y = 40; y < 500; y += 60)
        for (int x = 40; x < 900; x += 60) inliers.emplace_back(float(x), float(y));
    const cv::Mat transform = kCheckWarp.clone();
    duolux::RegistrationCheckMaps maps;
    // One thread, as in the pair call, where the pool's workers run the steps.
    const duolux::bench::OpenCvThreads oneThread(1);
    for (auto _ : state) {
        duolux::computeRegistrationCheckMaps(flash, ambient, 0.5, transform, inliers, maps);
        benchmark::DoNotOptimize(maps.clustered.data);
    }
    state.counters["misaligned"] = duolux::misalignedFraction(maps);
    state.SetItemsProcessed(state.iterations() * int64_t(flash.total()));
}
BENCHMARK(BM_registrationCheck)->Unit(benchmark::kMicrosecond);

#if DUOLUX_HAVE_FEATURES2D && DUOLUX_HAVE_CALIB3D
void BM_cvFindHomographyRansac(benchmark::State& state) {
    const RansacPairs p = ransacPairs(int(state.range(0)));
    cv::Mat mask, H;
    for (auto _ : state) {
        H = cv::findHomography(p.flash, p.ambient, cv::RANSAC, std::sqrt(0.5), mask);
        benchmark::DoNotOptimize(H.data);
    }
    state.counters["inliers"] = mask.empty() ? 0.0 : double(cv::countNonZero(mask));
    state.SetItemsProcessed(state.iterations() * int64_t(p.flash.size()));
}
BENCHMARK(BM_cvFindHomographyRansac)->Arg(30)->Arg(60)->Arg(90)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
