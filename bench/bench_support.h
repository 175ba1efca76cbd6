// Textured synthetic frames shared by the benchmarks.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace duolux::bench {

// A smooth, textured 8-bit plane: blurred noise over gradients, from a fixed seed.
inline cv::Mat texturedPlane(int cols, int rows, int channels = 1, uint64_t seed = 1234) {
    cv::Mat noise(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat plane;
    cv::GaussianBlur(noise, plane, cv::Size(0, 0), 1.5);
    return plane;
}

}  // namespace duolux::bench
