// One pyramid level of each streamed fusion step, row by row on one thread, beside the OpenCV
// calls a user would chain for the same step on the same planes: the pyramid-down of both frames
// (cv::pyrDown), their Laplacian levels (cv::pyrUp + cv::subtract), and the fuse step, which
// makes the Laplacian details, the table weights and the blend in one pass (cv::pyrUp,
// cv::subtract, cv::LUT, cv::addWeighted, cv::add). The planes are a
// 4000-column strip of the bundled photograph pair, as wide as a 12 MP frame and short enough
// to stay in the caches, as the streamed rows do.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "fusion/fuse_ops.h"
#include "fusion/fuse_tables.h"
#include "fusion/laplacian_ops.h"
#include "fusion/pyramid_ops.h"

namespace {

constexpr int kCols = 4000;
constexpr int kRows = 128;

// Luma and VU strips of both frames (VU with as many pairs as luma columns, the layout of a
// level above 0), their pyramid-down, and the maps of the fuse step.
struct LevelPlanes {
    cv::Mat ambY, flashY, ambVU, flashVU;
    cv::Mat ambYCoarse, flashYCoarse, ambVUCoarse, flashVUCoarse;
    cv::Mat agreement, region;
};

cv::Mat strip(const cv::Mat& plane, int cols) {
    const int top = (plane.rows - kRows) / 2;
    cv::Mat out;
    cv::resize(plane(cv::Rect(0, top, plane.cols, kRows)), out, cv::Size(cols, kRows), 0, 0,
               cv::INTER_LINEAR);
    return out;
}

const LevelPlanes& levelPlanes() {
    static const LevelPlanes planes = [] {
        duolux::bench::Nv21Pair pair = duolux::bench::photoPair(kCols, 3000);
        if (pair.flashY.empty()) pair = duolux::bench::scenePair(kCols, 3000);
        LevelPlanes p;
        p.ambY = strip(pair.ambientY, kCols);
        p.flashY = strip(pair.flashY, kCols);
        cv::resize(pair.ambientVU, p.ambVU, pair.ambientY.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(pair.flashVU, p.flashVU, pair.flashY.size(), 0, 0, cv::INTER_LINEAR);
        p.ambVU = strip(p.ambVU, kCols);
        p.flashVU = strip(p.flashVU, kCols);
        cv::pyrDown(p.ambY, p.ambYCoarse);
        cv::pyrDown(p.flashY, p.flashYCoarse);
        cv::pyrDown(p.ambVU, p.ambVUCoarse);
        cv::pyrDown(p.flashVU, p.flashVUCoarse);
        p.agreement = duolux::bench::texturedPlane(kCols, kRows, 1, 21);
        p.region = duolux::bench::texturedPlane(kCols, kRows, 1, 22);
        return p;
    }();
    return planes;
}

// Pixels of the luma strip and of the VU strip, both frames.
void setLevelPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows * 4);
}

void runRows(duolux::RowOperationBase& op) {
    for (unsigned r = 0; r < op.totalRows; ++r) op.processRow(r);
}

void BM_pyrDownLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat ambY, ambVU, flashY, flashVU;
    duolux::RowOp2ImgYUVPyrDownU8 op(nullptr, p.ambY, p.ambVU, p.flashY, p.flashVU, ambY, ambVU,
                                     flashY, flashVU);
    for (auto _ : state) {
        runRows(op);
        benchmark::DoNotOptimize(flashVU.data);
    }
    setLevelPixels(state);
}
BENCHMARK(BM_pyrDownLevel);

void BM_cvPyrDownLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat ambY, ambVU, flashY, flashVU;
    const duolux::bench::OpenCvThreads oneThread(1);  // the peers on one thread, as the rows here
    for (auto _ : state) {
        cv::pyrDown(p.ambY, ambY);
        cv::pyrDown(p.ambVU, ambVU);
        cv::pyrDown(p.flashY, flashY);
        cv::pyrDown(p.flashVU, flashVU);
        benchmark::DoNotOptimize(flashVU.data);
    }
    setLevelPixels(state);
}
BENCHMARK(BM_cvPyrDownLevel);

void BM_laplacianLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat lapA, lapAVU, lapF, lapFVU;
    duolux::RowOp2ImgYUVLapPyrU8S16 op(nullptr, p.ambY, p.ambVU, p.ambYCoarse, p.ambVUCoarse,
                                       p.flashY, p.flashVU, p.flashYCoarse, p.flashVUCoarse, lapA,
                                       lapAVU, lapF, lapFVU);
    for (auto _ : state) {
        runRows(op);
        benchmark::DoNotOptimize(lapFVU.data);
    }
    setLevelPixels(state);
}
BENCHMARK(BM_laplacianLevel);

void BM_cvLaplacianLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat up, lap[4];
    const cv::Mat* fine[4] = {&p.ambY, &p.ambVU, &p.flashY, &p.flashVU};
    const cv::Mat* coarse[4] = {&p.ambYCoarse, &p.ambVUCoarse, &p.flashYCoarse, &p.flashVUCoarse};
    const duolux::bench::OpenCvThreads oneThread(1);  // the peers on one thread, as the rows here
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            cv::pyrUp(*coarse[k], up, fine[k]->size());
            cv::subtract(*fine[k], up, lap[k], cv::noArray(), CV_16S);
        }
        benchmark::DoNotOptimize(lap[3].data);
    }
    setLevelPixels(state);
}
BENCHMARK(BM_cvLaplacianLevel);

// The fuse step of one level: the Laplacian details of both frames, the weights, the blend of
// the details and the sum with the expanded coarser reconstruction, luma and VU.
void BM_fuseLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    const auto tables = duolux::sharedWeightTables(1.0f, 1.0f);
    cv::Mat reconY, reconVU;
    const duolux::WeightLevel agreement{p.agreement, 1, p.agreement.size()};
    const duolux::WeightLevel region{p.region, 1, p.region.size()};
    const duolux::FrameLevels ambient{p.ambY, p.ambVU, p.ambYCoarse, p.ambVUCoarse};
    const duolux::FrameLevels flash{p.flashY, p.flashVU, p.flashYCoarse, p.flashVUCoarse};
    duolux::RowOpYUVFuseLapPyr op(nullptr, ambient, flash, agreement, region, p.ambYCoarse,
                                  p.ambVUCoarse, reconY, reconVU, false, *tables);
    for (auto _ : state) {
        runRows(op);
        benchmark::DoNotOptimize(reconVU.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows * 2);
}
BENCHMARK(BM_fuseLevel);

void BM_cvFuseLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat lapA, lapF, lapAVU, lapFVU, up, detail, recon, weights;
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>(i / 2);
    // One plane of the level: both details, the weights, the blend and the reconstruction.
    auto fusePlane = [&](const cv::Mat& amb, const cv::Mat& ambCoarse, const cv::Mat& flash,
                         const cv::Mat& flashCoarse, cv::Mat& lapAmb, cv::Mat& lapFlash) {
        cv::pyrUp(ambCoarse, up, amb.size());
        cv::subtract(amb, up, lapAmb, cv::noArray(), CV_16S);
        cv::pyrUp(flashCoarse, up, flash.size());
        cv::subtract(flash, up, lapFlash, cv::noArray(), CV_16S);
        cv::pyrUp(ambCoarse, up, amb.size());
        cv::LUT(amb, lut, weights);
        cv::addWeighted(lapAmb, 0.5, lapFlash, 0.5, 0.0, detail);
        cv::add(up, detail, recon, cv::noArray(), CV_8U);
    };
    const duolux::bench::OpenCvThreads oneThread(1);  // the peers on one thread, as the rows here
    for (auto _ : state) {
        fusePlane(p.ambY, p.ambYCoarse, p.flashY, p.flashYCoarse, lapA, lapF);
        fusePlane(p.ambVU, p.ambVUCoarse, p.flashVU, p.flashVUCoarse, lapAVU, lapFVU);
        benchmark::DoNotOptimize(recon.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows * 2);
}
BENCHMARK(BM_cvFuseLevel);

// The finest level: luma only, maps of half the size, the output gain.
void BM_fuseFinestLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    const auto tables = duolux::sharedWeightTables(1.0f, 1.0f);
    const cv::Rect half(0, 0, p.ambYCoarse.cols, p.ambYCoarse.rows);
    const duolux::WeightLevel agreement{p.agreement(half), 1, half.size()};
    const duolux::WeightLevel region{p.region(half), 1, half.size()};
    cv::Mat out;
    duolux::RowOp1ChFuseLapPyr op(nullptr, p.ambY, p.ambYCoarse, p.flashY, p.flashYCoarse,
                                  agreement, region, p.ambYCoarse, 1.1f, out, *tables);
    for (auto _ : state) {
        runRows(op);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows);
}
BENCHMARK(BM_fuseFinestLevel);

void BM_cvFuseFinestLevel(benchmark::State& state) {
    const LevelPlanes& p = levelPlanes();
    cv::Mat lapA, lapF, up, detail, recon, weights, out;
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>(i / 2);
    const duolux::bench::OpenCvThreads oneThread(1);  // the peers on one thread, as the rows here
    for (auto _ : state) {
        cv::pyrUp(p.ambYCoarse, up, p.ambY.size());
        cv::subtract(p.ambY, up, lapA, cv::noArray(), CV_16S);
        cv::pyrUp(p.flashYCoarse, up, p.flashY.size());
        cv::subtract(p.flashY, up, lapF, cv::noArray(), CV_16S);
        cv::pyrUp(p.ambYCoarse, up, p.ambY.size());
        cv::LUT(p.ambY, lut, weights);
        cv::addWeighted(lapA, 0.5, lapF, 0.5, 0.0, detail);
        cv::add(up, detail, recon, cv::noArray(), CV_8U);
        recon.convertTo(out, CV_8U, 1.1);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCols) * kRows);
}
BENCHMARK(BM_cvFuseFinestLevel);

}  // namespace
