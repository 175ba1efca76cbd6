/*
 * Supplies the text blocks from which the explain pages are built: the opening and closing of a
 * page, escaping, and number formatting. A page is pageStart, then the caller's markup, then
 * pageEnd, joined in that order. The style sheet is embedded in each page, so a page needs no
 * other file for its looks, and the class names used by the page writers must match its rules.
 */
#include "explain/html.h"

#include <cstdio>

namespace duolux::tools::html {

namespace {

// One column on a phone, as many 340-pixel columns as fit on a desktop.
const char kStyle[] = R"(
:root{color-scheme:light}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;
  background:#f4f4f1;color:#1d1d1d}
main{max-width:1280px;margin:0 auto;padding:12px}
h1{font-size:1.35rem;margin:.2em 0 .4em;word-break:break-word}
h2{font-size:1.1rem;margin:1.4em 0 .5em;border-bottom:1px solid #ccc;padding-bottom:.2em}
a{color:#0b57b7}
.facts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,260px),1fr));gap:10px}
.card{background:#fff;border:1px solid #d8d8d4;border-radius:6px;padding:10px;min-width:0}
.card h3{font-size:.95rem;margin:0 0 .4em;color:#555;font-weight:600}
.route{display:inline-block;padding:.15em .6em;border-radius:1em;font-weight:600;color:#fff}
.route.fused{background:#2e7d32}.route.flash{background:#b26a00}.route.failed{background:#b3261e}
.route.none{background:#666}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,340px),1fr));gap:12px}
.grid.cards{grid-template-columns:repeat(auto-fill,minmax(min(100%,240px),1fr))}
.grid.wide{grid-template-columns:repeat(auto-fit,minmax(min(100%,560px),1fr))}
figure{margin:0;background:#fff;border:1px solid #d8d8d4;border-radius:6px;padding:8px;min-width:0}
figcaption{font-size:.88rem;color:#444;margin-top:6px}
img{display:block;width:100%;height:auto;background:#ddd}
.map img{image-rendering:pixelated}
.legend{height:12px;border-radius:2px;margin-top:6px}
.legend-labels{display:flex;justify-content:space-between;font-size:.78rem;color:#555}
.swatch{display:inline-block;width:.9em;height:.9em;border-radius:2px;vertical-align:-.1em}
.blink{position:relative}
.blink img+img{position:absolute;top:0;left:0;animation:blink 1.6s steps(1) infinite}
@keyframes blink{50%{opacity:0}}
.scroll{overflow-x:auto}
table{border-collapse:collapse;font-size:.9rem}
td,th{padding:3px 8px;border-bottom:1px solid #e4e4e0;text-align:left;white-space:nowrap}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
table.matrix td{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.82rem;text-align:right}
.meter{position:relative;height:14px;background:#e8e8e4;border-radius:7px;overflow:hidden;margin:6px 0}
.meter span{position:absolute;top:0;bottom:0;left:0;border-radius:7px}
.meter i{position:absolute;top:-2px;bottom:-2px;width:2px;background:#222}
.bars{display:grid;grid-template-columns:minmax(6em,max-content) 1fr minmax(4.5em,max-content);
  gap:4px 8px;align-items:center;font-size:.88rem}
.bars div.bar{height:14px;background:#4a78c2;border-radius:3px;min-width:1px}
.bars .ms{text-align:right;font-variant-numeric:tabular-nums}
.note{color:#555;font-size:.88rem}
)";

}  // namespace

// Each input character is looked at once, so the ampersands added here are not escaped again:
// a<b&c becomes a&lt;b&amp;c. Text that is already escaped must not be passed in a second time.
// Both kinds of quote are replaced, which makes the result usable inside attributes as well as
// between tags. Bytes of UTF-8 characters pass through unchanged.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string format(const char* pattern, double value) {
    char buffer[64];
    // Output longer than 63 characters is cut off, and the text still ends with a zero.
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The title is escaped here, so callers pass plain text; escaping it beforehand would show the
// entities to the reader. The body and main elements stay open for the caller's content.
std::string pageStart(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           escape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
}

// Closes what pageStart left open, innermost first, so it must come last.
std::string pageEnd() { return "</main>\n</body>\n</html>\n"; }

}  // namespace duolux::tools::html
