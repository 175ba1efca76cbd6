// The pair export over fuzzed sizes (0 to 300, odd ones included), strides (below, at and far
// above the row size, and with the top bit set), null planes and plane contents. The input
// planes are read-only and every plane ends at an inaccessible page, so a read past a plane,
// any write into an input and a write past an output plane crash. A result must be 0 or 1,
// a rejected call writes nothing, and the rectangle of a processed one lies in the frame.
#include <algorithm>
#include <memory>

#include "duolux.h"
#include "fuzz_support.h"

namespace {

using duolux::fuzz::Input;
using duolux::fuzz::PageEndRegion;

// A stride for rows of `rowBytes`: below, equal, a little above, far above, or top bit set.
unsigned pickStride(Input& in, unsigned rowBytes) {
    switch (in.below(6)) {
    case 0: return rowBytes > 0 ? rowBytes - 1 - in.below(rowBytes) : 0;
    case 1: return rowBytes;
    case 2: return rowBytes + in.below(64);
    case 3: return rowBytes + 4096 * (1 + in.below(256)) + in.below(4096);
    case 4: return 0x80000000u | in.u32();
    default: return rowBytes + in.below(16);
    }
}

// Bytes a plane of `rows` rows spans at `stride`, or 0 when the call cannot accept it.
size_t planeBytes(unsigned rows, unsigned rowBytes, unsigned stride) {
    if (rows == 0 || rowBytes == 0 || stride < rowBytes || (stride & 0x80000000u)) return 0;
    return size_t(rows - 1) * stride + rowBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const unsigned width = in.below(301), height = in.below(301);
    const unsigned pairBytes = 2 * (width / 2);
    const unsigned strideY = pickStride(in, width), strideVU = pickStride(in, pairBytes);
    const unsigned outStrideY = pickStride(in, width), outStrideVU = pickStride(in, pairBytes);
    const unsigned nulls = in.byte();  // bit i: plane i is null (rarely)
    const bool useNulls = (nulls & 0xC0) == 0xC0;

    struct Plane {
        std::unique_ptr<PageEndRegion> region;
        uint8_t* data = nullptr;
    };
    const size_t sizes[6] = {planeBytes(height, width, strideY),
                             planeBytes(height / 2, pairBytes, strideVU),
                             planeBytes(height, width, strideY),
                             planeBytes(height / 2, pairBytes, strideVU),
                             planeBytes(height, width, outStrideY),
                             planeBytes(height / 2, pairBytes, outStrideVU)};
    const unsigned rows[6] = {height, height / 2, height, height / 2, height, height / 2};
    const unsigned rowBytes[6] = {width, pairBytes, width, pairBytes, width, pairBytes};
    const unsigned strides[6] = {strideY, strideVU, strideY, strideVU, outStrideY, outStrideVU};
    Plane planes[6];
    for (int i = 0; i < 6; ++i) {
        if (useNulls && (nulls >> i & 1)) continue;
        // A plane the call must reject still gets a page to point at: it must not be read.
        planes[i].region = std::make_unique<PageEndRegion>(std::max<size_t>(sizes[i], 1));
        planes[i].data = planes[i].region->data();
        if (sizes[i] > 0)
            duolux::fuzz::fillRows(planes[i].data, rows[i], rowBytes[i], strides[i],
                                   i < 4 ? in.rest() : nullptr, i < 4 ? in.restSize() : 0);
        if (i < 4) planes[i].region->makeReadOnly();
    }
    // Output planes start with a known value so that a rejected call is seen to write nothing
    // (the whole span when it is small, else the rows).
    auto outputBytes = [&](int i, auto&& visit) {
        if (planes[i].data == nullptr || sizes[i] == 0) return;
        if (sizes[i] <= (4u << 20)) {
            visit(planes[i].data, sizes[i]);
            return;
        }
        for (unsigned r = 0; r < rows[i]; ++r) visit(planes[i].data + size_t(r) * strides[i], rowBytes[i]);
    };
    for (int i = 4; i < 6; ++i)
        outputBytes(i, [](uint8_t* p, size_t n) { std::fill_n(p, n, uint8_t(0x5A)); });

    unsigned roi[4] = {1111, 2222, 3333, 4444};
    const int result = duoLux_JGdvQeVWyu(planes[0].data, planes[1].data, planes[2].data,
                                         planes[3].data, width, height, strideY, strideVU,
                                         planes[4].data, planes[5].data, outStrideY,
                                         outStrideVU, roi[0], roi[1], roi[2], roi[3]);
    DUOLUX_FUZZ_CHECK(result == 0 || result == 1);
    if (result == 1) {
        DUOLUX_FUZZ_CHECK(roi[0] + roi[2] <= width && roi[1] + roi[3] <= height);
    } else {
        DUOLUX_FUZZ_CHECK(roi[0] == 1111 && roi[1] == 2222 && roi[2] == 3333 && roi[3] == 4444);
        const bool rejected = sizes[0] == 0 || sizes[1] == 0 || sizes[4] == 0 || sizes[5] == 0 ||
                              planes[0].data == nullptr || planes[1].data == nullptr ||
                              planes[2].data == nullptr || planes[3].data == nullptr ||
                              planes[4].data == nullptr || planes[5].data == nullptr;
        DUOLUX_FUZZ_CHECK(rejected);  // valid arguments are processed
        for (int i = 4; i < 6; ++i)
            outputBytes(i, [](uint8_t* p, size_t n) {
                for (size_t k = 0; k < n; ++k) DUOLUX_FUZZ_CHECK(p[k] == 0x5A);
            });
    }
    return 0;
}
