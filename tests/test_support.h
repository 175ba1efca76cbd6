// Fixtures shared by the test files: random planes, buffers that end at a guard, the widths a
// vector body is checked at, and a byte-for-byte comparison of planes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace duolux::test {

// Random 8-bit plane (any channel count) from a fixed seed.
// The seed is mixed first: cv::RNG streams from small neighbouring seeds are correlated
// (seeds 5 and 15 give planes with a correlation of 0.33), which would make "unrelated" frames
// registrable.
inline cv::Mat randomPlane(int rows, int cols, int type = CV_8UC1, uint64_t seed = 42) {
    cv::Mat m(rows, cols, type);
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    cv::RNG rng(z ^ (z >> 31));
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// One frame of the bundled sample pair ("ambient" or "flash"), 600 x 400, from its raw NV21
// copy, so that no image codec is needed. Empty planes when the file is missing.
struct SampleFrame {
    cv::Mat y, vu;  // CV_8UC1 400 x 600, CV_8UC2 200 x 300
};

inline SampleFrame loadSampleFrame(const std::string& name) {
    constexpr int kWidth = 600, kHeight = 400;
    std::ifstream file(std::string(DUOLUX_SOURCE_DIR) + "/data/" + name + ".nv21", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    SampleFrame frame;
    if (bytes.size() != size_t(kWidth) * kHeight * 3 / 2) return frame;
    char* data = const_cast<char*>(bytes.data());
    frame.y = cv::Mat(kHeight, kWidth, CV_8UC1, data).clone();
    frame.vu = cv::Mat(kHeight / 2, kWidth / 2, CV_8UC2, data + kWidth * kHeight).clone();
    return frame;
}

// A byte buffer followed by guard bytes that must stay untouched: an overrun writes into them.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0)
        : size_(size), bytes_(size + kGuard, fill) {
        std::memset(bytes_.data() + size, kGuardByte, kGuard);
    }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return size_; }
    bool guardIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[size_ + i] != kGuardByte) return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    size_t size_;
    std::vector<uint8_t> bytes_;
};

// `size` bytes of their own pages with an inaccessible page right after their end or right
// before their start, so reading or writing one byte beyond that side faults.
class GuardPageBuffer {
public:
    enum class Guard { AfterEnd, BeforeStart };
    GuardPageBuffer(size_t size, Guard guard) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = ((size + page - 1) / page + 1) * page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(base);
        if (guard == Guard::AfterEnd) {
            mprotect(base_ + mapped_ - page, page, PROT_NONE);
            data_ = base_ + mapped_ - page - size;
        } else {
            mprotect(base_, page, PROT_NONE);
            data_ = base_ + page;
        }
    }
    ~GuardPageBuffer() { munmap(base_, mapped_); }
    GuardPageBuffer(const GuardPageBuffer&) = delete;
    GuardPageBuffer& operator=(const GuardPageBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    size_t mapped_;
    uint8_t* base_;
    uint8_t* data_;
};

// Bytes that end exactly at an inaccessible page. Kernel tests place their rows at the end of
// such buffers.
class PageEndBuffer : public GuardPageBuffer {
public:
    explicit PageEndBuffer(size_t size) : GuardPageBuffer(size, Guard::AfterEnd) {}
};

// Element counts around every lane boundary of the vector bodies (8 and 16 lanes, one to four
// registers, 16-byte loads from any offset): every count up to 70, and either side of 128 and
// 256. Kernel tests run a vector body against its scalar form at each of them.
inline const std::vector<int>& laneWidths() {
    static const std::vector<int> widths = [] {
        std::vector<int> w;
        for (int i = 0; i <= 70; ++i) w.push_back(i);
        for (int i : {127, 128, 129, 255, 256, 257}) w.push_back(i);
        return w;
    }();
    return widths;
}

// Same size, same type and the same bytes in every element (views are compared row by row, so
// padding does not count; floats compare by their bits). The failure names the first
// differing element.
inline ::testing::AssertionResult sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return ::testing::AssertionFailure() << "size or type differs: " << a.size() << " type "
                                             << a.type() << " vs " << b.size() << " type "
                                             << b.type();
    const size_t elem = a.elemSize(), rowBytes = size_t(a.cols) * elem;
    for (int y = 0; y < a.rows; ++y) {
        const uint8_t* pa = a.ptr<uint8_t>(y);
        const uint8_t* pb = b.ptr<uint8_t>(y);
        if (std::memcmp(pa, pb, rowBytes) == 0) continue;
        size_t i = 0;
        while (pa[i] == pb[i]) ++i;
        return ::testing::AssertionFailure()
               << "first difference at (" << i / elem << ", " << y << ") byte " << i % elem
               << ": " << int(pa[i]) << " vs " << int(pb[i]);
    }
    return ::testing::AssertionSuccess();
}

// Bytes that start exactly after an inaccessible page, so reading one byte before the start
// faults.
class PageStartBuffer : public GuardPageBuffer {
public:
    explicit PageStartBuffer(size_t size) : GuardPageBuffer(size, Guard::BeforeStart) {}
};

}  // namespace duolux::test
