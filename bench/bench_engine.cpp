// The engine's fixed cost per run: runs of a few rows that do almost nothing, back to back as a
// call's runs come, beside OpenCV's parallel loop over as many stripes; and a two-step chain
// over a 1080p plane through a ring of rows, where the cost is the rows passing between cores.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/row_operation.h"
#include "engine/row_pipeline.h"
#include "engine/worker_pool.h"

namespace {

using duolux::RowOperationBase;

// Rows that only count themselves.
class CountOp : public RowOperationBase {
public:
    explicit CountOp(unsigned rows) : RowOperationBase(nullptr, rows, duolux::kMaxRowsInFlight, 0) {}
    void processRow(unsigned) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<unsigned> count{0};
};

void BM_EngineTinyRun(benchmark::State& state) {
    const unsigned rows = unsigned(state.range(0));
    duolux::setPipelineWorkers(int(state.range(1)));
    for (auto _ : state) {
        CountOp op(rows);
        duolux::RowPipeline pipeline;
        pipeline.append(op);
        duolux::runPipeline(pipeline);
        benchmark::DoNotOptimize(op.count.load());
    }
    duolux::setPipelineWorkers(duolux::kPoolThreads);
}
BENCHMARK(BM_EngineTinyRun)->ArgsProduct({{4, 64}, {4, 1}})->Unit(benchmark::kMicrosecond);

// What a user would write instead: OpenCV's parallel loop over as many stripes.
void BM_openCvParallelForTiny(benchmark::State& state) {
    const int rows = int(state.range(0));
    for (auto _ : state) {
        std::atomic<unsigned> count{0};
        cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
            count.fetch_add(unsigned(range.size()), std::memory_order_relaxed);
        });
        benchmark::DoNotOptimize(count.load());
    }
}
BENCHMARK(BM_openCvParallelForTiny)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

// A chain of steps over a 1920 x 1080 plane: the first reads the source plane, each later step
// sums every column over three rows of its producer's ring (look-ahead 1), and the last writes
// the output plane. Each ring holds what the claim rules allow to be alive at once. The cost
// beyond one worker's is the rows passing from core to core and the claims.
constexpr int kCols = 1920, kRows = 1080;
constexpr int kRingRows = int(3 * duolux::kMaxRowsInFlight + 1);

class RingStep : public RowOperationBase {
public:
    RingStep(RingStep* producer, const cv::Mat* src, cv::Mat& out)
        : RowOperationBase(producer, kRows, duolux::kMaxRowsInFlight, producer ? 1 : 0),
          from_(producer), src_(src), out_(out) {}
    void processRow(unsigned row) override {
        uint8_t* d = out_.ptr<uint8_t>(int(row % unsigned(out_.rows)));
        if (from_ == nullptr) {
            const uint8_t* s = src_->ptr<uint8_t>(int(row));
            for (int x = 0; x < kCols; ++x) d[x] = uint8_t(s[x] ^ 0x5a);
            return;
        }
        const cv::Mat& in = from_->out_;
        const unsigned n = unsigned(in.rows);
        const uint8_t* a = in.ptr<uint8_t>(int((row == 0 ? 0 : row - 1) % n));
        const uint8_t* b = in.ptr<uint8_t>(int(row % n));
        const uint8_t* c = in.ptr<uint8_t>(int(std::min(row + 1, totalRows - 1) % n));
        for (int x = 0; x < kCols; ++x) d[x] = uint8_t((a[x] + 2 * b[x] + c[x]) >> 2);
    }

private:
    RingStep* from_;
    const cv::Mat* src_;
    cv::Mat& out_;
};

void BM_EngineRingChain(benchmark::State& state) {
    const int steps = int(state.range(0));
    duolux::setPipelineWorkers(int(state.range(1)));
    cv::Mat src(kRows, kCols, CV_8UC1), dst(kRows, kCols, CV_8UC1);
    cv::randu(src, 0, 256);
    std::vector<cv::Mat> rings;
    for (int i = 0; i + 1 < steps; ++i) rings.emplace_back(kRingRows, kCols, CV_8UC1, cv::Scalar(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<RingStep>> ops;
        duolux::RowPipeline pipeline;
        for (int i = 0; i < steps; ++i) {
            ops.push_back(std::make_unique<RingStep>(i ? ops.back().get() : nullptr, &src,
                                                     i + 1 < steps ? rings[size_t(i)] : dst));
            pipeline.append(*ops.back());
        }
        duolux::runPipeline(pipeline);
        benchmark::DoNotOptimize(dst.data);
    }
    duolux::setPipelineWorkers(duolux::kPoolThreads);
}
BENCHMARK(BM_EngineRingChain)->ArgsProduct({{2, 6}, {4, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
