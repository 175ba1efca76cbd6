// The explain pages of duolux-fuse in a real browser: headless Chromium loads each page, a
// small script added to a copy of it counts the pictures that did not load, and a screenshot
// at a phone's and a desktop's width shows that the page renders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_support.h"

namespace {

namespace fs = std::filesystem;
using duolux::test::runCommand;
using duolux::test::runTool;
using duolux::test::ToolRun;

// Generous: a first Chromium start on a loaded machine can take a while.
constexpr int kBrowserTimeoutSeconds = 180;

// Marks the body with the number of pictures and the sources of those that failed to load.
const char kImageCheck[] = R"(<script>
window.addEventListener('load', function () {
  var broken = [];
  var images = document.images;
  for (var i = 0; i < images.length; ++i)
    if (!images[i].complete || images[i].naturalWidth === 0) broken.push(images[i].getAttribute('src'));
  document.body.setAttribute('data-images', String(images.length));
  document.body.setAttribute('data-broken', broken.join(' '));
});
</script>
)";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PageCheck {
    bool ran = false;  // the browser produced a DOM with the marks
    int images = 0;
    std::string broken;
    std::string output;  // what the browser printed, for failure messages
};

class ExplainPages : public testing::Test {
protected:
    void SetUp() override {
        dir = duolux::test::scratchFolder("duolux_explain_");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string browser(const std::string& arguments, const std::string& profile) const {
        std::string command = "timeout " + std::to_string(kBrowserTimeoutSeconds) + " " +
                              std::string(DUOLUX_CHROMIUM) +
                              " --headless --disable-gpu --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --hide-scrollbars --user-data-dir=" +
                              (dir / profile).string();
        // Chromium refuses to run as root inside its sandbox.
        if (geteuid() == 0) command += " --no-sandbox";
        return command + " " + arguments;
    }

    // Loads a copy of `page` with the image check added, beside the page so that its
    // relative links resolve, and reads the marks from the DOM the browser dumps.
    PageCheck checkImages(const fs::path& page) const {
        std::string text = readFile(page);
        const size_t end = text.rfind("</body>");
        text.insert(end == std::string::npos ? text.size() : end, kImageCheck);
        const fs::path copy = page.parent_path() / "image-check.html";
        std::ofstream(copy, std::ios::binary) << text;
        const ToolRun run = runCommand(browser(
            "--virtual-time-budget=30000 --dump-dom file://" + copy.string(), "profile-dom"));
        fs::remove(copy);
        PageCheck check;
        check.output = run.output;
        std::smatch images, broken;
        const std::regex imagesMark("data-images=\"([0-9]+)\""),
            brokenMark("data-broken=\"([^\"]*)\"");
        if (std::regex_search(run.output, images, imagesMark) &&
            std::regex_search(run.output, broken, brokenMark)) {
            check.ran = true;
            check.images = std::stoi(images[1]);
            check.broken = broken[1];
        }
        return check;
    }

    cv::Mat screenshot(const fs::path& page, int width, const std::string& name) const {
        const fs::path shot = dir / name;
        runCommand(browser("--window-size=" + std::to_string(width) +
                               ",1600 --screenshot=" + shot.string() + " file://" + page.string(),
                           "profile-shot"));
        return cv::imread(shot.string(), cv::IMREAD_COLOR);
    }

    // Every picture a page names exists beside it.
    static std::vector<std::string> missingPictures(const fs::path& page) {
        const std::string text = readFile(page);
        const std::regex source("<img[^>]* src=\"([^\"]+)\"");
        std::vector<std::string> missing;
        for (std::sregex_iterator i(text.begin(), text.end(), source), e; i != e; ++i)
            if (!fs::exists(page.parent_path() / (*i)[1].str())) missing.push_back((*i)[1]);
        return missing;
    }

    fs::path dir;
    const std::string ambient = std::string(DUOLUX_SOURCE_DIR) + "/data/ambient.jpg";
    const std::string flash = std::string(DUOLUX_SOURCE_DIR) + "/data/flash.jpg";
};

// The check itself sees a broken picture, so a page that passes it really loaded them all.
TEST_F(ExplainPages, ImageCheckFindsABrokenPicture) {
    const fs::path page = dir / "broken.html";
    std::ofstream(page) << "<!DOCTYPE html><html><body><img src=\"missing.png\"></body></html>";
    const PageCheck check = checkImages(page);
    ASSERT_TRUE(check.ran) << check.output;
    EXPECT_EQ(check.images, 1);
    EXPECT_EQ(check.broken, "missing.png");
}

// The bundled pair: the page shows every picture, names the route and the check, and renders
// at a phone's and a desktop's width.
TEST_F(ExplainPages, SamplePairPageLoadsEveryPicture) {
    const ToolRun run = runTool("--explain " + (dir / "pages").string() + " " + ambient + " " +
                                flash + " " + (dir / "fused.png").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir / "fused.png"));
    const fs::path page = dir / "pages" / "index.html";
    ASSERT_TRUE(fs::exists(page));

    const std::string text = readFile(page);
    for (const char* expected :
         {"fused", "Registration check", "Tuning values", "weight scale",
          "Refined, full resolution", "Stage times", "coarse fit", "pyramid blend", "Mismatch map",
          "Region map", "Level-0 luma weights", "after equalisation", "Blink"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("<script"), std::string::npos) << "the page is meant to need no script";
    EXPECT_EQ(text.find("http"), std::string::npos) << "the page is meant to load nothing remote";
    EXPECT_TRUE(missingPictures(page).empty());

    const PageCheck check = checkImages(page);
    ASSERT_TRUE(check.ran) << check.output;
    EXPECT_GE(check.images, 15);
    EXPECT_EQ(check.broken, "");

    for (const int width : {412, 1280}) {
        const cv::Mat shot = screenshot(page, width, "shot-" + std::to_string(width) + ".png");
        ASSERT_FALSE(shot.empty()) << width;
        EXPECT_EQ(shot.cols, width);
        cv::Scalar mean, deviation;
        cv::meanStdDev(shot, mean, deviation);
        EXPECT_GT(deviation[0], 10.0) << "a blank screenshot at width " << width;
    }
}

// A folder of pairs and several tuning sets: one index linking every page, each page whole.
TEST_F(ExplainPages, BatchIndexLinksEveryPairAndTuningSet) {
    const fs::path pairs = dir / "pairs";
    fs::create_directories(pairs);
    fs::copy_file(ambient, pairs / "cup_ambient.jpg");
    fs::copy_file(flash, pairs / "cup_flash.jpg");
    // The flash frame as its own ambient frame, turned over: registration fails.
    fs::copy_file(flash, pairs / "Turned-FLASH.jpg");
    {
        const cv::Mat picture = cv::imread(flash, cv::IMREAD_COLOR);
        cv::Mat turned;
        cv::flip(picture, turned, -1);
        cv::imwrite((pairs / "Turned-Ambient.jpg").string(), turned);
    }
    const ToolRun run = runTool("--explain " + (dir / "batch").string() +
                                " --params 1,1,0.2,1.1 --params 1.5,0.7,0.6,1.3 " + pairs.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const fs::path index = dir / "batch" / "index.html";
    const std::string text = readFile(index);
    for (const char* page : {"cup/set-1/index.html", "cup/set-2/index.html",
                             "Turned/set-1/index.html", "Turned/set-2/index.html"}) {
        EXPECT_NE(text.find(page), std::string::npos) << page;
        const fs::path pagePath = dir / "batch" / page;
        ASSERT_TRUE(fs::exists(pagePath)) << page;
        EXPECT_TRUE(missingPictures(pagePath).empty()) << page;
    }
    EXPECT_NE(text.find("registration failed"), std::string::npos);
    EXPECT_NE(text.find("1.5, 0.7, 0.6, 1.3"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "batch" / "cup" / "index.html"));  // the pair's own index
    EXPECT_TRUE(missingPictures(index).empty());

    const PageCheck check = checkImages(index);
    ASSERT_TRUE(check.ran) << check.output;
    EXPECT_EQ(check.images, 4);
    EXPECT_EQ(check.broken, "");
    const PageCheck failed = checkImages(dir / "batch" / "Turned" / "set-2" / "index.html");
    ASSERT_TRUE(failed.ran) << failed.output;
    EXPECT_EQ(failed.broken, "");
}

// A list file names the pairs; paths are relative to it.
TEST_F(ExplainPages, ListFileNamesThePairs) {
    fs::copy_file(ambient, dir / "a.jpg");
    fs::copy_file(flash, dir / "f.jpg");
    std::ofstream(dir / "pairs.txt") << "# one pair\n\na.jpg f.jpg kitchen\n";
    const ToolRun run =
        runTool("--explain " + (dir / "list").string() + " " + (dir / "pairs.txt").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("kitchen: fused"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir / "list" / "kitchen" / "index.html"));
    EXPECT_NE(readFile(dir / "list" / "index.html").find("kitchen/index.html"), std::string::npos);
}

}  // namespace
