/*
 * Turns the report of one pair call into a folder of pictures and an index.html that explains the
 * call. The page text grows section by section in one string while PictureWriter saves the
 * pictures it refers to. Sections whose data the report lacks are left out, so a failed
 * registration still gives a page. Picture failures are gathered and looked at once, before
 * index.html is written, and the caller's summary is filled after both have succeeded.
 */
#include "explain/explain_pair.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/chroma_rect.h"
#include "explain/explain_pictures.h"
#include "explain/html.h"

namespace duolux::tools {

namespace {

namespace fs = std::filesystem;
using html::escape;
using html::format;

constexpr int kMaxPictureWidth = 1280;  // frames are shown no wider; maps keep their size
constexpr int kThumbnailWidth = 320;
constexpr int kDifferenceTop = 64;       // differences from here on get the last colour
constexpr double kLevelTolerance = 1.5;  // level pixels, for levels without inlier flags
// Indexed by the model number of a level, so the order must follow those numbers.
const char* const kModelNames[] = {"translation", "similarity", "homography"};

// Writes pictures into one folder and remembers the first failure.
class PictureWriter {
public:
    explicit PictureWriter(const fs::path& dir) : dir_(dir) {}
    // Pictures wider than maxWidth are shrunk with their proportions kept: 4000 x 3000 becomes
    // 1280 x 960. A maxWidth of 0 turns the limit off, which the maps use to keep their own size.
    // The file name's ending chooses the format.
    bool save(const std::string& name, const cv::Mat& picture, int maxWidth = kMaxPictureWidth) {
        // This shares the caller's pixels. The resize below has a different target size and so
        // allocates a new picture, leaving the caller's one unchanged.
        cv::Mat shown = picture;
        if (maxWidth > 0 && picture.cols > maxWidth)
            cv::resize(picture, shown,
                       cv::Size(maxWidth, std::max(1, picture.rows * maxWidth / picture.cols)), 0,
                       0, cv::INTER_AREA);
        const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 88};
        bool written = false;
        // imwrite can report failure by returning false or by throwing; both are turned into the
        // same result here, so one bad picture does not end the page.
        try {
            written = cv::imwrite((dir_ / name).string(), shown, quality);
        } catch (const cv::Exception&) {
            written = false;
        }
        // Later failures do not replace the first path, which is the one the error message names.
        if (!written && failed_.empty()) failed_ = (dir_ / name).string();
        return written;
    }
    const std::string& failed() const { return failed_; }

private:
    fs::path dir_;
    std::string failed_;
};

// The caption enters the figcaption as markup, which lets callers use entities and colour swatches
// in it. Plain text from outside would have to be escaped by the caller first.
std::string figure(const std::string& file, const std::string& caption,
                   const std::string& extra = "", const char* cssClass = "") {
    return std::string("<figure class=\"") + cssClass + "\"><a href=\"" + file + "\"><img src=\"" +
           file + "\" alt=\"" + escape(caption) + "\" loading=\"eager\"></a>" + extra +
           "<figcaption>" + caption + "</figcaption></figure>\n";
}

// The labels are markup too, so "&ge; 64" works. An empty middle label still takes its place in
// the row, and the right one stays at the right edge.
std::string legend(const ColourScale& scale, const std::string& left, const std::string& middle,
                   const std::string& right) {
    return "<div class=\"legend\" style=\"background:" + scale.cssGradient() +
           "\"></div><div class=\"legend-labels\"><span>" + left + "</span><span>" + middle +
           "</span><span>" + right + "</span></div>";
}

// Reads the elements as double, so the matrix must be CV_64F. An empty matrix stands for a
// transform that was not found and gives the word "none".
std::string matrixTable(const cv::Mat& H) {
    if (H.empty()) return "<p class=\"note\">none</p>";
    std::string out = "<div class=\"scroll\"><table class=\"matrix\">";
    for (int r = 0; r < H.rows; ++r) {
        out += "<tr>";
        for (int c = 0; c < H.cols; ++c)
            out += "<td>" + format("%.6g", H.at<double>(r, c)) + "</td>";
        out += "</tr>";
    }
    return out + "</table></div>";
}

std::string rectText(const cv::Rect& r) {
    return std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           " &times; " + std::to_string(r.height);
}

// Bars are scaled to the longest stage and not to the total: stages of 10 ms and 4 ms get widths
// of 100 % and 40 %. The sum and the time of the whole call are printed separately because they
// are measured differently.
std::string timeBars(const std::vector<StageTime>& times, double callMilliseconds) {
    double longest = 0.0, total = 0.0;
    for (const StageTime& t : times) {
        longest = std::max(longest, t.milliseconds);
        total += t.milliseconds;
    }
    std::string out = "<div class=\"bars\">";
    for (const StageTime& t : times) {
        // With no measurable time in any stage the widths stay 0 and the division is skipped.
        const double percent = longest > 0.0 ? 100.0 * t.milliseconds / longest : 0.0;
        out += "<span>" + escape(t.name) +
               "</span><div><div class=\"bar\" style=\"width:" + format("%.1f", percent) +
               "%\"></div></div><span class=\"ms\">" + format("%.2f", t.milliseconds) +
               " ms</span>";
    }
    out += "</div><p class=\"note\">Stages together " + format("%.1f", total) +
           " ms; the whole call " + format("%.1f", callMilliseconds) +
           " ms as the tool timed it (with the report's copies).</p>";
    return out;
}

// Score and limit are fractions of the compared area, multiplied by 100 for display. Without a
// check there is no score to draw, so a note takes the place of the meter.
std::string checkMeter(const RegistrationReport& reg) {
    if (!reg.checked) return "<p class=\"note\">not run (the coarse fit failed)</p>";
    // The scale runs to twice the limit, so the limit sits in the middle.
    const double top = 2.0 * reg.checkLimit;
    // With a limit of 0.02 the scale ends at 0.04, so a score of 0.01 fills 25 %. Scores beyond
    // twice the limit fill the whole bar.
    const double fill = std::min(1.0, double(reg.checkScore) / top) * 100.0;
    // A score exactly at the limit counts as kept.
    const bool pass = !(reg.checkScore > reg.checkLimit);
    return "<p><b>" + format("%.3f", 100.0 * reg.checkScore) + " %</b> of the compared area " +
           "misaligned; the limit is " + format("%.2f", 100.0 * reg.checkLimit) + " % &rarr; " +
           (pass ? "kept" : "rejected") +
           "</p><div class=\"meter\"><span style=\"width:" + format("%.1f", fill) +
           "%;background:" + (pass ? "#2e7d32" : "#b3261e") +
           "\"></span><i style=\"left:50%\"></i></div>";
}

// None falls to the empty default; the page asks for this text after ruling that value out.
const char* failureText(RegistrationFailure failure) {
    switch (failure) {
    case RegistrationFailure::CoarseFit: return "no acceptable homography on pyramid level 0";
    case RegistrationFailure::Check: return "the check found too much of the frame misaligned";
    case RegistrationFailure::ValidRect: return "the rectangle with ambient data is too small";
    default: return "";
    }
}

cv::Mat bgrOf(const cv::Mat& y, const cv::Mat& vu) { return bgrFromNv21(y, vu); }

}  // namespace

// The long wording for the heading of a pair page. It goes into the page as it stands, without
// escaping.
const char* routeText(FusionRoute route) {
    switch (route) {
    case FusionRoute::Fused: return "fused";
    case FusionRoute::FlashOnlyDark: return "flash only (the ambient frame is too dark to fuse)";
    case FusionRoute::RegistrationFailed:
        return "registration failed (the flash frame, contrast-equalised)";
    case FusionRoute::NoAlignedArea: return "nothing fused (no 8 x 8 area)";
    default: return "not run";
    }
}

const char* routeLabel(FusionRoute route) {
    switch (route) {
    case FusionRoute::Fused: return "fused";
    case FusionRoute::FlashOnlyDark: return "flash only";
    case FusionRoute::RegistrationFailed: return "registration failed";
    case FusionRoute::NoAlignedArea: return "nothing fused";
    default: return "not run";
    }
}

// These names must match the .route rules of the style sheet in html.cpp, which give the badge its
// background. NoAlignedArea shares the grey "none" badge with a call that did not run.
const char* routeClass(FusionRoute route) {
    switch (route) {
    case FusionRoute::Fused: return "fused";
    case FusionRoute::FlashOnlyDark: return "flash";
    case FusionRoute::RegistrationFailed: return "failed";
    default: return "none";
    }
}

// The report and both frames are dereferenced without a test, so the caller must set all three
// pointers. On failure the summary is left as it was, though pictures may already be in the
// folder.
bool writePairPage(const ExplainInput& in, const std::string& dirName, PageSummary& summary,
                   std::string& error) {
    const PairReport& r = *in.report;
    const RegistrationReport& reg = r.registration;
    const fs::path dir(dirName);
    std::error_code ec;
    // The error code keeps this call from throwing. Its value is not read, because what counts is
    // whether the folder exists afterwards, new or old.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        error = "cannot create the folder " + dirName;
        return false;
    }
    PictureWriter out(dir);
    // Two nested coordinate systems: aligned is a rectangle in the full frame, while valid is
    // measured from the corner of aligned. A full-frame plane must therefore be cropped by aligned
    // first and by valid second.
    const cv::Rect aligned = r.aligned;
    const cv::Rect valid = reg.validRect;
    // A warped ambient plane is taken as the sign that registration delivered something, and the
    // sections that compare the frames depend on it.
    const bool registered = !r.warpedAmbientY.empty();

    const cv::Mat ambientBgr = bgrOf(in.ambient->y, in.ambient->vu);
    const cv::Mat flashBgr = bgrOf(in.flash->y, in.flash->vu);
    const cv::Mat resultBgr = bgrOf(in.resultY, in.resultVU);
    // The results of these saves are ignored on purpose of the later test: the writer keeps the
    // first failure until the page text is complete.
    out.save("ambient.jpg", ambientBgr);
    out.save("flash.jpg", flashBgr);
    out.save("result.jpg", resultBgr);
    // The same result picture again, at most 320 pixels wide, for the card on an index page.
    out.save("thumb.jpg", resultBgr, kThumbnailWidth);

    std::string page = html::pageStart("duolux: " + in.title);
    if (!in.backLink.empty())
        page += "<p><a href=\"" + escape(in.backLink) + "\">&larr; all pairs</a></p>";
    page += "<h1>" + escape(in.title) + "</h1>\n<p><span class=\"route " +
            std::string(routeClass(r.route)) + "\">" + routeText(r.route) + "</span>";
    // The reason follows the route badge after a dash, so a reader sees at once which step gave
    // up.
    if (reg.failure != RegistrationFailure::None)
        page += " &mdash; " + std::string(failureText(reg.failure));
    page += "</p>\n";

    // The decisions, in the order the pipeline takes them.
    page += "<div class=\"facts\">\n<div class=\"card\"><h3>Frames</h3><p>ambient <code>" +
            escape(in.ambientPath) + "</code><br>flash <code>" + escape(in.flashPath) +
            "</code><br>" + std::to_string(in.flash->width()) + " &times; " +
            std::to_string(in.flash->height()) + ", aligned area " + rectText(aligned) +
            "</p></div>\n";
    page +=
        "<div class=\"card\"><h3>Tuning values</h3><table>"
        "<tr><td>weight scale</td><td class=\"num\">" +
        format("%g", r.weightScale) + "</td></tr><tr><td>ratio scale</td><td class=\"num\">" +
        format("%g", r.ratioScale) + "</td></tr><tr><td>finish amount</td><td class=\"num\">" +
        format("%g", r.finishAmount) + "</td></tr><tr><td>fuse gain</td><td class=\"num\">" +
        format("%g", r.fuseGain) + "</td></tr></table></div>\n";
    page += "<div class=\"card\"><h3>Registration check</h3>" + checkMeter(reg) + "</div>\n";
    // A rectangle without area means there is no region with ambient data, and a dash is shown for
    // it.
    page += "<div class=\"card\"><h3>Rectangles</h3><p>valid (ambient data) " +
            (reg.validRect.area() > 0 ? rectText(valid) : std::string("&mdash;")) + "<br>result " +
            rectText(r.resultRect) + "</p></div>\n";
    // The mean belongs to the warped ambient frame inside the valid rectangle, so the card needs a
    // registered pair. The two thresholds beside it show from which mean each step applies.
    if (registered)
        page += "<div class=\"card\"><h3>Ambient brightness</h3><p>mean " +
                format("%.2f", r.ambientMean) + " over the valid rectangle; equalised from " +
                format("%g", r.equalizeMinMean) + ", fused from " + format("%g", r.fuseMinMean) +
                "</p></div>\n";
    page += "</div>\n";

    page +=
        "<h2>Transforms (flash to ambient)</h2>\n<div class=\"facts\">"
        "<div class=\"card\"><h3>Coarse, level 0 (frame / " +
        format("%g", reg.workingScale) + ")</h3>" + matrixTable(reg.coarseTransform) +
        "</div><div class=\"card\"><h3>Refined, full resolution</h3>" +
        matrixTable(reg.refinedTransform) + "</div></div>\n";

    // Matches per level, finest first.
    if (reg.workingScale > 0.0) {
        // Both views use the same rectangle, because the match points are drawn from the corner of
        // the aligned area. They share pixels with the full pictures and copy nothing.
        const cv::Mat flashAligned = flashBgr(aligned), ambientAligned = ambientBgr(aligned);
        std::string rows, figures;
        for (int k = 0; k < 4; ++k) {
            const LevelFitReport& level = reg.levels[k];
            // A negative model number marks a level with nothing to show; it gets neither a row
            // nor a picture.
            if (level.model < 0) continue;
            int agreeing = 0;
            // Frame pixels per level pixel, doubling with each coarser level: a working scale of 2
            // gives 2, 4, 8 and 16 for levels 0 to 3.
            const double levelScale = reg.workingScale * double(1 << k);
            // Drawing also counts the agreeing matches and hands the number back through the last
            // argument, so it has to run before the table row is built.
            const cv::Mat drawn = drawLevelMatches(flashAligned, ambientAligned, level, levelScale,
                                                   kLevelTolerance, agreeing);
            const std::string file = "matches-" + std::to_string(k) + ".jpg";
            out.save(file, drawn);
            // This chooses the wording: "inliers" when flags were reported, "agree" when the match
            // was judged by distance.
            const bool flags = !level.inliers.empty();
            // The clamp keeps a model number above 2 inside the name table.
            rows += "<tr><td>" + std::to_string(k) + "</td><td>" +
                    std::to_string(level.levelSize.width) + " &times; " +
                    std::to_string(level.levelSize.height) + "</td><td>" +
                    kModelNames[std::clamp(level.model, 0, 2)] + "</td><td class=\"num\">" +
                    std::to_string(level.flashPoints.size()) + "</td><td class=\"num\">" +
                    std::to_string(agreeing) + (flags ? " inliers" : " agree") + "</td><td>" +
                    (level.fitted ? "fitted" : "passed on") + "</td></tr>";
            // The two swatch colours repeat kAgree and kDisagree of explain_pictures.cpp, written
            // there in BGR order. A change to one place needs the same change in the other.
            figures +=
                figure(file, "Level " + std::to_string(k) + " (" +
                                 kModelNames[std::clamp(level.model, 0, 2)] +
                                 "): " + std::to_string(level.flashPoints.size()) +
                                 " matches, flash left, ambient right. <span class=\"swatch\" "
                                 "style=\"background:#3cc850\"></span> " +
                                 (flags ? "inlier" : "agrees with the level's fit") +
                                 " <span class=\"swatch\" style=\"background:#e63c3c\"></span> " +
                                 (flags ? "outlier" : "does not"));
        }
        page +=
            "<h2>Matches per pyramid level</h2>\n<div class=\"scroll\"><table><tr><th>level"
            "</th><th>size</th><th>model</th><th class=\"num\">matches</th><th class=\"num\">"
            "kept</th><th>result</th></tr>" +
            rows +
            "</table></div>\n<p class=\"note\">Level "
            "0 shows the homography's inlier flags; the coarser levels have none, so a match "
            "counts as agreeing there when the level's transform puts it within " +
            format("%g", kLevelTolerance) + " level pixels.</p>\n<div class=\"grid wide\">" +
            figures + "</div>\n";
    }

    if (registered) {
        const cv::Mat warpedBgr = bgrOf(r.warpedAmbientY, r.warpedAmbientVU);
        const cv::Mat flashAligned = flashBgr(aligned);
        // About twelve tiles across, rounded down to a multiple of 8 and never below 16: a width
        // of 4000 gives 333, then 328.
        const int tile = std::max(16, (aligned.width / 12) & ~7);
        // The rectangle is drawn after the tiles are mixed, otherwise tiles of the second picture
        // would cover parts of it.
        out.save("overlay-checker.jpg",
                 withRectangle(checkerboard(flashAligned, warpedBgr, tile), valid));
        // The page stacks these two pictures and hides the upper one half of the time, so they
        // must have the same size and the same frame for differences to show as movement.
        out.save("blink-flash.jpg", withRectangle(flashAligned, valid));
        out.save("blink-ambient.jpg", withRectangle(warpedBgr, valid));
        const ColourScale viridis = viridisScale();
        // The warped plane starts at the aligned corner and needs one crop. The flash plane is
        // full size and needs two, after which both cover the same pixels.
        const cv::Mat difference =
            lumaDifference(r.warpedAmbientY(valid), in.flash->y(aligned)(valid));
        // With the top at 64 small differences become visible: a difference of 16 lands on entry
        // 64 of the scale.
        out.save("difference.jpg", colourise(difference, viridis, kDifferenceTop));
        page +=
            "<h2>Warped ambient over the flash frame</h2>\n<div class=\"grid\">" +
            figure("overlay-checker.jpg",
                   "Checkerboard: flash and warped ambient tiles; the yellow frame is the "
                   "valid rectangle (outside it the warp has no ambient data)") +
            "<figure><div class=\"blink\"><img src=\"blink-flash.jpg\" alt=\"flash frame\">"
            "<img src=\"blink-ambient.jpg\" alt=\"warped ambient frame\"></div><figcaption>"
            "Blink: the flash frame and the warped ambient frame in turn</figcaption></figure>\n" +
            figure("difference.jpg",
                   "Absolute luma difference over the valid rectangle, each frame first "
                   "scaled to a mean of 128",
                   legend(viridis, "0", "", "&ge; " + std::to_string(kDifferenceTop))) +
            "</div>\n";
    }

    // The equalised luma planes cover the valid rectangle alone, so the chroma has to be cut to
    // match: twice for the full-size flash frame, once for the warped ambient one.
    if (!r.equalisedFlashY.empty()) {
        out.save("equalised-flash.jpg",
                 bgrOf(r.equalisedFlashY, in.flash->vu(duolux::chromaRectOf(aligned))(duolux::chromaRectOf(valid))));
        out.save("equalised-ambient.jpg",
                 bgrOf(r.equalisedAmbientY, r.warpedAmbientVU(duolux::chromaRectOf(valid))));
        page += "<h2>Exposure equalisation</h2>\n<div class=\"grid\">" +
                figure("equalised-flash.jpg", "The flash frame after equalisation") +
                figure("equalised-ambient.jpg", "The warped ambient frame after equalisation") +
                "</div>\n";
    }

    if (!r.mismatchMap.empty()) {
        const ColourScale viridis = viridisScale(), regions = regionScale();
        // PNG and a maximum width of 0 keep every map cell at its exact colour. The "map" class
        // then enlarges the cells with hard edges instead of blurring them.
        out.save("mismatch.png", colourise(r.mismatchMap, viridis), 0);
        out.save("region.png", colourise(r.regionMap, regions), 0);
        // A map of zeros looks like a plain patch of one colour, so the caption says that this is
        // the outcome.
        const bool agreeEverywhere = cv::countNonZero(r.mismatchMap) == 0;
        page += "<h2>Weights</h2>\n<div class=\"grid\">" +
                figure("mismatch.png",
                       "Mismatch map (" + std::to_string(r.mismatchMap.cols) + " &times; " +
                           std::to_string(r.mismatchMap.rows) +
                           "): where the frames' structure "
                           "disagrees" +
                           (agreeEverywhere ? " (nowhere for this pair)" : ""),
                       legend(viridis, "0 agree", "", "255 disagree"), "map") +
                figure("region.png", "Region map: which frame gives the detail where they disagree",
                       legend(regions, "0 ambient", "128 neither", "255 flash"), "map");
        if (!r.level0Weights.empty()) {
            // Weights run from 0 to 128, so 128 has to be the top of the scale; with the default
            // of 255 a full ambient share would reach just the middle colour.
            out.save("weights.jpg", colourise(r.level0Weights, viridis, 128));
            page += figure("weights.jpg",
                           "Level-0 luma weights: the ambient share of each pixel's detail, "
                           "of 128 (" +
                               std::to_string(r.levelCount) + " pyramid levels)",
                           legend(viridis, "0 flash", "64", "128 ambient"));
        }
        page += "</div>\n";
    }

    // These three pictures were saved at the start whatever the route, so this section needs no
    // condition.
    page += "<h2>Result</h2>\n<div class=\"grid\">" +
            figure("result.jpg", "The result rectangle " + rectText(r.resultRect)) +
            figure("flash.jpg", "The flash frame as given") +
            figure("ambient.jpg", "The ambient frame as given") + "</div>\n";

    page += "<h2>Stage times</h2>\n" + timeBars(r.times, in.milliseconds);
    page += html::pageEnd();

    // Tested before index.html is written, so a failed picture does not leave a new page that
    // links to it.
    if (!out.failed().empty()) {
        error = "cannot write " + out.failed();
        return false;
    }
    const fs::path indexPath = dir / "index.html";
    std::ofstream file(indexPath, std::ios::binary);
    file << page;
    file.close();
    // Closing first flushes the stream, which lets this test catch a full disk as well as a failed
    // open.
    if (!file) {
        error = "cannot write " + indexPath.string();
        return false;
    }

    summary.title = in.title;
    // Both names are relative to this pair's own folder. An index in another folder needs the
    // folder's name put in front of them before writeIndexPage gets the summary.
    summary.page = "index.html";
    summary.thumbnail = "thumb.jpg";
    summary.route = r.route;
    summary.checked = reg.checked;
    summary.checkScore = reg.checkScore;
    summary.checkLimit = reg.checkLimit;
    summary.milliseconds = in.milliseconds;
    // The order is that of the tuning card above, and the index page prints the four numbers in
    // the same order without names.
    summary.params[0] = r.weightScale;
    summary.params[1] = r.ratioScale;
    summary.params[2] = r.finishAmount;
    summary.params[3] = r.fuseGain;
    return true;
}

}  // namespace duolux::tools
