#pragma once
// What the tool dialogs that start from the device list share: the two
// numbered steps of the day dialogs and reading the list's selection.

#include "model/Components.h"
#include "model/Controls.h"
#include "platform/Platform.h"

#include <string>

namespace kestrano::tools {

// "Step 1" (red) over the device list's instruction, "Step 2" (red) over
// `dateHint`, which reads `dateText`.
void LayOutDaySteps(model::Label& step1, model::Label& deviceHint, model::Label& step2,
                    model::Label& dateHint, std::string dateText);

// The list's selected item; with nothing selected the user is told "You
// must first select a device." and the result is null.
const std::string* SelectedItem(const model::ComboBox& box, platform::Messages& messages);

// The address of the list's selected device item. With nothing selected the
// user is told "You must first select a device." and the result is false.
// Throws RangeError when the item names no device address.
bool SelectedDevice(const model::ComboBox& box, platform::Messages& messages, char& address);

} // namespace kestrano::tools
