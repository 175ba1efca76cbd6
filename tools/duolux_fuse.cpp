// duolux-fuse: fuses an ambient and a flash picture with the library and writes the result;
// with --explain, also the pages that show why the pair fused the way it did.
//
//   duolux-fuse [--size WxH] [--params w,r,f,g ...] [--side-by-side FILE] AMBIENT FLASH OUT
//   duolux-fuse --explain DIR [--size WxH] [--params w,r,f,g ...] AMBIENT FLASH [OUT]
//   duolux-fuse --explain DIR [--size WxH] [--params w,r,f,g ...] FOLDER|LIST
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/pair_call.h"
#include "duolux.h"
#include "engine/chroma_rect.h"
#include "explain/explain_index.h"
#include "explain/explain_pair.h"
#include "explain/pair_list.h"
#include "nv21_io.h"

namespace {

namespace fs = std::filesystem;
using duolux::tools::Nv21Frame;
using Params = std::array<float, 4>;

constexpr int kMinSide = 8;  // the library works on whole blocks of 8 pixels

const char kUsage[] =
    "usage: duolux-fuse [options] AMBIENT FLASH OUT\n"
    "       duolux-fuse --explain DIR [options] AMBIENT FLASH [OUT]\n"
    "       duolux-fuse --explain DIR [options] FOLDER|LIST\n"
    "  AMBIENT, FLASH  JPEG or PNG pictures of one scene without and with flash,\n"
    "                  or raw NV21 frames (with --size)\n"
    "  OUT             the fused result: an image, or raw NV21 for a .nv21 name\n"
    "  FOLDER          pairs named NAME_ambient.jpg and NAME_flash.jpg (any case; .png,\n"
    "                  or .nv21 with --size)\n"
    "  LIST            a text file, one pair a line: AMBIENT FLASH [NAME]\n"
    "options:\n"
    "  --size WxH            size of raw NV21 inputs\n"
    "  --params w,r,f,g      tuning: weight scale, ratio scale, finish amount, fuse gain\n"
    "                        (defaults 1,1,0.2,1.1); with --explain it may be given more\n"
    "                        than once, and each set gets its own page\n"
    "  --side-by-side FILE   also write ambient | flash | result in one picture\n"
    "  --explain DIR         write DIR/index.html and its pictures: the matches, the warp,\n"
    "                        the weight maps, the transforms, the check and the stage times\n";

// Filled by parse and passed around read-only afterwards. Empty or zero fields carry meaning:
// rawWidth 0 means the inputs are image files, empty params means the library keeps its current
// tuning, and a non-empty batchSource or explainDir selects the mode in main.
struct Options {
    std::vector<std::string> positional;
    std::string ambient, flash, out, sideBySide, explainDir, batchSource;
    int rawWidth = 0, rawHeight = 0;
    std::vector<Params> params;
};

// Returns the failing exit status, so that callers can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "duolux-fuse: %s\n", message.c_str());
    return 1;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Compares resolved paths, so "a.jpg" and "./a.jpg" count as one file. The weak form also accepts
// an output that does not exist yet, and the error_code overload keeps file system errors from
// throwing.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

// Parses the command line; returns an empty string or what is wrong with it.
std::string parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value, fails its own branch and falls through to the one
        // for unknown options; hence that message also speaks of a missing value.
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            char x = 0, extra = 0;
            // The last %c catches trailing text: "640x480" converts three fields, "640x480p" four
            // and "640x" only two, so just the first passes. Since ++i has moved on to the value,
            // argv[i] in the message is the value and not the option.
            if (std::sscanf(argv[++i], "%d%c%d%c", &o.rawWidth, &x, &o.rawHeight, &extra) != 3 ||
                (x != 'x' && x != 'X') || o.rawWidth <= 0 || o.rawHeight <= 0)
                return std::string("bad --size '") + argv[i] + "' (expected WxH)";
        } else if (arg == "--params" && hasValue) {
            char extra = 0;
            Params p{};
            // Exactly four conversions are wanted: "1,1,0.2" gives three, and "1,1,0.2,1.1,5"
            // gives five because the extra character picks up the comma.
            if (std::sscanf(argv[++i], "%f,%f,%f,%f%c", &p[0], &p[1], &p[2], &p[3], &extra) != 4)
                return std::string("bad --params '") + argv[i] +
                       "' (expected four numbers w,r,f,g)";
            o.params.push_back(p);
        } else if (arg == "--side-by-side" && hasValue) {
            o.sideBySide = argv[++i];
        } else if (arg == "--explain" && hasValue) {
            o.explainDir = argv[++i];
            // An empty name could not be told from a missing --explain, as the mode is chosen by
            // whether explainDir is empty.
            if (o.explainDir.empty()) return "--explain needs a folder name";
        } else if (arg == "-h" || arg == "--help") {
            // A marker that main compares with, not an error text. Parsing stops here, so the
            // arguments after it are not looked at.
            return "help";
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return "unknown option or missing value: " + arg;
        } else {
            // A lone "-" and an empty argument also land here, as neither counts as an option.
            o.positional.push_back(arg);
        }
    }
    const size_t n = o.positional.size();
    const bool explain = !o.explainDir.empty();
    // The single-argument form is recognised first and returns early, leaving ambient, flash and
    // out empty; only batchSource names the input.
    if (explain && n == 1) {
        o.batchSource = o.positional[0];
        if (!o.sideBySide.empty()) return "--side-by-side takes one pair, not a folder or list";
        return "";
    }
    // With --explain the result file is optional, so two or three names are right; a plain fusion
    // needs all three.
    if (explain ? (n != 2 && n != 3) : n != 3)
        return explain ? "expected AMBIENT FLASH [OUT], or one FOLDER or LIST, after --explain"
                       : "expected AMBIENT FLASH OUT";
    // A plain fusion has one output and uses only the first set, so further sets would be dropped
    // silently.
    if (!explain && o.params.size() > 1) return "--params more than once needs --explain";
    o.ambient = o.positional[0];
    o.flash = o.positional[1];
    if (n == 3) o.out = o.positional[2];
    // Checked before a frame is loaded or written. Outputs that were not given are empty and
    // skipped.
    for (const std::string& output : {o.out, o.sideBySide, o.explainDir})
        if (!output.empty() && (samePath(output, o.ambient) || samePath(output, o.flash)))
            return "output " + output + " would overwrite an input";
    return "";
}

// Failure is reported by an empty frame together with a text in error; loadPair tests the y plane
// for this.
Nv21Frame load(const std::string& path, const Options& o, std::string& error) {
    if (!std::filesystem::exists(path)) {
        error = "no such file: " + path;
        return {};
    }
    // With --size each input is read as raw NV21, whatever its file name says.
    if (o.rawWidth > 0) return duolux::tools::readRawNv21(path, o.rawWidth, o.rawHeight, error);
    // IMREAD_COLOR yields three 8-bit channels even for a grey picture. A file that cannot be
    // decoded gives an empty Mat and not an exception.
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        error = "cannot read " + path + " as an image (raw NV21 needs --size WxH)";
        return {};
    }
    return duolux::tools::nv21FromBgr(bgr);
}

// Loads both frames and checks that the library can take them.
bool loadPair(const std::string& ambientPath, const std::string& flashPath, const Options& o,
              Nv21Frame& ambient, Nv21Frame& flash, std::string& error) {
    ambient = load(ambientPath, o, error);
    if (ambient.y.empty()) return false;
    flash = load(flashPath, o, error);
    if (flash.y.empty()) return false;
    // fuse hands the library a single width and height, and row steps taken from the ambient frame
    // alone, so both frames must share one layout.
    if (ambient.y.size() != flash.y.size()) {
        error = "the frames differ in size: " + std::to_string(ambient.width()) + "x" +
                std::to_string(ambient.height()) + " and " + std::to_string(flash.width()) + "x" +
                std::to_string(flash.height());
        return false;
    }
    // The sizes are known to be equal by now, so testing the flash frame covers both.
    if (flash.width() < kMinSide || flash.height() < kMinSide) {
        error = "frames of " + std::to_string(flash.width()) + "x" +
                std::to_string(flash.height()) + " are too small (at least 8x8)";
        return false;
    }
    return true;
}

// One pair call with a report, under one tuning set (none: the library's current values).
struct Run {
    // Whole-frame planes; the valid result is only the part inside roi. resultY and resultVU
    // return views that share these pixels without a copy.
    cv::Mat outY, outVU;
    cv::Rect roi;
    duolux::PairReport report;
    double milliseconds = 0.0;
    cv::Mat resultY() const { return outY(roi); }
    cv::Mat resultVU() const {
        // The chroma plane has half the luma size each way, so the luma rectangle has to be
        // converted before it can cut this plane.
        return outVU(duolux::chromaRectOf(roi));
    }
};

// Returns true only for a usable result. The tuning setter takes no handle, so the values are not
// tied to this run; a null params leaves whatever is set at the moment.
bool fuse(const Nv21Frame& ambient, const Nv21Frame& flash, const Params* params, Run& run) {
    if (params) duoLux_UsxzSuXtr0((*params)[0], (*params)[1], (*params)[2], (*params)[3]);
    const int width = flash.width(), height = flash.height();
    // The planes start as neutral black, so pixels the library leaves alone have defined values.
    // For a 640x480 frame the chroma plane is 320x240 with two bytes per element.
    run.outY = cv::Mat(height, width, CV_8UC1, cv::Scalar(0));
    run.outVU = cv::Mat(height / 2, width / 2, CV_8UC2, cv::Scalar(128, 128));
    unsigned x = 0, y = 0, w = 0, h = 0;
    // The clock spans the library call alone, without loading, the setup of the planes or writing.
    // A steady clock is not disturbed by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    const int result = duolux::fusePair(
        ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data, unsigned(width),
        unsigned(height), unsigned(ambient.y.step), unsigned(ambient.vu.step), run.outY.data,
        run.outVU.data, unsigned(run.outY.step), unsigned(run.outVU.step), x, y, w, h, &run.report);
    run.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.roi = cv::Rect(int(x), int(y), int(w), int(h));
    // An empty rectangle counts as a rejection too, since callers go on to cut and write the
    // planes by it.
    return result == 1 && w > 0 && h > 0;
}

void printRun(const Run& run) {
    const cv::Rect& r = run.roi;
    std::printf("%s\nrectangle x=%d y=%d width=%d height=%d\ntime %.1f ms\n",
                duolux::tools::routeText(run.report.route), r.x, r.y, r.width, r.height,
                run.milliseconds);
}

bool writeResult(const std::string& path, const Run& run) {
    // The file name decides the format: the suffix .nv21 writes the raw planes, and for other
    // names imwrite picks the encoder from the extension.
    return endsWith(path, ".nv21")
               ? duolux::tools::writeRawNv21(path, run.resultY(), run.resultVU())
               : cv::imwrite(path, duolux::tools::bgrFromNv21(run.resultY(), run.resultVU()));
}

std::string paramsText(const Params& p) {
    char text[96];
    // %g drops trailing zeros, so the set 1,1,0.2,1.1 reads just like that in a title. Four such
    // numbers and three commas fit well within the buffer.
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", double(p[0]), double(p[1]), double(p[2]),
                  double(p[3]));
    return text;
}

// The pages of one pair: one page, or with several tuning sets one page a set under `dir`
// and an index of them. Adds what an index of pairs shows to `summaries`, with links
// relative to `linkBase`.
bool explainPair(const std::string& title, const std::string& ambientPath,
                 const std::string& flashPath, const Nv21Frame& ambient, const Nv21Frame& flash,
                 const Options& o, const fs::path& dir, const std::string& linkBase,
                 const std::string& backLink, std::vector<duolux::tools::PageSummary>& summaries,
                 const std::string& resultPath, std::string& error) {
    // Without --params there is still one pass, which then runs with a null params.
    const size_t sets = std::max<size_t>(o.params.size(), 1);
    std::vector<duolux::tools::PageSummary> setPages;
    for (size_t k = 0; k < sets; ++k) {
        const Params* params = o.params.empty() ? nullptr : &o.params[k];
        // input below holds a pointer to this run's report, so the run must live until
        // writePairPage has returned.
        Run run;
        if (!fuse(ambient, flash, params, run)) {
            error = "the library rejected the frames";
            return false;
        }
        // Folders count from one: two sets give set-1 and set-2 under dir. A single set writes its
        // page straight into dir.
        const std::string setName = sets > 1 ? "set-" + std::to_string(k + 1) : "";
        const fs::path pageDir = sets > 1 ? dir / setName : dir;
        duolux::tools::ExplainInput input;
        // Dereferencing params is valid here because more than one set means that o.params is not
        // empty.
        input.title = sets > 1 ? title + " (" + paramsText(*params) + ")" : title;
        input.ambientPath = ambientPath;
        input.flashPath = flashPath;
        input.ambient = &ambient;
        input.flash = &flash;
        input.resultY = run.resultY();
        input.resultVU = run.resultVU();
        input.report = &run.report;
        input.milliseconds = run.milliseconds;
        // A page of several leads back to the index of the sets one level up, and a lone page to
        // wherever the caller asked.
        input.backLink = sets > 1 ? "../index.html" : backLink;
        duolux::tools::PageSummary summary;
        if (!duolux::tools::writePairPage(input, pageDir.string(), summary, error)) return false;
        std::printf("%s: %s, %.1f ms\n", input.title.c_str(),
                    duolux::tools::routeText(run.report.route), run.milliseconds);
        // With several sets only the first one's result goes to the output file.
        if (k == 0 && !resultPath.empty()) {
            if (!writeResult(resultPath, run)) {
                error = "cannot write " + resultPath;
                return false;
            }
        }
        // Links come back relative to pageDir and must become relative to dir. A page p of the
        // second set turns into set-2/p here, and for a pair stored under cat the loop at the end
        // makes it cat/set-2/p.
        const std::string prefix = sets > 1 ? setName + "/" : "";
        summary.page = prefix + summary.page;
        summary.thumbnail = prefix + summary.thumbnail;
        setPages.push_back(summary);
    }
    if (sets > 1 &&
        !duolux::tools::writeIndexPage(
            dir.string(), title + ": " + std::to_string(sets) + " tuning sets", setPages, error))
        return false;
    // Reached only when all pages are written, so a failed pair adds nothing to summaries. The
    // loop variable is a copy, which leaves setPages with its own links.
    for (duolux::tools::PageSummary s : setPages) {
        s.page = linkBase + s.page;
        s.thumbnail = linkBase + s.thumbnail;
        summaries.push_back(s);
    }
    return true;
}

int explainOne(const Options& o) {
    std::string error;
    Nv21Frame ambient, flash;
    if (!loadPair(o.ambient, o.flash, o, ambient, flash, error)) return fail(error);
    std::vector<duolux::tools::PageSummary> summaries;
    const fs::path dir(o.explainDir);
    const std::string title =
        fs::path(o.ambient).filename().string() + " + " + fs::path(o.flash).filename().string();
    // Both link arguments are empty because no index of pairs stands above this page.
    if (!explainPair(title, o.ambient, o.flash, ambient, flash, o, dir, "", "", summaries, o.out,
                     error))
        return fail(error);
    if (!o.out.empty()) std::printf("wrote %s\n", o.out.c_str());
    std::printf("wrote %s\n", (dir / "index.html").string().c_str());
    return 0;
}

// Stops at the first pair that fails: pages already written stay on disk, but the index of all
// pairs is not written.
int explainBatch(const Options& o) {
    std::string error;
    std::vector<duolux::tools::PairEntry> pairs;
    if (!duolux::tools::findPairs(o.batchSource, o.rawWidth > 0, pairs, error)) return fail(error);
    const fs::path dir(o.explainDir);
    std::vector<duolux::tools::PageSummary> summaries;
    for (const duolux::tools::PairEntry& pair : pairs) {
        // Declared inside the loop, so the frames of one pair are released before the next is
        // loaded.
        Nv21Frame ambient, flash;
        if (!loadPair(pair.ambient, pair.flash, o, ambient, flash, error))
            return fail(pair.name + ": " + error);
        // Each pair gets a folder by its name below dir, which is why its links start with that
        // name. The empty result path means no separate result file is written.
        if (!explainPair(pair.name, pair.ambient, pair.flash, ambient, flash, o, dir / pair.name,
                         pair.name + "/", "../index.html", summaries, "", error))
            return fail(pair.name + ": " + error);
    }
    if (!duolux::tools::writeIndexPage(
            dir.string(), std::to_string(pairs.size()) + " pairs from " + o.batchSource, summaries,
            error))
        return fail(error);
    std::printf("wrote %s\n", (dir / "index.html").string().c_str());
    return 0;
}

int fuseOne(const Options& o) {
    std::string error;
    Nv21Frame ambient, flash;
    if (!loadPair(o.ambient, o.flash, o, ambient, flash, error)) return fail(error);
    Run run;
    // parse allows at most one tuning set without --explain, so the first is the only one.
    if (!fuse(ambient, flash, o.params.empty() ? nullptr : &o.params[0], run))
        return fail("the library rejected the frames");
    printRun(run);
    if (!writeResult(o.out, run)) return fail("cannot write " + o.out);
    std::printf("wrote %s\n", o.out.c_str());

    if (!o.sideBySide.empty()) {
        // The three pictures over the same rectangle, so that they line up.
        const cv::Rect roiVU = duolux::chromaRectOf(run.roi);
        // hconcat needs panels of equal height and type; cutting all three by the same rectangle
        // ensures that.
        const cv::Mat panels[] = {duolux::tools::bgrFromNv21(ambient.y(run.roi), ambient.vu(roiVU)),
                                  duolux::tools::bgrFromNv21(flash.y(run.roi), flash.vu(roiVU)),
                                  duolux::tools::bgrFromNv21(run.resultY(), run.resultVU())};
        cv::Mat picture;
        cv::hconcat(panels, 3, picture);
        if (!cv::imwrite(o.sideBySide, picture)) return fail("cannot write " + o.sideBySide);
        std::printf("wrote %s (ambient | flash | result)\n", o.sideBySide.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const std::string problem = parse(argc, argv, o);
    // Requested help goes to stdout with status 0. For a mistake the usage goes to stderr first,
    // so that the actual problem is the last line shown.
    if (problem == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!problem.empty()) {
        std::fputs(kUsage, stderr);
        return fail(problem);
    }
    try {
        // The order matters: a batch run has explainDir set as well, so batchSource has to be
        // tested first.
        if (!o.batchSource.empty()) return explainBatch(o);
        if (!o.explainDir.empty()) return explainOne(o);
        return fuseOne(o);
    } catch (const std::exception& e) {
        // OpenCV and file system exceptions derive from std::exception, so they end as a message
        // and status 1 too.
        return fail(std::string("unexpected failure: ") + e.what());
    }
}
