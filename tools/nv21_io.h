// NV21 frames for the command-line tool: conversion from and to colour images, raw files.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace duolux::tools {

// A packed NV21 frame: `y` is height x width, `vu` (height/2) x (width/2) V/U pairs.
struct Nv21Frame {
    cv::Mat y;
    cv::Mat vu;  // CV_8UC2, V first
    int width() const { return y.cols; }
    int height() const { return y.rows; }
};

// Full-range YCrCb, as camera JPEG pipelines use; chroma is the 2 x 2 mean of each block.
Nv21Frame nv21FromBgr(const cv::Mat& bgr);
cv::Mat bgrFromNv21(const cv::Mat& y, const cv::Mat& vu);

// Raw NV21 files: the Y plane, then the VU plane, both packed. Empty frame and a message in
// `error` when the file is missing or has the wrong length.
Nv21Frame readRawNv21(const std::string& path, int width, int height, std::string& error);
bool writeRawNv21(const std::string& path, const cv::Mat& y, const cv::Mat& vu);

}  // namespace duolux::tools
