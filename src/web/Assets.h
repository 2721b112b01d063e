#pragma once
// Pages, scripts and styles compiled into the program (made by the build
// from src/web/assets and Debian's dygraphs). Nothing is read from disk.

#include <string_view>

namespace kestrano::web {

struct Asset {
    std::string_view path; // "/static/app.css", "/index.html", ...
    std::string_view contentType;
    std::string_view body;
};

// The asset of exactly that path, or nullptr.
const Asset* FindAsset(std::string_view path);

} // namespace kestrano::web
