/*
 * Turns one source path into a list of ambient/flash pairs, each with a name. findPairs empties
 * the list, then sends a directory to fromFolder and a regular file to fromList; both append
 * entries and put a message in the error string on failure. Only when one of them succeeds does
 * nameUniquely rewrite the names for use as folders. An entry found before a failure stays in the
 * list, so the return value decides whether the list counts.
 */
#include "explain/pair_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace duolux::tools {

namespace {

namespace fs = std::filesystem;

const char kAmbient[] = "ambient";
const char kFlash[] = "flash";

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values, which non-ASCII
    // bytes can be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool accepted(const fs::path& file, bool raw) {
    const std::string ext = lower(file.extension().string());
    return raw ? ext == ".nv21" : (ext == ".jpg" || ext == ".jpeg" || ext == ".png");
}

// What comes before "ambient" in a name, without trailing separators.
std::string prefixName(const std::string& prefix) {
    std::string name = prefix;
    // "hall_-" becomes "hall", while a name made only of separators becomes empty and the caller
    // picks a fallback.
    while (!name.empty() && std::string("_-. ").find(name.back()) != std::string::npos)
        name.pop_back();
    return name;
}

// A name that is safe as one path component.
std::string safeName(const std::string& name) {
    std::string out;
    for (const char c : name)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
                   ? c
                   : '_';
    // The dots pass the filter above, but these two names would mean the current or parent folder.
    if (out.empty() || out == "." || out == "..") out = "pair";
    return out;
}

// Unique folder names, in order.
void nameUniquely(std::vector<PairEntry>& pairs) {
    std::map<std::string, int> seen;
    for (PairEntry& p : pairs) {
        p.name = safeName(p.name);
        // Counting comes after safeName because different names can become equal there: "a b" and
        // "a_b" give "a_b" and "a_b-2".
        const int n = ++seen[p.name];
        if (n > 1) p.name += "-" + std::to_string(n);
    }
}

bool fromFolder(const fs::path& folder, bool raw, std::vector<PairEntry>& pairs,
                std::string& error) {
    std::map<std::string, fs::path> byStem;  // lower-case stem -> file
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop and ends in the "no
    // pairs" message. Of files whose stems differ only in case or extension, emplace keeps the
    // first one met.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && accepted(e.path(), raw))
            byStem.emplace(lower(e.path().stem().string()), e.path());
    // The map is sorted, so the pairs follow stem order whatever order the directory lists them
    // in.
    for (const auto& [stem, path] : byStem) {
        // sizeof counts the terminating zero, hence 7 here: "hall_ambient" has 12 characters,
        // leaves the prefix "hall_" and looks up "hall_flash".
        const size_t n = sizeof kAmbient - 1;
        if (stem.size() < n || stem.compare(stem.size() - n, n, kAmbient) != 0) continue;
        const std::string prefix = stem.substr(0, stem.size() - n);
        const auto flash = byStem.find(prefix + kFlash);
        if (flash == byStem.end()) {
            error = "no flash frame beside " + path.string() + " (expected " +
                    path.stem().string().substr(0, prefix.size()) + "flash" +
                    path.extension().string() + ")";
            return false;
        }
        // Lowering works byte by byte and keeps the length, so the prefix size also cuts the
        // original stem, and "Hall_Ambient" is shown as "Hall".
        std::string name = prefixName(path.stem().string().substr(0, prefix.size()));
        if (name.empty()) name = fs::absolute(folder).lexically_normal().filename().string();
        // A folder given as "shots/" still ends in a separator after normalising and has no
        // filename; its parent path is "shots".
        if (name.empty())
            name = fs::absolute(folder).lexically_normal().parent_path().filename().string();
        pairs.push_back({name, path.string(), flash->second.string()});
    }
    if (pairs.empty()) {
        error = "no pairs in " + folder.string() + " (expected NAME_ambient" +
                (raw ? ".nv21" : ".jpg") + " beside NAME_flash" + (raw ? ".nv21" : ".jpg") + ")";
        return false;
    }
    return true;
}

bool fromList(const fs::path& list, std::vector<PairEntry>& pairs, std::string& error) {
    std::ifstream in(list);
    if (!in) {
        error = "cannot read " + list.string();
        return false;
    }
    const fs::path base = list.parent_path();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string ambient, flash, name, extra;
        if (!(words >> ambient) || ambient[0] == '#') continue;
        // A missing third word is fine and leaves the name empty; a fourth word makes the line
        // malformed.
        if (!(words >> flash) || ((words >> name) && (words >> extra))) {
            error =
                list.string() + ":" + std::to_string(number) + ": expected AMBIENT FLASH [NAME]";
            return false;
        }
        const fs::path a = fs::path(ambient).is_absolute() ? fs::path(ambient) : base / ambient;
        const fs::path f = fs::path(flash).is_absolute() ? fs::path(flash) : base / flash;
        if (name.empty()) {
            const std::string stem = a.stem().string();
            const std::string low = lower(stem);
            const size_t n = sizeof kAmbient - 1;
            name = low.size() >= n && low.compare(low.size() - n, n, kAmbient) == 0
                       ? prefixName(stem.substr(0, stem.size() - n))
                       : stem;
            if (name.empty()) name = "pair";
        }
        pairs.push_back({name, a.string(), f.string()});
    }
    if (pairs.empty()) {
        error = "no pairs listed in " + list.string();
        return false;
    }
    return true;
}

}  // namespace

bool findPairs(const std::string& source, bool raw, std::vector<PairEntry>& pairs,
               std::string& error) {
    pairs.clear();
    const fs::path path(source);
    std::error_code ec;
    bool ok;
    if (fs::is_directory(path, ec)) {
        ok = fromFolder(path, raw, pairs, error);
    } else if (fs::is_regular_file(path, ec)) {
        ok = fromList(path, pairs, error);
    } else {
        error = "no such folder or list file: " + source;
        return false;
    }
    if (ok) nameUniquely(pairs);
    return ok;
}

}  // namespace duolux::tools
