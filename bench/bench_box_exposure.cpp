// The box mean (whole-image and streamed two-image forms) beside cv::blur, the exposure
// equalisation beside the OpenCV calls that cover most of its work, and its per-pixel row
// kernels on one thread beside cv::LUT, cv::sum and cv::multiply on one thread.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "engine/row_pipeline.h"
#include "exposure/box_blur_ops.h"
#include "exposure/box_filter.h"
#include "exposure/equalize_exposure.h"
#include "exposure/exposure_kernels.h"
#include "exposure/exposure_tables.h"

namespace {

struct BoxCase {
    int cols, rows, k;
};

// A 4000 x 3000 frame at half size with its window, and a 1000 x 752 frame likewise.
const BoxCase kBoxCases[] = {{2000, 1500, 101}, {500, 376, 25}};

void setBoxCounters(benchmark::State& state, const BoxCase& c, int images) {
    state.SetItemsProcessed(state.iterations() * int64_t(c.cols) * c.rows * images);
    state.SetLabel(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " k" +
                   std::to_string(c.k) + (images > 1 ? " x2" : ""));
}

void BM_boxFilterImage(benchmark::State& state) {
    const BoxCase& c = kBoxCases[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(c.cols, c.rows);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        duolux::boxFilterImage(src.data, c.cols, c.rows, int(src.step), c.k, c.k, dst.data,
                               int(dst.step));
        benchmark::DoNotOptimize(dst.data);
    }
    setBoxCounters(state, c, 1);
}

void BM_cvBlur(benchmark::State& state) {
    const BoxCase& c = kBoxCases[state.range(0)];
    const cv::Mat src = duolux::bench::texturedPlane(c.cols, c.rows);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        cv::blur(src, dst, cv::Size(c.k, c.k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
    setBoxCounters(state, c, 1);
}

// Two images blurred together by the two chained row operations on the worker pool.
void BM_streamedTwoImageBlur(benchmark::State& state) {
    const BoxCase& c = kBoxCases[state.range(0)];
    const cv::Mat srcA = duolux::bench::texturedPlane(c.cols, c.rows, 1, 1);
    const cv::Mat srcB = duolux::bench::texturedPlane(c.cols, c.rows, 1, 2);
    cv::Mat dstA, dstB;
    for (auto _ : state) {
        cv::Mat colSumsA, colSumsB;
        duolux::RowPipeline pipeline;
        duolux::RowOpTwoImageBlurMxNU8S1 first(nullptr, srcA, srcB, cv::Size(c.k, c.k), colSumsA,
                                               colSumsB);
        duolux::RowOpTwoImageBlurMxNU8S2 second(&first, cv::Size(c.k, c.k), dstA, dstB);
        pipeline.append(first);
        pipeline.append(second);
        duolux::runPipeline(pipeline);
        benchmark::DoNotOptimize(dstA.data);
    }
    setBoxCounters(state, c, 2);
}

// The same two means by the one-operation form on the worker pool; its rings of means are read
// as they are written by a consumer that copies each row out.
class MeanRowCopy : public duolux::RowOperationBase {
public:
    MeanRowCopy(duolux::RowOpTwoImageBoxMean& means, cv::Mat& outA, cv::Mat& outB)
        : RowOperationBase(&means, unsigned(means.rows), duolux::kMaxRowsInFlight,
                           means.consumerLookahead()),
          ringA(means.dstA), ringB(means.dstB), outA(outA), outB(outB) {}
    void processRow(unsigned row) override {
        const int r = int(row);
        ringA.row(r % ringA.rows).copyTo(outA.row(r));
        ringB.row(r % ringB.rows).copyTo(outB.row(r));
    }
    cv::Mat ringA, ringB, outA, outB;
};

void BM_boxMeanOneOperation(benchmark::State& state) {
    const BoxCase& c = kBoxCases[state.range(0)];
    const cv::Mat srcA = duolux::bench::texturedPlane(c.cols, c.rows, 1, 1);
    const cv::Mat srcB = duolux::bench::texturedPlane(c.cols, c.rows, 1, 2);
    cv::Mat dstA(srcA.size(), CV_8UC1), dstB(srcB.size(), CV_8UC1);
    for (auto _ : state) {
        cv::Mat ringA, ringB;
        duolux::RowPipeline pipeline;
        duolux::RowOpTwoImageBoxMean means(nullptr, srcA, srcB, c.rows, cv::Size(c.k, c.k), ringA,
                                           ringB);
        MeanRowCopy copy(means, dstA, dstB);
        pipeline.append(means);
        pipeline.append(copy);
        duolux::runPipeline(pipeline);
        benchmark::DoNotOptimize(dstA.data);
    }
    setBoxCounters(state, c, 2);
}

void BM_cvBlurTwoImages(benchmark::State& state) {
    const BoxCase& c = kBoxCases[state.range(0)];
    const cv::Mat srcA = duolux::bench::texturedPlane(c.cols, c.rows, 1, 1);
    const cv::Mat srcB = duolux::bench::texturedPlane(c.cols, c.rows, 1, 2);
    cv::Mat dstA(srcA.size(), CV_8UC1), dstB(srcB.size(), CV_8UC1);
    for (auto _ : state) {
        cv::blur(srcA, dstA, cv::Size(c.k, c.k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::blur(srcB, dstB, cv::Size(c.k, c.k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dstA.data);
    }
    setBoxCounters(state, c, 2);
}

constexpr int kFrameCols = 4000, kFrameRows = 3000;

void setFrameCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(kFrameCols) * kFrameRows);
    state.SetLabel("4000x3000 pair");
}

// The whole stage in place on a 4000 x 3000 pair (copies restored outside the timing).
void BM_equalizeExposure(benchmark::State& state) {
    const cv::Mat ambient0 = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat flash0 = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 12);
    const cv::Mat lift = duolux::makeLiftLUT(duolux::kAmbientLiftParams);
    const cv::Mat identity = duolux::makeIdentityLUT();
    const cv::Mat gains = duolux::makeGainLUT();
    cv::Mat ambient = ambient0.clone(), flash = flash0.clone();
    for (auto _ : state) {
        state.PauseTiming();
        ambient0.copyTo(ambient);
        flash0.copyTo(flash);
        state.ResumeTiming();
        duolux::equalizeExposure(ambient, flash, lift, identity, gains, ambient, flash);
        benchmark::DoNotOptimize(ambient.data);
    }
    setFrameCounters(state);
}

// The parts OpenCV covers: the tone curve, two 2:1 area reductions and two 101 x 101 box
// means at half size, and the half-size gains brought back to full size. The 2-D gain lookup
// itself has no OpenCV call and is left out, so this peer does less work than the stage.
void BM_cvEqualizeParts(benchmark::State& state) {
    const cv::Mat ambient0 = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat flash0 = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 12);
    const cv::Mat lift = duolux::makeLiftLUT(duolux::kAmbientLiftParams);
    cv::Mat ambient, halfA, halfF, meanA, meanF, fullA, fullF;
    const cv::Size half(kFrameCols / 2, kFrameRows / 2);
    for (auto _ : state) {
        cv::LUT(ambient0, lift, ambient);
        cv::resize(ambient, halfA, half, 0, 0, cv::INTER_AREA);
        cv::resize(flash0, halfF, half, 0, 0, cv::INTER_AREA);
        cv::blur(halfA, meanA, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::blur(halfF, meanF, cv::Size(101, 101), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::resize(meanA, fullA, ambient0.size(), 0, 0, cv::INTER_NEAREST);
        cv::resize(meanF, fullF, ambient0.size(), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(fullA.data);
        benchmark::DoNotOptimize(fullF.data);
    }
    setFrameCounters(state);
}

// The tone curve over a 4000 x 3000 plane, row by row on one thread.
void BM_tableRows(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat lift = duolux::makeLiftLUT(duolux::kAmbientLiftParams);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        for (int y = 0; y < src.rows; ++y)
            duolux::applyTableRow(src.ptr(y), src.cols, lift.ptr(), dst.ptr(y));
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrameCols) * kFrameRows);
    state.SetLabel("4000x3000 one thread");
}

void BM_cvLUTOneThread(benchmark::State& state) {
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat src = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat lift = duolux::makeLiftLUT(duolux::kAmbientLiftParams);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        cv::LUT(src, lift, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrameCols) * kFrameRows);
    state.SetLabel("4000x3000 one thread");
}

// The sum of a 4000 x 3000 plane, row by row on one thread (the ambient mean the pair call
// takes from the tone-curve pass), beside cv::sum on one thread.
void BM_pixelSumRows(benchmark::State& state) {
    const cv::Mat src = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int y = 0; y < src.rows; ++y) sum += duolux::pixelSumRow(src.ptr(y), src.cols);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrameCols) * kFrameRows);
    state.SetLabel("4000x3000 one thread");
}

void BM_cvSumOneThread(benchmark::State& state) {
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat src = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    for (auto _ : state) {
        const cv::Scalar sum = cv::sum(src);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrameCols) * kFrameRows);
    state.SetLabel("4000x3000 one thread");
}

// The block gains over a 4000 x 3000 pair from half-size means, row pair by row pair on one
// thread. OpenCV has no 2-D table lookup; its nearest peer, a per-pixel gain plane applied with
// cv::multiply, follows on the same pair.
void BM_blockGainRows(benchmark::State& state) {
    const cv::Mat ambient = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat flash = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 12);
    cv::Mat ambientMean, flashMean;
    cv::resize(ambient, ambientMean, cv::Size(kFrameCols / 2, kFrameRows / 2), 0, 0, cv::INTER_AREA);
    cv::resize(flash, flashMean, ambientMean.size(), 0, 0, cv::INTER_AREA);
    const cv::Mat gains = duolux::makeGainLUT();
    cv::Mat ambientOut(ambient.size(), CV_8UC1), flashOut(flash.size(), CV_8UC1);
    for (auto _ : state) {
        for (int r = 0; r < ambientMean.rows; ++r) {
            const duolux::BlockRows rows{{ambient.ptr(2 * r), ambient.ptr(2 * r + 1)},
                                         {flash.ptr(2 * r), flash.ptr(2 * r + 1)},
                                         {ambientOut.ptr(2 * r), ambientOut.ptr(2 * r + 1)},
                                         {flashOut.ptr(2 * r), flashOut.ptr(2 * r + 1)}};
            duolux::equalizeBlockRow(rows, ambientMean.ptr(r), flashMean.ptr(r), ambientMean.cols,
                                     gains.ptr<uint16_t>(), gains.step1());
        }
        benchmark::DoNotOptimize(ambientOut.data);
        benchmark::DoNotOptimize(flashOut.data);
    }
    setFrameCounters(state);
    state.SetLabel("4000x3000 pair one thread");
}

void BM_cvMultiplyGainsOneThread(benchmark::State& state) {
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat ambient = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 11);
    const cv::Mat flash = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 12);
    const cv::Mat gainA = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 13);
    const cv::Mat gainF = duolux::bench::texturedPlane(kFrameCols, kFrameRows, 1, 14);
    cv::Mat ambientOut, flashOut;
    for (auto _ : state) {
        cv::multiply(ambient, gainA, ambientOut, 1.0 / 64);
        cv::multiply(flash, gainF, flashOut, 1.0 / 64);
        benchmark::DoNotOptimize(ambientOut.data);
        benchmark::DoNotOptimize(flashOut.data);
    }
    setFrameCounters(state);
    state.SetLabel("4000x3000 pair one thread");
}

}  // namespace

BENCHMARK(BM_boxFilterImage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvBlur)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_streamedTwoImageBlur)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_boxMeanOneOperation)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvBlurTwoImages)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_equalizeExposure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cvEqualizeParts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tableRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvLUTOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixelSumRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvSumOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blockGainRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvMultiplyGainsOneThread)->Unit(benchmark::kMillisecond);
