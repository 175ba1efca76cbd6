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
    page +=
        "<h1>" + escape(title) + "</h1>\n<p class=\"note\">" + std::to_string(pages.size()) +
        (pages.size() == 1 ? " page" : " pages") +
        "; each row links to the page that explains it.</p>\n<div class=\"scroll\">"
        "<table class=\"index\"><tr><th>result</th><th>pair</th><th>route</th>"
        "<th class=\"num\">check</th><th class=\"num\">time</th><th>tuning w, r, f, g</th></tr>\n";
    for (const PageSummary& s : pages) {
        const std::string link = escape(s.page);
        const std::string check = s.checked ? format("%.3f", 100.0 * s.checkScore) + " % / " +
                                                  format("%.2f", 100.0 * s.checkLimit) + " %"
                                            : std::string("&mdash;");
        page += "<tr><td><a href=\"" + link + "\"><img class=\"thumb\" src=\"" +
                escape(s.thumbnail) + "\" alt=\"result of " + escape(s.title) +
                "\"></a></td><td><a href=\"" + link + "\">" + escape(s.title) +
                "</a></td><td><span class=\"route " + routeClass(s.route) + "\">" +
                routeText(s.route) + "</span></td><td class=\"num\">" + check +
                "</td><td class=\"num\">" + format("%.1f", s.milliseconds) + " ms</td><td>" +
                format("%g", s.params[0]) + ", " + format("%g", s.params[1]) + ", " +
                format("%g", s.params[2]) + ", " + format("%g", s.params[3]) + "</td></tr>\n";
    }
    page += "</table></div>\n" + html::pageEnd();

    const std::filesystem::path path = std::filesystem::path(dir) / "index.html";
    std::ofstream file(path, std::ios::binary);
    file << page;
    file.close();
    if (!file) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace duolux::tools
