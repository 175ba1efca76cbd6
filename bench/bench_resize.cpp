// pixResizeImage beside cv::resize on the same planes: the 8-bit area reductions, and the
// calls the export hands on (nearest-neighbour on 2-byte pixels takes its own path), and the
// 2:1 and 4:1 row kernels on one thread beside cv::resize INTER_AREA on one thread.
#include <benchmark/benchmark.h>

#include <memory>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "duolux.h"
#include "engine/row_pipeline.h"
#include "engine/row_units.h"
#include "resize/box_reduce.h"
#include "resize/enlarge_ops.h"

namespace {

// Pairs library resizes with OpenCV peers that read the same case table and build the same source
// from the same seed, so a pair differs in the resize work alone. The benchmark argument is an
// index into a case table, or the reduction factor itself for the box kernels. Sources are made
// before the timed loop, and DoNotOptimize on an output pointer keeps the work from being dropped.
// The peers named OneThread hold an OpenCvThreads object for the whole run; the other peers leave
// OpenCV's thread count as it is.
struct ResizeCase {
    int srcCols, srcRows, dstCols, dstRows;
};

// The first case shrinks by 16.32 in both directions (3264 / 200 and 2448 / 150), so source pixels
// straddle output pixels; the second is an exact 4:1.
const ResizeCase kResizeCases[] = {{3264, 2448, 200, 150}, {4000, 3000, 1000, 750}};

// Throughput counts source pixels, because an area reduction has to read them all: the second case
// is 12 million items per iteration although it writes only 750,000.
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
        // The call gets raw pointers, so dst must already have its full size here; both steps are
        // in bytes.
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
        // dst already has the requested size and type, so cv::resize writes into it and no
        // allocation is timed.
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    setPixels(state, c);
}

// type and interpolation hold OpenCV's own codes, which the peer uses directly and the library
// call casts to its enums.
struct OtherCase {
    int type, interpolation, srcCols, srcRows, dstCols, dstRows;
    const char* label;
};

// The linear case shrinks by about 2.08 (4000 / 1920), not a whole factor. The labels are written
// by hand and must be changed together with the numbers.
const OtherCase kOtherCases[] = {
    {CV_16UC1, cv::INTER_NEAREST, 4000, 3000, 1000, 750, "16-bit nearest 4000x3000->1000x750"},
    {CV_16UC1, cv::INTER_NEAREST, 1000, 750, 4000, 3000, "16-bit nearest 1000x750->4000x3000"},
    {CV_8UC2, cv::INTER_NEAREST, 2000, 1500, 4000, 3000, "8-bit x2 nearest 2000x1500->4000x3000"},
    {CV_8UC1, cv::INTER_LINEAR, 4000, 3000, 1920, 1440, "8-bit linear 4000x3000->1920x1440"},
};

cv::Mat otherSource(const OtherCase& c) {
    cv::Mat src = duolux::bench::texturedPlane(c.srcCols, c.srcRows, CV_MAT_CN(c.type));
    // The factor 200 spreads 8-bit noise over the 16-bit range without saturating: 255 becomes
    // 51000, below 65535. The 8-bit cases keep their values.
    src.convertTo(src, c.type, CV_MAT_DEPTH(c.type) == CV_16U ? 200.0 : 1.0);
    return src;
}

void BM_pixResizeImageOther(benchmark::State& state) {
    const OtherCase& c = kOtherCases[state.range(0)];
    const cv::Mat src = otherSource(c);
    cv::Mat dst(c.dstRows, c.dstCols, c.type);
    for (auto _ : state) {
        // The casts hold only while the library's element and interpolation enums have the same
        // numbers as OpenCV's depth and INTER_ codes.
        pixResizeImage(src.data, c.srcCols, c.srcRows, unsigned(src.step),
                       pixElementDataType(CV_MAT_DEPTH(c.type)), unsigned(CV_MAT_CN(c.type)),
                       dst.data, c.dstCols, c.dstRows, unsigned(dst.step),
                       pixInterpolationType(c.interpolation));
        benchmark::DoNotOptimize(dst.data);
    }
    // Destination pixels are counted here, unlike in setPixels: 1000x750->4000x3000 is 12 million
    // items, so rates of the two groups don't compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(c.dstCols) * c.dstRows);
    state.SetLabel(c.label);
}

void BM_cvResizeOther(benchmark::State& state) {
    const OtherCase& c = kOtherCases[state.range(0)];
    const cv::Mat src = otherSource(c);
    cv::Mat dst(c.dstRows, c.dstCols, c.type);
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, c.interpolation);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(c.dstCols) * c.dstRows);
    state.SetLabel(c.label);
}

// range(0): the reduction factor, 2 or 4, of a 4000 x 3000 plane.
void BM_boxReduceRows(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    const cv::Mat src = duolux::bench::texturedPlane(4000, 3000);
    cv::Mat dst(src.rows / factor, src.cols / factor, CV_8UC1);
    // Any factor other than 4 selects the 2:1 kernel, so a new argument needs its own branch here.
    const auto reduce = factor == 4 ? duolux::boxReduceRow4 : duolux::boxReduceRow2;
    for (auto _ : state) {
        // Output row y starts at source row factor * y. At 4:1 the last one, 749, starts at row
        // 2996 and its block ends at 2999, the last source row.
        for (int y = 0; y < dst.rows; ++y)
            reduce(src.ptr(factor * y), int(src.step), unsigned(dst.cols), dst.ptr(y));
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.cols) * src.rows);
    state.SetLabel(std::to_string(factor) + ":1 4000x3000 one thread");
}

void BM_cvResizeAreaOneThread(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    // Must stay a named local: its destructor restores the thread count for the benchmarks that
    // follow.
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat src = duolux::bench::texturedPlane(4000, 3000);
    cv::Mat dst(src.rows / factor, src.cols / factor, CV_8UC1);
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.cols) * src.rows);
    state.SetLabel(std::to_string(factor) + ":1 4000x3000 one thread");
}

// The weight maps' enlargement from 200 columns to pyramid level 1 (12 MP and 1080p frames):
// the bilinear and the nearest plane in rows on one thread, beside the two cv::resize calls on
// one thread.
struct EnlargeCase {
    int srcCols, srcRows, dstCols, dstRows;
};
// The first case enlarges by exactly 10 both ways, the second by 4.8 across and about 4.82 down.
const EnlargeCase kEnlargeCases[] = {{200, 150, 2000, 1500}, {200, 112, 960, 540}};

// The factor 2 counts both output planes, so 2000x1500 gives 6 million items per iteration.
void setEnlargeLabel(benchmark::State& state, const EnlargeCase& c) {
    state.SetItemsProcessed(state.iterations() * int64_t(c.dstCols) * c.dstRows * 2);
    state.SetLabel(std::to_string(c.srcCols) + "x" + std::to_string(c.srcRows) + "->" +
                   std::to_string(c.dstCols) + "x" + std::to_string(c.dstRows) +
                   " linear + nearest, one thread");
}

void BM_enlargeLinearNearestRows(benchmark::State& state) {
    const EnlargeCase& c = kEnlargeCases[state.range(0)];
    const cv::Mat a = duolux::bench::texturedPlane(c.srcCols, c.srcRows, 1, 3);
    const cv::Mat b = duolux::bench::texturedPlane(c.srcCols, c.srcRows, 1, 4);
    cv::Mat linear, nearest;
    for (auto _ : state) {
        // Declared ahead of the producer because the two refer to each other: the lambda captures
        // this pointer by reference, while the enlarger's constructor needs the producer's
        // address. The lambda must not run before the pointer is filled below.
        std::unique_ptr<duolux::EnlargeLinearNearest> enlarge;
        duolux::RowOpUnits producer(nullptr, 1, [&](unsigned) {
            enlarge->start(a, b, linear, nearest);
        });
        // Construction takes sizes only; the planes themselves arrive through start() when the
        // producer runs. Building the operations and the pipeline is part of the timed iteration.
        enlarge = std::make_unique<duolux::EnlargeLinearNearest>(
            &producer, a.size(), cv::Size(c.dstCols, c.dstRows));
        duolux::RowPipeline pipeline;
        // Appended in order of dependence: the producer calls start() before the column and row
        // operations need the planes.
        pipeline.append(producer);
        pipeline.append(enlarge->columns());
        pipeline.append(enlarge->rows());
        duolux::runPipelineHere(pipeline);
        benchmark::DoNotOptimize(nearest.data);
    }
    setEnlargeLabel(state, c);
}

void BM_cvResizeLinearNearestOneThread(benchmark::State& state) {
    const EnlargeCase& c = kEnlargeCases[state.range(0)];
    const duolux::bench::OpenCvThreads oneThread(1);
    const cv::Mat a = duolux::bench::texturedPlane(c.srcCols, c.srcRows, 1, 3);
    const cv::Mat b = duolux::bench::texturedPlane(c.srcCols, c.srcRows, 1, 4);
    cv::Mat linear, nearest;
    for (auto _ : state) {
        // Both outputs start empty, so the first iteration allocates them and later ones reuse the
        // buffers.
        cv::resize(a, linear, cv::Size(c.dstCols, c.dstRows), 0, 0, cv::INTER_LINEAR);
        cv::resize(b, nearest, cv::Size(c.dstCols, c.dstRows), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(nearest.data);
    }
    setEnlargeLabel(state, c);
}

}  // namespace

// DenseRange includes its upper end, so 0 to 3 covers the four entries of kOtherCases. A new table
// entry needs a wider range on both benchmarks of the pair.
BENCHMARK(BM_pixResizeImageOther)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvResizeOther)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixResizeImage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvResizeArea)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// These arguments are the reduction factors themselves, not table indices.
BENCHMARK(BM_boxReduceRows)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvResizeAreaOneThread)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enlargeLinearNearestRows)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cvResizeLinearNearestOneThread)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
