// Converts a picture into a raw NV21 frame (the Y plane, then the VU plane, both packed), as
// the camera stack would hand it to the library; prints its size for duolux-fuse --size.
//
//   to_nv21 IMAGE OUT.nv21
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "nv21_io.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: to_nv21 IMAGE OUT.nv21\n");
        return 2;
    }
    const cv::Mat bgr = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (bgr.empty()) {
        std::fprintf(stderr, "to_nv21: cannot read %s as an image\n", argv[1]);
        return 1;
    }
    const duolux::tools::Nv21Frame frame = duolux::tools::nv21FromBgr(bgr);
    if (!duolux::tools::writeRawNv21(argv[2], frame.y, frame.vu)) {
        std::fprintf(stderr, "to_nv21: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%dx%d\n", frame.width(), frame.height());
    return 0;
}
