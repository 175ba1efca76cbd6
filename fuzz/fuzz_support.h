// Helpers of the fuzz harnesses: reading choices from the fuzzer's bytes, and caller buffers
// that end at an inaccessible page and can be made read-only.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace duolux::fuzz {

// Takes values from the front of the input; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : u32() % n; }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // The rest of the input, to fill planes with.
    const uint8_t* rest() const { return data_ + at_; }
    size_t restSize() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// `size` bytes that end exactly at an inaccessible page, in a mapping that backs only the pages
// that are touched (strides far above the width cost address space, not memory).
class PageEndRegion {
public:
    explicit PageEndRegion(size_t size) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = ((size + page - 1) / page + 1) * page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(base);
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = base_ + mapped_ - page - size;
    }
    ~PageEndRegion() { munmap(base_, mapped_); }
    PageEndRegion(const PageEndRegion&) = delete;
    PageEndRegion& operator=(const PageEndRegion&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    // From now on any write into the region faults.
    void makeReadOnly() {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mprotect(base_, mapped_ - page, PROT_READ);
    }

private:
    size_t size_, mapped_;
    uint8_t* base_;
    uint8_t* data_;
};

// Fills `rows` rows of `rowBytes` bytes at `stride` apart, cycling through `bytes`.
inline void fillRows(uint8_t* data, size_t rows, size_t rowBytes, size_t stride,
                     const uint8_t* bytes, size_t count) {
    size_t k = 0;
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < rowBytes; ++c) {
            data[r * stride + c] = count ? bytes[k % count] : uint8_t(r * 31 + c * 7);
            ++k;
        }
}

// Stops the run as a crash would, so that libFuzzer keeps the input.
#define DUOLUX_FUZZ_CHECK(condition) \
    do {                             \
        if (!(condition)) __builtin_trap(); \
    } while (0)

}  // namespace duolux::fuzz
