// pixResizeImage over every element type, channel count, interpolation code, size and stride,
// with a null source now and then. The source is read-only and ends at an inaccessible page,
// the destination ends at one as well: a read past the source, a write into it or a write
// past the destination crashes. The result must be 0 or 1.
#include <memory>

#include "duolux.h"
#include "fuzz_support.h"

namespace {

using duolux::fuzz::Input;
using duolux::fuzz::PageEndRegion;

const unsigned kDepthBytes[8] = {1, 1, 2, 2, 4, 4, 8, 2};  // 7: OpenCV's 16-bit float

unsigned pickSide(Input& in) {
    switch (in.below(16)) {
    case 0: return 0;
    case 1: return 0x80000000u + in.below(4);
    case 2: return 0xFFFFFFFFu - in.below(4);
    case 3: return 1;
    default: return 1 + in.below(96);
    }
}

// 0 (packed), below the row size, the row size, or a little above.
unsigned pickStride(Input& in, size_t rowBytes) {
    switch (in.below(5)) {
    case 0: return 0;
    case 1: return rowBytes > 1 ? unsigned(in.below(unsigned(rowBytes))) : 0;
    case 2: return unsigned(rowBytes);
    default: return unsigned(rowBytes + in.below(64));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned elementType = in.below(16);
    const unsigned channels = in.below(8) == 0 ? in.below(1100) : in.below(6);
    const unsigned interpolation = in.below(12);
    const unsigned srcW = pickSide(in), srcH = pickSide(in), dstW = pickSide(in), dstH = pickSide(in);
    const bool nullSource = in.below(16) == 0;
    // The element size the caller sizes its buffers with; the type keeps fewer channels when
    // the count does not fit the type bits, never more.
    const size_t pixel = size_t(kDepthBytes[elementType & 7]) * (channels ? channels : 1);
    const bool sidesFit = srcW < 4096 && srcH < 4096 && dstW < 4096 && dstH < 4096;
    const size_t srcRow = sidesFit ? srcW * pixel : 1, dstRow = sidesFit ? dstW * pixel : 1;
    const unsigned srcStride = pickStride(in, srcRow), dstStride = pickStride(in, dstRow);
    // A stride below the row size is the call's to reject; the buffer is sized for whatever
    // rows it spans.
    const size_t srcStep = srcStride >= srcRow ? srcStride : srcRow;
    const size_t dstStep = dstStride >= dstRow ? dstStride : dstRow;
    const size_t srcBytes = sidesFit && srcH ? (srcH - 1) * srcStep + srcRow : 1;
    const size_t dstBytes = sidesFit && dstH ? (dstH - 1) * dstStep + dstRow : 1;
    if (srcBytes > (64u << 20) || dstBytes > (64u << 20)) return 0;

    PageEndRegion source(srcBytes ? srcBytes : 1), destination(dstBytes ? dstBytes : 1);
    duolux::fuzz::fillRows(source.data(), 1, source.size(), 0, in.rest(), in.restSize());
    source.makeReadOnly();
    const int result = pixResizeImage(nullSource ? nullptr : source.data(), srcW, srcH, srcStride,
                                      pixElementDataType(elementType), channels,
                                      destination.data(), dstW, dstH, dstStride,
                                      pixInterpolationType(interpolation));
    DUOLUX_FUZZ_CHECK(result == 0 || result == 1);
    return 0;
}
