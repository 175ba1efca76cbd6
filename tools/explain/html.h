// Small pieces of the explain pages' HTML: escaping, number formatting and the style sheet.
#pragma once

#include <string>

namespace duolux::tools::html {

std::string escape(const std::string& text);

// printf-style formatting into a string.
std::string format(const char* pattern, double value);

// The head of a page: title, viewport for phones, the inline style sheet.
std::string pageStart(const std::string& title);
std::string pageEnd();

}  // namespace duolux::tools::html
