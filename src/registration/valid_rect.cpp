#include "registration/valid_rect.h"

#include <cmath>
#include <vector>

namespace duolux {

namespace {

// Clears the lowest bit: rounds down to even, for negative values too.
inline int evenFloor(int v) { return v & ~1; }

}  // namespace

cv::Rect computeValidRect(const cv::Mat& transform, cv::Size frameSize) {
    const int W = frameSize.width, H = frameSize.height;
    if (W <= 0 || H <= 0) return cv::Rect();
    if (transform.empty()) return cv::Rect(0, 0, W, H);
    cv::Mat inverse;
    if (cv::invert(transform, inverse, cv::DECOMP_LU) == 0) return cv::Rect(0, 0, W, H);

    // The full width and height, not W - 1 and H - 1: the far corners of the last pixels.
    const std::vector<cv::Point2f> corners = {
        {0.0f, 0.0f}, {static_cast<float>(W), 0.0f},
        {static_cast<float>(W), static_cast<float>(H)}, {0.0f, static_cast<float>(H)}};
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(corners, mapped, inverse);

    float left = std::max(mapped[0].x, mapped[3].x);
    float top = std::max(mapped[0].y, mapped[1].y);
    float right = std::min(mapped[1].x, mapped[2].x);
    float bottom = std::min(mapped[2].y, mapped[3].y);
    if (left < 0.0f) left = 0.0f;
    if (top < 0.0f) top = 0.0f;
    if (right > static_cast<float>(W - 1)) right = static_cast<float>(W - 1);
    if (bottom > static_cast<float>(H - 1)) bottom = static_cast<float>(H - 1);
    float w = right - left;
    float h = bottom - top;
    // Also false for NaN; positive sizes keep every bound inside the frame, so the integer
    // conversions below cannot overflow.
    if (!(w > 0.0f && h > 0.0f)) return cv::Rect();

    // Shrink symmetrically in the one direction that is too long for the frame's aspect.
    const float a = static_cast<float>(W) / static_cast<float>(H);
    const float r = w / h;
    float x = left, y = top;
    if (r > a) {
        const float excess = w - h * a;
        x = left + excess * 0.5f;
        w = w - excess;
    } else if (r < a) {
        const float excess = h - w / a;
        y = top + excess * 0.5f;
        h = h - excess;
    }

    const int X = static_cast<int>(std::ceil(x));
    const int Y = static_cast<int>(std::ceil(y));
    const int WW = static_cast<int>(std::floor(w));
    const int HH = static_cast<int>(std::floor(h));
    // Position rounded up to even, far edge x + floor(w) - 1 rounded down to even.
    const int rx = evenFloor(X + 1);
    const int ry = evenFloor(Y + 1);
    const int rw = evenFloor(rx + WW - 1) - rx;
    const int rh = evenFloor(ry + HH - 1) - ry;
    if (rw <= 0 || rh <= 0) return cv::Rect();
    return cv::Rect(rx, ry, rw, rh);
}

bool isValidRectUsable(const cv::Rect& rect, cv::Size frameSize) {
    const bool even = ((rect.x | rect.y | rect.width | rect.height) & 1) == 0;
    return even && rect.width >= kMinValidRectSide && rect.height >= kMinValidRectSide &&
           rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= frameSize.width - 1 &&
           rect.y + rect.height <= frameSize.height - 1;
}

}  // namespace duolux
