// The index page of several explain pages: one card per pair (or tuning set) with its
// thumbnail, route, check score and time, each linking to its own page.
#pragma once

#include <string>
#include <vector>

#include "explain/explain_pair.h"

namespace duolux::tools {

// Writes `dir`/index.html. `title` heads the page; summaries' links are relative to `dir`.
bool writeIndexPage(const std::string& dir, const std::string& title,
                    const std::vector<PageSummary>& pages, std::string& error);

}  // namespace duolux::tools
