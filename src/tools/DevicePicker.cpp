/*
 * Sets up the labels that the day dialogs share and turns the device list's selection into a
 * device address. SelectedDevice relies on SelectedItem for the range check and the user's
 * message, so a caller that gets false or null has nothing left to report.
 */
#include "tools/DevicePicker.h"

#include "history/LogReplay.h"

#include <utility>

namespace kestrano::tools {

namespace {
constexpr std::uint32_t kRed = 0xFF0000;
constexpr int kStepFont = 19;
} // namespace

void LayOutDaySteps(model::Label& step1, model::Label& deviceHint, model::Label& step2,
                    model::Label& dateHint, std::string dateText) {
    deviceHint.text = "Select a device from the list";
    deviceHint.left = 16;
    deviceHint.top = 40;
    step1.text = "Step 1";
    step1.left = 16;
    step1.top = 8;
    step1.colour = kRed;
    step1.fontPixels = kStepFont;
    step2.text = "Step 2";
    step2.left = 16;
    step2.top = 96;
    step2.colour = kRed;
    step2.fontPixels = kStepFont;
    dateHint.text = std::move(dateText);
    dateHint.left = 16;
    dateHint.top = 128;
}

const std::string* SelectedItem(const model::ComboBox& box, platform::Messages& messages) {
    // Indexes 0 to size - 1 pass; with three items both -1 and 3 end in the message, which keeps
    // the subscript below in range.
    if (box.itemIndex < 0 || box.itemIndex >= static_cast<int>(box.items.size())) {
        messages.ShowMessage("You must first select a device.");
        return nullptr;
    }
    return &box.items[static_cast<std::size_t>(box.itemIndex)];
}

bool SelectedDevice(const model::ComboBox& box, platform::Messages& messages, char& address) {
    const std::string* item = SelectedItem(box, messages);
    if (!item)
        return false;
    address = history::DeviceAddress(*item);
    return true;
}

} // namespace kestrano::tools
