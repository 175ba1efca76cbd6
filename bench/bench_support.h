// Textured synthetic frames and the peers' thread count, shared by the benchmarks.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "memory/plane_allocator.h"

namespace duolux::bench {

// OpenCV's thread count for the peers of a benchmark, set while the object lives and restored
// after: `threads` of them, or OpenCV's own count (every core) for 0.
class OpenCvThreads {
public:
    explicit OpenCvThreads(int threads) : saved_(cv::getNumThreads()) {
        if (threads > 0) cv::setNumThreads(threads);
    }
    ~OpenCvThreads() { cv::setNumThreads(saved_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int saved_;
};

// A smooth, textured 8-bit plane: blurred noise over gradients, from a fixed seed.
inline cv::Mat texturedPlane(int cols, int rows, int channels = 1, uint64_t seed = 1234) {
    cv::Mat noise(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat plane;
    cv::GaussianBlur(noise, plane, cv::Size(0, 0), 1.5);
    return plane;
}

// An NV21 ambient / flash pair of one scene: the bundled sample frame scaled to the size with
// fine texture added, and an ambient frame at about half the brightness, seen through a small
// known homography (a few pixels of shift, a fraction of a degree of rotation).
struct Nv21Pair {
    cv::Mat ambientY, ambientVU, flashY, flashVU;
    cv::Matx33d flashToAmbient;
};

inline Nv21Pair scenePair(int cols, int rows) {
    Nv21Pair pair;
    cv::Mat sample(400, 600, CV_8UC1);
    cv::Mat sampleVU(200, 300, CV_8UC2);
    if (FILE* file = std::fopen(DUOLUX_SOURCE_DIR "/data/flash.nv21", "rb")) {
        const bool ok = std::fread(sample.data, 1, 600 * 400, file) == 600 * 400 &&
                        std::fread(sampleVU.data, 1, 300 * 200 * 2, file) == 300 * 200 * 2;
        std::fclose(file);
        if (!ok) sample = texturedPlane(600, 400), sampleVU = texturedPlane(300, 200, 2);
    } else {
        sample = texturedPlane(600, 400), sampleVU = texturedPlane(300, 200, 2);
    }
    cv::resize(sample, pair.flashY, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    cv::resize(sampleVU, pair.flashVU, cv::Size(cols / 2, rows / 2), 0, 0, cv::INTER_LINEAR);
    cv::Mat grain = texturedPlane(cols, rows, 1, 99);
    cv::addWeighted(pair.flashY, 1.0, grain, 0.25, -32.0, pair.flashY);

    const double angle = 0.3 * CV_PI / 180.0;
    pair.flashToAmbient = cv::Matx33d(std::cos(angle), -std::sin(angle), 4.25,
                                      std::sin(angle), std::cos(angle), -2.5, 1e-7, -1e-7, 1);
    cv::Mat darker = pair.flashY * 0.55;
    // ambient(H p) = flash(p): warpPerspective maps with the inverse of the matrix it is given.
    cv::warpPerspective(darker, pair.ambientY, cv::Mat(pair.flashToAmbient),
                        pair.flashY.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::Matx33d half = pair.flashToAmbient;
    half(0, 2) *= 0.5, half(1, 2) *= 0.5, half(2, 0) *= 2.0, half(2, 1) *= 2.0;
    cv::warpPerspective(pair.flashVU, pair.ambientVU, cv::Mat(half), pair.flashVU.size(),
                        cv::INTER_NEAREST, cv::BORDER_REFLECT);
    return pair;
}

// The bundled ambient / flash pair (rendered from one photograph, with a real camera movement
// between the shots) scaled to the size; empty planes when the sample files cannot be read.
inline Nv21Pair photoPair(int cols, int rows) {
    Nv21Pair pair;
    const char* names[2] = {DUOLUX_SOURCE_DIR "/data/ambient.nv21",
                            DUOLUX_SOURCE_DIR "/data/flash.nv21"};
    cv::Mat* planes[2][2] = {{&pair.ambientY, &pair.ambientVU}, {&pair.flashY, &pair.flashVU}};
    for (int k = 0; k < 2; ++k) {
        cv::Mat y(400, 600, CV_8UC1), vu(200, 300, CV_8UC2);
        FILE* file = std::fopen(names[k], "rb");
        if (file == nullptr) return Nv21Pair();
        const bool ok = std::fread(y.data, 1, 600 * 400, file) == 600 * 400 &&
                        std::fread(vu.data, 1, 300 * 200 * 2, file) == 300 * 200 * 2;
        std::fclose(file);
        if (!ok) return Nv21Pair();
        cv::resize(y, *planes[k][0], cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
        cv::resize(vu, *planes[k][1], cv::Size(cols / 2, rows / 2), 0, 0, cv::INTER_LINEAR);
    }
    pair.flashToAmbient = cv::Matx33d::eye();  // not known for the rendered pair
    return pair;
}

// Counts the bytes of every Mat buffer allocated while it is installed, to report the peak
// extra memory a call needs beyond its inputs and outputs: the buffers of the default
// allocator and the planes the pipeline maps itself (reported through the mapping observer
// while this allocator lives).
class CountingAllocator : public cv::MatAllocator {
public:
    explicit CountingAllocator(cv::MatAllocator* base) : base_(base) {
        active() = this;
        duolux::setMappingObserver([](std::ptrdiff_t bytes) { active()->add(bytes); });
    }
    ~CountingAllocator() override {
        duolux::setMappingObserver(nullptr);
        active() = nullptr;
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = base_->allocate(dims, sizes, type, data, step, flags, usage);
        if (u != nullptr) {
            u->currAllocator = this;
            add(static_cast<std::ptrdiff_t>(u->size));
        }
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return base_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override {
        add(-static_cast<std::ptrdiff_t>(u->size));
        u->currAllocator = base_;
        base_->deallocate(u);
    }
    size_t peak() const { return peak_.load(); }

private:
    static CountingAllocator*& active() {
        static CountingAllocator* counting = nullptr;
        return counting;
    }
    void add(std::ptrdiff_t bytes) const {
        const std::ptrdiff_t now = current_ += bytes;
        size_t seen = peak_.load();
        while (now > 0 && size_t(now) > seen && !peak_.compare_exchange_weak(seen, size_t(now))) {
        }
    }

    cv::MatAllocator* base_;
    mutable std::atomic<std::ptrdiff_t> current_{0};
    mutable std::atomic<size_t> peak_{0};
};

// NV21 planes (VU as CV_8UC2) as the BGR picture a user of OpenCV would work on.
inline cv::Mat bgrFromNv21(const cv::Mat& y, const cv::Mat& vu) {
    cv::Mat nv21(y.rows * 3 / 2, y.cols, CV_8UC1);
    y.copyTo(nv21(cv::Rect(0, 0, y.cols, y.rows)));
    vu.reshape(1, vu.rows).copyTo(nv21(cv::Rect(0, y.rows, y.cols, y.rows / 2)));
    cv::Mat bgr;
    cv::cvtColor(nv21, bgr, cv::COLOR_YUV2BGR_NV21);
    return bgr;
}

}  // namespace duolux::bench
