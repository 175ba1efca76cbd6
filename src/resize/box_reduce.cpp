#include "resize/box_reduce.h"

#include <cstddef>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void boxReduceRow2NestedScalar(const uint8_t* row, int rowStep, unsigned int from,
                               unsigned int to, uint8_t* out) {
    const uint8_t* in0 = row;
    const uint8_t* in1 = row + rowStep;
    for (unsigned j = from; j < to; ++j) {
        const unsigned top = (in0[2 * j] + in0[2 * j + 1]) >> 1;
        const unsigned bottom = (in1[2 * j] + in1[2 * j + 1]) >> 1;
        out[j] = static_cast<uint8_t>((top + bottom) >> 1);
    }
}

void boxReduceRow2Scalar(const uint8_t* row, int rowStep, unsigned int from,
                         unsigned int to, uint8_t* out) {
    const uint8_t* in0 = row;
    const uint8_t* in1 = row + rowStep;
    for (unsigned j = from; j < to; ++j)
        out[j] = static_cast<uint8_t>(
            (in0[2 * j] + in0[2 * j + 1] + in1[2 * j] + in1[2 * j + 1]) >> 2);
}

void boxReduceRow4Scalar(const uint8_t* row, int rowStep, unsigned int from,
                         unsigned int to, uint8_t* out) {
    for (unsigned j = from; j < to; ++j) {
        unsigned sum = 0;
        for (int r = 0; r < 4; ++r) {
            // Row offsets in pointer width: three steps of a long row pass 2^31.
            const uint8_t* in = row + std::ptrdiff_t(r) * rowStep + 4 * j;
            sum += in[0] + in[1] + in[2] + in[3];
        }
        out[j] = static_cast<uint8_t>(sum >> 4);
    }
}

void boxReduceRow2(const uint8_t* row, int rowStep, unsigned int count, uint8_t* out) {
    const unsigned vectorEnd = count & ~15u;
#if CV_SIMD128
    const uint8_t* in0 = row;
    const uint8_t* in1 = row + rowStep;
    const cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
    // Each 16-bit lane of a little-endian load holds one horizontal pair (a | b << 8).
    auto pairMean = [&lowByte](const uint8_t* p) {
        const cv::v_uint16x8 v = cv::v_reinterpret_as_u16(cv::v_load(p));
        return ((v & lowByte) + (v >> 8)) >> 1;
    };
    for (unsigned j = 0; j < vectorEnd; j += 16) {
        const cv::v_uint16x8 first = (pairMean(in0 + 2 * j) + pairMean(in1 + 2 * j)) >> 1;
        const cv::v_uint16x8 second = (pairMean(in0 + 2 * j + 16) + pairMean(in1 + 2 * j + 16)) >> 1;
        cv::v_store(out + j, cv::v_pack(first, second));
    }
#else
    boxReduceRow2NestedScalar(row, rowStep, 0, vectorEnd, out);
#endif
    boxReduceRow2Scalar(row, rowStep, vectorEnd, count, out);
}

void boxReduceRow4(const uint8_t* row, int rowStep, unsigned int count, uint8_t* out) {
    unsigned j = 0;
#if CV_SIMD128
    const cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
    const cv::v_uint32x4 lowHalf = cv::v_setall_u32(0xFFFF);
    // Sums of horizontal pairs (16 bits a lane), added over the four rows, then lane pairs
    // summed into the 16-pixel totals (32 bits a lane).
    auto pairSums = [&lowByte](const uint8_t* p) {
        const cv::v_uint16x8 v = cv::v_reinterpret_as_u16(cv::v_load(p));
        return (v & lowByte) + (v >> 8);
    };
    auto blockMeans = [&lowHalf](const cv::v_uint16x8& sums) {
        const cv::v_uint32x4 v = cv::v_reinterpret_as_u32(sums);
        return ((v & lowHalf) + (v >> 16)) >> 4;
    };
    for (; j + 8 <= count; j += 8) {
        cv::v_uint16x8 left = pairSums(row + 4 * j);
        cv::v_uint16x8 right = pairSums(row + 4 * j + 16);
        for (int r = 1; r < 4; ++r) {
            const uint8_t* in = row + std::ptrdiff_t(r) * rowStep + 4 * j;
            left += pairSums(in);
            right += pairSums(in + 16);
        }
        cv::v_pack_store(out + j, cv::v_pack(blockMeans(left), blockMeans(right)));
    }
#endif
    boxReduceRow4Scalar(row, rowStep, j, count, out);
}

}  // namespace duolux
