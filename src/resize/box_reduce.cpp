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
#if CV_NEON
    // Pairwise widening adds give the horizontal pair sums; each is halved, the two rows'
    // halves added, and the sum halved while narrowing.
    const uint8_t* in0 = row;
    const uint8_t* in1 = row + rowStep;
    auto means8 = [](const uint8_t* top, const uint8_t* bottom) {
        const uint16x8_t halves = vsraq_n_u16(vshrq_n_u16(vpaddlq_u8(vld1q_u8(top)), 1),
                                              vpaddlq_u8(vld1q_u8(bottom)), 1);
        return vshrn_n_u16(halves, 1);
    };
    for (unsigned j = 0; j < vectorEnd; j += 16)
        vst1q_u8(out + j, vcombine_u8(means8(in0 + 2 * j, in1 + 2 * j),
                                      means8(in0 + 2 * j + 16, in1 + 2 * j + 16)));
#elif CV_SIMD128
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
        // Means are at most 255: the signed pack needs no saturation step.
        cv::v_store(out + j, cv::v_pack_u(cv::v_reinterpret_as_s16(first),
                                          cv::v_reinterpret_as_s16(second)));
    }
#else
    boxReduceRow2NestedScalar(row, rowStep, 0, vectorEnd, out);
#endif
    boxReduceRow2Scalar(row, rowStep, vectorEnd, count, out);
}

void boxReduceRow4(const uint8_t* row, int rowStep, unsigned int count, uint8_t* out) {
    unsigned j = 0;
#if CV_NEON
    // Pairwise widening adds of the first row and pairwise add-accumulates of the other three
    // give the sums of 2 x 4 blocks; pairwise adds of those give the 4 x 4 totals, shifted
    // while narrowing.
    for (; j + 8 <= count; j += 8) {
        const uint8_t* in = row + 4 * j;
        uint16x8_t left = vpaddlq_u8(vld1q_u8(in));
        uint16x8_t right = vpaddlq_u8(vld1q_u8(in + 16));
        for (int r = 1; r < 4; ++r) {
            const uint8_t* next = in + std::ptrdiff_t(r) * rowStep;
            left = vpadalq_u8(left, vld1q_u8(next));
            right = vpadalq_u8(right, vld1q_u8(next + 16));
        }
        const uint16x8_t totals =
            vcombine_u16(vpadd_u16(vget_low_u16(left), vget_high_u16(left)),
                         vpadd_u16(vget_low_u16(right), vget_high_u16(right)));
        vst1_u8(out + j, vshrn_n_u16(totals, 4));
    }
#elif CV_SIMD128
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
        return cv::v_reinterpret_as_s32(((v & lowHalf) + (v >> 16)) >> 4);
    };
    for (; j + 8 <= count; j += 8) {
        cv::v_uint16x8 left = pairSums(row + 4 * j);
        cv::v_uint16x8 right = pairSums(row + 4 * j + 16);
        for (int r = 1; r < 4; ++r) {
            const uint8_t* in = row + std::ptrdiff_t(r) * rowStep + 4 * j;
            left += pairSums(in);
            right += pairSums(in + 16);
        }
        // Means are at most 255: the signed packs need no saturation steps.
        cv::v_pack_u_store(out + j, cv::v_pack(blockMeans(left), blockMeans(right)));
    }
#endif
    boxReduceRow4Scalar(row, rowStep, j, count, out);
}

}  // namespace duolux
