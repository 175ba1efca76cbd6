// duolux-fuse: fuses an ambient and a flash picture with the library and writes the result.
//
//   duolux-fuse [--size WxH] [--params w,r,f,g] [--side-by-side FILE] AMBIENT FLASH OUT
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/pair_call.h"
#include "duolux.h"
#include "nv21_io.h"

namespace {

using duolux::tools::Nv21Frame;

constexpr int kMinSide = 8;  // the library works on whole blocks of 8 pixels

const char kUsage[] =
    "usage: duolux-fuse [options] AMBIENT FLASH OUT\n"
    "  AMBIENT, FLASH  JPEG or PNG pictures of one scene without and with flash,\n"
    "                  or raw NV21 frames (with --size)\n"
    "  OUT             the fused result: an image, or raw NV21 for a .nv21 name\n"
    "options:\n"
    "  --size WxH            size of raw NV21 inputs\n"
    "  --params w,r,f,g      tuning: weight scale, ratio scale, finish amount, fuse gain\n"
    "                        (defaults 1,1,0.2,1.1)\n"
    "  --side-by-side FILE   also write ambient | flash | result in one picture\n";

struct Options {
    std::string ambient, flash, out, sideBySide;
    int rawWidth = 0, rawHeight = 0;
    bool haveParams = false;
    float params[4] = {};
};

int fail(const std::string& message) {
    std::fprintf(stderr, "duolux-fuse: %s\n", message.c_str());
    return 1;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

// Parses the command line; returns an empty string or what is wrong with it.
std::string parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            char x = 0, extra = 0;
            if (std::sscanf(argv[++i], "%d%c%d%c", &o.rawWidth, &x, &o.rawHeight, &extra) != 3 ||
                (x != 'x' && x != 'X') || o.rawWidth <= 0 || o.rawHeight <= 0)
                return std::string("bad --size '") + argv[i] + "' (expected WxH)";
        } else if (arg == "--params" && hasValue) {
            char extra = 0;
            float* p = o.params;
            if (std::sscanf(argv[++i], "%f,%f,%f,%f%c", &p[0], &p[1], &p[2], &p[3], &extra) != 4)
                return std::string("bad --params '") + argv[i] + "' (expected four numbers w,r,f,g)";
            o.haveParams = true;
        } else if (arg == "--side-by-side" && hasValue) {
            o.sideBySide = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            return "help";
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return "unknown option or missing value: " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) return "expected AMBIENT FLASH OUT";
    o.ambient = positional[0];
    o.flash = positional[1];
    o.out = positional[2];
    for (const std::string& output : {o.out, o.sideBySide})
        if (!output.empty() && (samePath(output, o.ambient) || samePath(output, o.flash)))
            return "output " + output + " would overwrite an input";
    return "";
}

Nv21Frame load(const std::string& path, const Options& o, std::string& error) {
    if (!std::filesystem::exists(path)) {
        error = "no such file: " + path;
        return {};
    }
    if (o.rawWidth > 0) return duolux::tools::readRawNv21(path, o.rawWidth, o.rawHeight, error);
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        error = "cannot read " + path + " as an image (raw NV21 needs --size WxH)";
        return {};
    }
    return duolux::tools::nv21FromBgr(bgr);
}

const char* describe(duolux::FusionRoute route) {
    switch (route) {
        case duolux::FusionRoute::Fused: return "fused";
        case duolux::FusionRoute::FlashOnlyDark:
            return "flash only (the ambient frame is too dark to fuse)";
        case duolux::FusionRoute::RegistrationFailed:
            return "registration failed (the flash frame, contrast-equalised)";
        default: return "nothing fused";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const std::string problem = parse(argc, argv, o);
    if (problem == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!problem.empty()) {
        std::fputs(kUsage, stderr);
        return fail(problem);
    }

    std::string error;
    const Nv21Frame ambient = load(o.ambient, o, error);
    if (ambient.y.empty()) return fail(error);
    const Nv21Frame flash = load(o.flash, o, error);
    if (flash.y.empty()) return fail(error);
    if (ambient.y.size() != flash.y.size())
        return fail("the frames differ in size: " + std::to_string(ambient.width()) + "x" +
                    std::to_string(ambient.height()) + " and " + std::to_string(flash.width()) +
                    "x" + std::to_string(flash.height()));
    if (flash.width() < kMinSide || flash.height() < kMinSide)
        return fail("frames of " + std::to_string(flash.width()) + "x" +
                    std::to_string(flash.height()) + " are too small (at least 8x8)");

    if (o.haveParams) duoLux_UsxzSuXtr0(o.params[0], o.params[1], o.params[2], o.params[3]);

    const int width = flash.width(), height = flash.height();
    cv::Mat outY(height, width, CV_8UC1, cv::Scalar(0));
    cv::Mat outVU(height / 2, width / 2, CV_8UC2, cv::Scalar(128, 128));
    unsigned x = 0, y = 0, w = 0, h = 0;
    duolux::PairReport report;
    const auto start = std::chrono::steady_clock::now();
    const int result = duolux::fusePair(
        ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data, unsigned(width),
        unsigned(height), unsigned(ambient.y.step), unsigned(ambient.vu.step), outY.data,
        outVU.data, unsigned(outY.step), unsigned(outVU.step), x, y, w, h, &report);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result != 1 || w == 0 || h == 0) return fail("the library rejected the frames");

    const cv::Rect roi(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    const cv::Rect roiVU(roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2);
    const cv::Mat resultY = outY(roi), resultVU = outVU(roiVU);
    std::printf("%s\nrectangle x=%u y=%u width=%u height=%u\ntime %.1f ms\n",
                describe(report.route), x, y, w, h, ms);

    const bool written = endsWith(o.out, ".nv21")
                             ? duolux::tools::writeRawNv21(o.out, resultY, resultVU)
                             : cv::imwrite(o.out, duolux::tools::bgrFromNv21(resultY, resultVU));
    if (!written) return fail("cannot write " + o.out);
    std::printf("wrote %s\n", o.out.c_str());

    if (!o.sideBySide.empty()) {
        // The three pictures over the same rectangle, so that they line up.
        const cv::Mat panels[] = {duolux::tools::bgrFromNv21(ambient.y(roi), ambient.vu(roiVU)),
                                  duolux::tools::bgrFromNv21(flash.y(roi), flash.vu(roiVU)),
                                  duolux::tools::bgrFromNv21(resultY, resultVU)};
        cv::Mat picture;
        cv::hconcat(panels, 3, picture);
        if (!cv::imwrite(o.sideBySide, picture)) return fail("cannot write " + o.sideBySide);
        std::printf("wrote %s (ambient | flash | result)\n", o.sideBySide.c_str());
    }
    return 0;
}
