// Keeps the OpenCV calls of an export on the threads the library runs itself.
#pragma once

#include <opencv2/core/utility.hpp>

namespace duolux {

// Runs `work` inside a parallel loop of one stripe. OpenCV runs a loop of one stripe on the
// calling thread, and every parallel loop that starts while one is running on its calling
// thread as well, so no OpenCV call inside `work` hands work to OpenCV's thread backend, on the
// caller's thread or on the pool's. That backend starts its threads on first use and can end
// or hang the process when it cannot create one (under memory or address-space pressure); the
// library never asks it to. No OpenCV setting is changed: the loop state is OpenCV's own, and
// while it is held, other threads' OpenCV loops also run on their calling threads, as they do
// whenever any OpenCV loop is running. Errors of `work` propagate.
template <class Work>
void runWithoutOpenCVThreads(Work&& work) {
    cv::parallel_for_(cv::Range(0, 1), [&work](const cv::Range&) { work(); });
}

}  // namespace duolux
