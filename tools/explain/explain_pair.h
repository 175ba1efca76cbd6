// The explain page of one pair call: its pictures and index.html in one folder.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "nv21_io.h"
#include "report/pair_report.h"

namespace duolux::tools {

struct ExplainInput {
    std::string title;                   // the pair's name
    std::string ambientPath, flashPath;  // as given, for the page
    const Nv21Frame* ambient = nullptr;
    const Nv21Frame* flash = nullptr;
    cv::Mat resultY, resultVU;  // the result rectangle of the output planes
    const PairReport* report = nullptr;
    double milliseconds = 0.0;  // the whole call, as the tool timed it
    std::string backLink;       // relative link to an index page, or empty
};

// What an index page shows of one pair page.
struct PageSummary {
    std::string title;
    std::string page;       // relative to the index
    std::string thumbnail;  // relative to the index
    FusionRoute route = FusionRoute::None;
    bool checked = false;
    float checkScore = 0.0f, checkLimit = 0.0f;
    double milliseconds = 0.0;
    float params[4] = {};
};

const char* routeText(FusionRoute route);
const char* routeLabel(FusionRoute route);  // a short form, for badges
const char* routeClass(FusionRoute route);  // the CSS class of the route badge

// Writes the pictures and index.html into `dir` (created when missing). Returns false with a
// message in `error` when a file cannot be written.
bool writePairPage(const ExplainInput& input, const std::string& dir, PageSummary& summary,
                   std::string& error);

}  // namespace duolux::tools
