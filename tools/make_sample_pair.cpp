// Renders an ambient / flash pair from one photograph, as a phone would capture them back to
// back: a dim, warm, noisy ambient frame taken a moment earlier from a slightly shifted camera,
// and a bright, cooler flash frame whose light falls off with distance from the camera.
//
//   make_sample_pair PHOTO AMBIENT_OUT FLASH_OUT
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kGamma = 2.2;

// Rough distance to the camera in [0, 1]: the bottom of the frame (the table edge) is near,
// the top (the background) far.
cv::Mat nearness(cv::Size size) {
    cv::Mat map(size, CV_32FC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double v = double(y) / (size.height - 1);
            const double u = (double(x) / (size.width - 1) - 0.5) * 2.0;
            map.at<float>(y, x) = float(0.35 + 0.65 * v - 0.15 * u * u);
        }
    return map;
}

cv::Mat toLinear(const cv::Mat& bgr8) {
    cv::Mat f;
    bgr8.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::pow(f, kGamma, f);
    return f;
}

cv::Mat toDisplay(const cv::Mat& linear, double noiseSigma, uint64_t seed) {
    cv::Mat clipped = cv::min(cv::max(linear, 0.0), 1.0);
    cv::Mat g;
    cv::pow(clipped, 1.0 / kGamma, g);
    g *= 255.0;
    if (noiseSigma > 0) {
        cv::Mat noise(g.size(), g.type());
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, noiseSigma);
        g += noise;
    }
    cv::Mat out;
    g.convertTo(out, CV_8UC3);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_sample_pair PHOTO AMBIENT_OUT FLASH_OUT\n");
        return 2;
    }
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const cv::Mat scene = toLinear(photo);
    const cv::Mat near = nearness(scene.size());

    // Flash: a cool point light at the camera, inverse-square falloff with distance.
    cv::Mat flash = scene.clone();
    const cv::Vec3f flashTint(1.08f, 1.0f, 0.92f);  // B, G, R
    for (int y = 0; y < flash.rows; ++y)
        for (int x = 0; x < flash.cols; ++x) {
            const float d = 1.6f - near.at<float>(y, x);
            const float gain = 0.9f / (d * d);
            cv::Vec3f& p = flash.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c) p[c] *= gain * flashTint[c];
        }

    // Ambient: warm room light at a quarter of the exposure, seen from a camera that moved by
    // a few pixels and turned slightly between the two shots.
    cv::Mat ambient = scene.clone();
    const cv::Vec3f ambientTint(0.55f, 0.9f, 1.15f);
    for (int y = 0; y < ambient.rows; ++y)
        for (int x = 0; x < ambient.cols; ++x) {
            cv::Vec3f& p = ambient.at<cv::Vec3f>(y, x);
            const float falloff = 0.8f + 0.2f * float(y) / float(ambient.rows);
            for (int c = 0; c < 3; ++c) p[c] *= 0.28f * ambientTint[c] * falloff;
        }
    const double angle = 0.6 * CV_PI / 180.0;
    const double cx = ambient.cols / 2.0, cy = ambient.rows / 2.0;
    cv::Matx33d shift(std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0,
                      2.0e-6, -1.5e-6, 1);
    cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1), back(1, 0, cx + 3.4, 0, 1, cy - 2.3, 0, 0, 1);
    cv::Mat moved;
    cv::warpPerspective(ambient, moved, cv::Mat(back * shift * toCentre), ambient.size(),
                        cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::GaussianBlur(moved, moved, cv::Size(0, 0), 0.6);

    const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 92};
    if (!cv::imwrite(argv[2], toDisplay(moved, 2.5, 1), quality) ||
        !cv::imwrite(argv[3], toDisplay(flash, 1.0, 2), quality)) {
        std::fprintf(stderr, "cannot write the pair\n");
        return 1;
    }
    return 0;
}
