/*
 * Draws the pictures of an explain page and supplies the colour scales they use. A ColourScale
 * serves twice: colourise looks pixels up in its table, and cssGradient samples the same table for
 * the legend, so picture and legend agree. The drawing functions work on new pictures and leave
 * their inputs unchanged. Colours are in OpenCV's BGR order throughout, and turn to RGB where CSS
 * text is made.
 */
#include "explain/explain_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace duolux::tools {

namespace {

const cv::Scalar kAgree(80, 200, 60);       // green
const cv::Scalar kDisagree(60, 60, 230);    // red
const cv::Scalar kRectColour(0, 230, 255);  // yellow

cv::Point2f scaled(cv::Point2f p, double s) { return cv::Point2f(float(p.x * s), float(p.y * s)); }

// Applies a 3 x 3 CV_64F homography. The division by w is what makes perspective work; for a
// translation or similarity w is 1.
cv::Point2f mapped(const cv::Mat& H, cv::Point2f p) {
    const double x = H.at<double>(0, 0) * p.x + H.at<double>(0, 1) * p.y + H.at<double>(0, 2);
    const double y = H.at<double>(1, 0) * p.x + H.at<double>(1, 1) * p.y + H.at<double>(1, 2);
    const double w = H.at<double>(2, 0) * p.x + H.at<double>(2, 1) * p.y + H.at<double>(2, 2);
    return cv::Point2f(float(x / w), float(y / w));
}

}  // namespace

std::string ColourScale::cssGradient() const {
    std::string css = "linear-gradient(to right";
    constexpr int kStops = 9;
    for (int i = 0; i < kStops; ++i) {
        // Nine stops at entries 0, 31, 63 and so on up to 255, so both ends of the table are hit
        // exactly. The browser blends between them.
        const cv::Vec3b c = lut.at<cv::Vec3b>(i * 255 / (kStops - 1), 0);
        char stop[32];
        std::snprintf(stop, sizeof stop, ", #%02x%02x%02x", c[2], c[1], c[0]);
        css += stop;
    }
    return css + ")";
}

// Sending the ramp 0 to 255 through the colour map yields its table, one entry per value.
ColourScale viridisScale() {
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i, 0) = uint8_t(i);
    ColourScale scale;
    cv::applyColorMap(ramp, scale.lut, cv::COLORMAP_VIRIDIS);
    return scale;
}

ColourScale regionScale() {
    const cv::Vec3d ambient(30, 140, 245), neither(150, 150, 150), flash(230, 120, 40);
    ColourScale scale;
    scale.lut.create(256, 1, CV_8UC3);
    for (int i = 0; i < 256; ++i) {
        const bool low = i < 128;
        // The halves have different divisors so that entry 128 is exactly the neutral grey and 255
        // exactly the flash colour. Entry 64 is halfway between ambient and neutral: (90, 145,
        // 197).
        const double t = low ? i / 128.0 : (i - 128) / 127.0;
        const cv::Vec3d from = low ? ambient : neither, to = low ? neither : flash;
        const cv::Vec3d c = from * (1.0 - t) + to * t;
        scale.lut.at<cv::Vec3b>(i, 0) = cv::Vec3b(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
    }
    return scale;
}

cv::Mat colourise(const cv::Mat& values, const ColourScale& scale, int top) {
    cv::Mat stretched;
    values.convertTo(stretched, CV_8U, 255.0 / top);
    cv::Mat out;
    cv::applyColorMap(stretched, out, scale.lut);
    return out;
}

cv::Mat drawLevelMatches(const cv::Mat& flashBgr, const cv::Mat& ambientBgr,
                         const LevelFitReport& level, double levelScale, double tolerance,
                         int& agreeing) {
    cv::Mat frames, canvas;
    // Joining side by side needs two pictures of equal height and type. The unmarked copy in
    // frames is kept for the blend at the end.
    cv::hconcat(flashBgr, ambientBgr, frames);
    canvas = frames.clone();
    const cv::Point2f offset(float(flashBgr.cols), 0.0f);
    const int thickness = std::max(1, flashBgr.cols / 500);
    // Flags count when there is one for each match; otherwise the distance test decides.
    const bool haveFlags = level.inliers.size() == level.flashPoints.size();
    agreeing = 0;
    // Disagreeing matches first, so the agreeing ones stay visible on top.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < level.flashPoints.size(); ++i) {
            const cv::Point2f f = level.flashPoints[i], a = level.ambientPoints[i];
            bool agrees;
            if (haveFlags) {
                agrees = level.inliers[i] != 0;
            } else {
                // Without a transform the points are compared directly, as if it were the
                // identity. The distance is in level pixels, before any scaling to the frame.
                const cv::Point2f d = level.transform.empty() ? f - a
                                                              : mapped(level.transform, f) - a;
                agrees = std::hypot(d.x, d.y) <= tolerance;
            }
            // Each match is drawn in just one of the two passes, so agreeing counts it once.
            if (agrees != (pass == 1)) continue;
            if (agrees) ++agreeing;
            const cv::Scalar colour = agrees ? kAgree : kDisagree;
            // The offset is added after scaling, since it is the flash picture's width in frame
            // pixels.
            const cv::Point2f from = scaled(f, levelScale), to = scaled(a, levelScale) + offset;
            cv::line(canvas, from, to, colour, thickness, cv::LINE_AA);
            cv::circle(canvas, from, 2 * thickness + 1, colour, thickness, cv::LINE_AA);
            cv::circle(canvas, to, 2 * thickness + 1, colour, thickness, cv::LINE_AA);
        }
    }
    // Lines at two thirds strength, so that the frames stay readable under dense matches.
    cv::addWeighted(canvas, 2.0 / 3.0, frames, 1.0 / 3.0, 0.0, canvas);
    return canvas;
}

cv::Mat checkerboard(const cv::Mat& a, const cv::Mat& b, int tile) {
    cv::Mat out = a.clone();
    for (int y = 0; y < a.rows; y += tile)
        for (int x = 0; x < a.cols; x += tile) {
            if (((x / tile) + (y / tile)) % 2 == 0) continue;
            // Tiles at the right and bottom edges are cut to the picture: with a width of 100 and
            // tiles of 16 the last column is 4 wide.
            const cv::Rect cell = cv::Rect(x, y, tile, tile) & cv::Rect(0, 0, a.cols, a.rows);
            b(cell).copyTo(out(cell));
        }
    return out;
}

cv::Mat withRectangle(const cv::Mat& picture, const cv::Rect& rect) {
    cv::Mat out = picture.clone();
    const int thickness = std::max(1, picture.cols / 400);
    // A wider black line below the yellow one keeps the frame visible on bright content.
    cv::rectangle(out, rect, cv::Scalar(0, 0, 0), thickness + 2);
    cv::rectangle(out, rect, kRectColour, thickness);
    return out;
}

cv::Mat lumaDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb;
    // A mean of 32 gives a factor of 4. The lower bound of 1 avoids dividing by zero for a black
    // plane.
    a.convertTo(fa, CV_32F, 128.0 / std::max(cv::mean(a)[0], 1.0));
    b.convertTo(fb, CV_32F, 128.0 / std::max(cv::mean(b)[0], 1.0));
    cv::Mat difference;
    cv::absdiff(fa, fb, difference);
    difference.convertTo(difference, CV_8U);
    return difference;
}

}  // namespace duolux::tools
