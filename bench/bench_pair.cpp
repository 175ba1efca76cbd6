// The pair export beside the pipeline a user would assemble from OpenCV instead: ORB keypoints,
// brute-force matching, a RANSAC homography, a perspective warp, exposure fusion and CLAHE.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#if DUOLUX_HAVE_PHOTO && DUOLUX_HAVE_FEATURES2D && DUOLUX_HAVE_CALIB3D
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/photo.hpp>
// Times the whole two-frame fusion call, plain and with a report attached, measures its peak image
// memory, and runs a comparable chain of OpenCV calls on the same pairs. Each benchmark takes an
// index into kPairSizes and gets its input from pairOfSize, which builds a pair once and shares it
// among them. Output buffers of the fusion calls are allocated before the timed loop. The OpenCV
// chain is compiled only when the photo, features2d and calib3d modules are all present, which
// this macro records.
#define DUOLUX_BENCH_PEER_PIPELINE 1
#endif

#include "api/pair_call.h"
#include "bench_support.h"
#include "duolux.h"

namespace {

struct PairSize {
    int width, height;
};

const PairSize kPairSizes[] = {{1920, 1080}, {4000, 3000}};

// Builds a pair on first request and keeps it for the rest of the process; an empty flashY marks a
// slot not yet filled. The index must be 0 or 1, and the returned reference stays valid because
// the array is static.
const duolux::bench::Nv21Pair& pairOfSize(int index) {
    static duolux::bench::Nv21Pair pairs[2];
    duolux::bench::Nv21Pair& pair = pairs[index];
    if (pair.flashY.empty())
        pair = duolux::bench::scenePair(kPairSizes[index].width, kPairSizes[index].height);
    return pair;
}

void label(benchmark::State& state, int w, int h) {
    // Widened to 64 bits before multiplying: 12,000,000 pixels a call would overflow an int after
    // 178 iterations.
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void BM_pairExport(benchmark::State& state) {
    const duolux::bench::Nv21Pair& pair = pairOfSize(int(state.range(0)));
    const int w = pair.flashY.cols, h = pair.flashY.rows;
    // NV21 layout: a full-size Y plane, then interleaved V and U at half size both ways. At 4000 x
    // 3000 that is 12,000,000 bytes of Y and 2000 x 1500 x 2 = 6,000,000 of VU.
    cv::Mat outY(h, w, CV_8UC1), outVU(h / 2, w / 2, CV_8UC2);
    unsigned x, y, rw, rh;
    for (auto _ : state) {
        // Ambient planes go before flash planes. Only one stride is passed for Y and one for VU,
        // taken from the flash frame, so the ambient planes must have the same strides.
        duoLux_JGdvQeVWyu(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data,
                          pair.flashVU.data, unsigned(w), unsigned(h), unsigned(pair.flashY.step),
                          unsigned(pair.flashVU.step), outY.data, outVU.data,
                          unsigned(outY.step), unsigned(outVU.step), x, y, rw, rh);
        benchmark::DoNotOptimize(outY.data);
    }
    // One more call, untimed, with a report: the label says which way the pair went.
    duolux::PairReport report;
    duolux::fusePair(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data, pair.flashVU.data,
                     unsigned(w), unsigned(h), unsigned(pair.flashY.step),
                     unsigned(pair.flashVU.step), outY.data, outVU.data, unsigned(outY.step),
                     unsigned(outVU.step), x, y, rw, rh, &report);
    label(state, w, h);
    // Has to follow label, whose plain size text it replaces; the item count set there remains.
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) +
                   (report.route == duolux::FusionRoute::Fused ? " fused" : " not fused"));
}

// The pair call with a report attached, as duolux-fuse --explain makes it: the export's work
// plus the copies and clocks of the report, beside BM_pairExport.
void BM_pairCallWithReport(benchmark::State& state) {
    const duolux::bench::Nv21Pair& pair = pairOfSize(int(state.range(0)));
    const int w = pair.flashY.cols, h = pair.flashY.rows;
    cv::Mat outY(h, w, CV_8UC1), outVU(h / 2, w / 2, CV_8UC2);
    unsigned x, y, rw, rh;
    for (auto _ : state) {
        // Made inside the loop, so filling a new report and releasing it again count towards the
        // time.
        duolux::PairReport report;
        duolux::fusePair(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data,
                         pair.flashVU.data, unsigned(w), unsigned(h), unsigned(pair.flashY.step),
                         unsigned(pair.flashVU.step), outY.data, outVU.data, unsigned(outY.step),
                         unsigned(outVU.step), x, y, rw, rh, &report);
        benchmark::DoNotOptimize(report.level0Weights.data);
    }
    label(state, w, h);
}

// One call, reporting the peak of the image buffers the library allocates beyond the caller's.
void BM_pairExportPeakMemory(benchmark::State& state) {
    const duolux::bench::Nv21Pair& pair = pairOfSize(int(state.range(0)));
    const int w = pair.flashY.cols, h = pair.flashY.rows;
    cv::Mat outY(h, w, CV_8UC1), outVU(h / 2, w / 2, CV_8UC2);
    unsigned x, y, rw, rh;
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    duolux::bench::CountingAllocator counting(previous);
    // The default allocator is process-wide. The pair and the output planes already exist at this
    // point, so only buffers allocated during the calls are counted.
    cv::Mat::setDefaultAllocator(&counting);
    for (auto _ : state)
        duoLux_JGdvQeVWyu(pair.ambientY.data, pair.ambientVU.data, pair.flashY.data,
                          pair.flashVU.data, unsigned(w), unsigned(h), unsigned(pair.flashY.step),
                          unsigned(pair.flashVU.step), outY.data, outVU.data,
                          unsigned(outY.step), unsigned(outVU.step), x, y, rw, rh);
    // Must happen before counting goes out of scope, or later cv::Mat allocations would go through
    // a destroyed object.
    cv::Mat::setDefaultAllocator(previous);
    state.counters["peakExtraMiB"] = double(counting.peak()) / (1024.0 * 1024.0);
    // One NV21 frame takes 1.5 bytes per pixel, so 1.0 here means one frame's worth. At 4000 x
    // 3000 a frame is 18,000,000 bytes; a peak of 36,000,000 would read 2.0, or about 34.3 MiB.
    state.counters["peakExtraPerFrame"] = double(counting.peak()) / (double(w) * h * 1.5);
    label(state, w, h);
}

#ifdef DUOLUX_BENCH_PEER_PIPELINE
void BM_openCvPeerPipeline(benchmark::State& state) {
    const duolux::bench::Nv21Pair& pair = pairOfSize(int(state.range(0)));
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(2000);
    const cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(6, 6));
    // ORB descriptors are binary, hence the Hamming distance. The true turns on cross-checking: a
    // match is kept only if each descriptor is the other's nearest.
    cv::BFMatcher matcher(cv::NORM_HAMMING, true);
    for (auto _ : state) {
        const cv::Mat ambient = duolux::bench::bgrFromNv21(pair.ambientY, pair.ambientVU);
        const cv::Mat flash = duolux::bench::bgrFromNv21(pair.flashY, pair.flashVU);
        std::vector<cv::KeyPoint> flashKeys, ambientKeys;
        cv::Mat flashDescriptors, ambientDescriptors;
        orb->detectAndCompute(pair.flashY, cv::noArray(), flashKeys, flashDescriptors);
        orb->detectAndCompute(pair.ambientY, cv::noArray(), ambientKeys, ambientDescriptors);
        std::vector<cv::DMatch> matches;
        matcher.match(flashDescriptors, ambientDescriptors, matches);
        std::vector<cv::Point2f> from, to;
        for (const cv::DMatch& m : matches) {
            // Flash descriptors were passed to match first, so queryIdx indexes the flash keys and
            // trainIdx the ambient ones. Swapping them would reverse the homography.
            from.push_back(flashKeys[size_t(m.queryIdx)].pt);
            to.push_back(ambientKeys[size_t(m.trainIdx)].pt);
        }
        const cv::Mat flashToAmbient = cv::findHomography(from, to, cv::RANSAC, 3.0);
        cv::Mat warped;
        // With WARP_INVERSE_MAP the matrix is read as output to source. Output pixels are flash
        // positions, so flashToAmbient fits without being inverted.
        cv::warpPerspective(ambient, warped, flashToAmbient, flash.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        cv::Mat fused, fused8, ycrcb;
        merge->process(std::vector<cv::Mat>{warped, flash}, fused);
        // The Mertens merge returns floats near 0..1; scaling by 255 brings them to 8 bits, and
        // convertTo clamps whatever falls outside.
        fused.convertTo(fused8, CV_8U, 255.0);
        cv::cvtColor(fused8, ycrcb, cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        // Plane 0 of YCrCb is luma, so contrast is equalised without touching colour. The timed
        // work ends here, with the planes still split.
        clahe->apply(planes[0], planes[0]);
        benchmark::DoNotOptimize(planes[0].data);
    }
    label(state, pair.flashY.cols, pair.flashY.rows);
}
BENCHMARK(BM_openCvPeerPipeline)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK(BM_pairExport)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pairCallWithReport)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Iterations(2) fixes the number of calls, where the other benchmarks let the library choose it.
BENCHMARK(BM_pairExportPeakMemory)->DenseRange(0, 1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
