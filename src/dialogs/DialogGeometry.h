#pragma once
// Dialogs keep their place in the settings file under their form name: read
// whenever they become active, written whenever they stop being active.

#include "model/Components.h"

#include <string>

namespace kestrano::dialogs {

// Moves `form` to its stored place; a missing key keeps left 0, top 0 and
// the form's current width and height.
void ReadDialogGeometry(model::Form& form, const std::string& appDir);
// Writes left, width, top, height; throws WriteError when the file refuses.
void WriteDialogGeometry(const model::Form& form, const std::string& appDir);

} // namespace kestrano::dialogs
