// The pairs of a batch run: from a folder by file names, or from a small list file.
#pragma once

#include <string>
#include <vector>

namespace duolux::tools {

struct PairEntry {
    std::string name;  // shown on the pages; also the pair's folder (made safe for a path)
    std::string ambient, flash;
};

// `source` is a folder or a list file.
// Folder: every picture (raw NV21 files with `raw`) whose name without extension ends in
// "ambient", any case ("hall_ambient.jpg", "ambient.png"), pairs with the file of the same
// name with "flash" in its place; the pair is named by what comes before.
// List file: one pair a line, "AMBIENT FLASH [NAME]", paths relative to the list's folder;
// blank lines and lines starting with '#' are skipped.
// Returns false with one line in `error` when nothing usable is found or a line is malformed.
bool findPairs(const std::string& source, bool raw, std::vector<PairEntry>& pairs,
               std::string& error);

}  // namespace duolux::tools
