#include <opencv2/core.hpp>

#include "api/calling_thread.h"
#include "duolux.h"
#include "resize/resize_image.h"

int pixResizeImage(const unsigned char* src, unsigned int srcWidth, unsigned int srcHeight,
                   unsigned int srcRowBytes, pixElementDataType elementType,
                   unsigned int channels, unsigned char* dst, unsigned int dstWidth,
                   unsigned int dstHeight, unsigned int dstRowBytes,
                   pixInterpolationType interpolation) {
    // No channels would wrap to the largest channel count of a cv::Mat type (512) and read and
    // write 512 elements a pixel in buffers sized for none.
    if (dst == nullptr || channels == 0) return 0;
    // Sides are OpenCV ints: from 2^31 on they would turn negative and pass its size checks.
    constexpr unsigned kIntMax = 0x7FFFFFFFu;
    if (srcWidth > kIntMax || srcHeight > kIntMax || dstWidth > kIntMax || dstHeight > kIntMax)
        return 0;
    try {
        // Depth from the low three bits, then the channel count, kept to the 12 type bits.
        const int type = static_cast<int>(((channels << 3) | (static_cast<unsigned>(elementType) & 7u)) - 8u) &
                         CV_MAT_TYPE_MASK;
        // A row stride of 0 is cv::Mat's automatic (packed) step.
        cv::Mat source(static_cast<int>(srcHeight), static_cast<int>(srcWidth), type,
                       const_cast<unsigned char*>(src), srcRowBytes);
        cv::Mat destination(static_cast<int>(dstHeight), static_cast<int>(dstWidth), type, dst,
                            dstRowBytes);
        cv::Size dsize(static_cast<int>(dstWidth), static_cast<int>(dstHeight));
        duolux::runWithoutOpenCVThreads([&] {
            duolux::resizeImage(source, destination, dsize, 0.0, 0.0,
                                static_cast<int>(interpolation));
        });
        // The result must have landed in the caller's buffer, not in a reallocated one.
        return destination.data == dst ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
