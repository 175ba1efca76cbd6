// The multiply-with-carry generator of cv::RNG, reproduced so that the sampler's sequence is
// fixed by this library and not by the image library's version.
#pragma once

#include <cstdint>

namespace duolux {

class MwcRandom {
public:
    // 2^32 - 1 is cv::RNG's default seed.
    static constexpr uint64_t kDefaultSeed = 0xFFFFFFFFu;
    static constexpr uint64_t kMultiplier = 4164903690u;

    explicit MwcRandom(uint64_t seed = kDefaultSeed) : state_(seed) {}

    uint32_t next() {
        state_ = static_cast<uint64_t>(static_cast<uint32_t>(state_)) * kMultiplier + (state_ >> 32);
        return static_cast<uint32_t>(state_);
    }
    // next() mod m; m must not be 0.
    uint32_t below(uint32_t m) { return next() % m; }

private:
    uint64_t state_;
};

}  // namespace duolux
