#pragma once
// kestrano config list|get|set SECTION/KEY [VALUE]: the general settings of
// a folder without a text editor, for a box that has no desktop.

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrano::app {

// `args` are the words after "config"; `appDir` ends with '/'. Returns the
// exit status: 0 done, 1 the file could not be read or written, 2 a wrong
// command or value.
int RunConfigCommand(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err);

} // namespace kestrano::app
