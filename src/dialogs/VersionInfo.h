#pragma once
// The program's version information: a string table keyed by
// "StringFileInfo\<language><code page>\<key>", as the about box asks for it.

#include <map>
#include <optional>
#include <string>

namespace kestrano::dialogs {

// Where the about box finds the version strings. The build's own table is
// the one the program uses; tests hand in others.
class VersionInfoSource {
  public:
    virtual ~VersionInfoSource() = default;
    // False when the program carries no version information at all.
    virtual bool HasInfo() const = 0;
    // The value under `path`, e.g. "StringFileInfo\040904E4\FileVersion".
    virtual std::optional<std::string> Query(const std::string& path) const = 0;
};

// U.S. English, Windows Latin 1: the only string table the about box reads.
inline constexpr const char* kVersionTablePath = "StringFileInfo\\040904E4\\";

// A table given path by path; an empty table counts as no information.
class VersionTable : public VersionInfoSource {
  public:
    VersionTable() = default;
    explicit VersionTable(std::map<std::string, std::string> entries)
        : entries_(std::move(entries)) {}
    bool HasInfo() const override { return !entries_.empty(); }
    std::optional<std::string> Query(const std::string& path) const override;

  private:
    std::map<std::string, std::string> entries_;
};

// The table made by the build from the project's version.
const VersionInfoSource& BuildVersionInfo();

// "Kestrano ver. 1.0.0.1", the copyright line and the description, one per
// line, for `kestrano --version`. A value the table lacks leaves its line out.
std::string VersionText(const VersionInfoSource& info = BuildVersionInfo());

} // namespace kestrano::dialogs
