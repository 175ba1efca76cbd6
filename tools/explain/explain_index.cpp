/*
 * Builds the page that gathers several pair pages into a grid of cards, one per summary and in the
 * order given. The whole page is put together in memory and then written in one go, so the file is
 * opened after the last card is done. Text from the summaries passes through escape before it
 * enters the markup.
 */
#include "explain/explain_index.h"

#include <filesystem>
#include <fstream>

#include "explain/html.h"

namespace duolux::tools {

bool writeIndexPage(const std::string& dir, const std::string& title,
                    const std::vector<PageSummary>& pages, std::string& error) {
    using html::escape;
    using html::format;
    std::string page = html::pageStart("duolux: " + title);
    page += "<h1>" + escape(title) + "</h1>\n<p class=\"note\">" + std::to_string(pages.size()) +
            (pages.size() == 1 ? " page" : " pages") +
            "; each links to the page that explains it.</p>\n<div class=\"grid cards\">\n";
    for (const PageSummary& s : pages) {
        // The link and the thumbnail go in unchanged apart from escaping, so they must already be
        // relative to the folder of this index.
        const std::string link = escape(s.page);
        // Score and limit are fractions shown as percentages: 0.0123 against 0.02 reads "1.230 %
        // of 2.00 %".
        const std::string check = s.checked ? format("%.3f", 100.0 * s.checkScore) + " % of " +
                                                  format("%.2f", 100.0 * s.checkLimit) + " %"
                                            : std::string("not run");
        page += "<figure><a href=\"" + link + "\"><img src=\"" + escape(s.thumbnail) +
                "\" alt=\"result of " + escape(s.title) + "\"></a><figcaption><a href=\"" + link +
                "\"><b>" + escape(s.title) + "</b></a><br><span class=\"route " +
                routeClass(s.route) + "\">" + routeLabel(s.route) + "</span><br>check " + check +
                "<br>time " + format("%.1f", s.milliseconds) + " ms<br>tuning " +
                format("%g", s.params[0]) + ", " + format("%g", s.params[1]) + ", " +
                format("%g", s.params[2]) + ", " + format("%g", s.params[3]) +
                "</figcaption></figure>\n";
    }
    page += "</div>\n" + html::pageEnd();

    const std::filesystem::path path = std::filesystem::path(dir) / "index.html";
    std::ofstream file(path, std::ios::binary);
    file << page;
    file.close();
    // Tested after close, so a failed open, write or final flush all end here.
    if (!file) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace duolux::tools
