#pragma once
// State of the dialogs' controls. The dialogs own these; the desktop draws
// them and feeds user input back; tests set and read them directly.

#include "text/Dates.h"

#include <string>
#include <vector>

namespace kestrano::model {

struct Control {
    std::string caption; // the label or caption shown with the control
    std::string hint;
    bool enabled = true;
    bool visible = true;
};

struct CheckBox : Control {
    bool checked = false;
};

// A one-line edit field; with `passwordChar` every character shows as it.
// `hasArrows` fields step their number by one within [minValue, maxValue].
struct EditField : Control {
    std::string text;
    char passwordChar = 0;
    bool hasArrows = false;
    int minValue = 0;
    int maxValue = 100;
    int maxLength = 0; // 0: no limit
    bool digitsOnly = false;
};

struct RadioGroup : Control {
    std::vector<std::string> items;
    int itemIndex = -1;
};

struct ComboBox : Control {
    std::vector<std::string> items;
    int itemIndex = -1;
    std::string text;
    void Clear() {
        items.clear();
        itemIndex = -1;
        text.clear();
    }
};

// Modal results of buttons and dialogs.
enum class ModalResult { None, Ok, Cancel };

struct Button : Control {
    bool isDefault = false;
    bool isCancel = false;
    ModalResult modalResult = ModalResult::None;
};

struct Calendar : Control {
    text::CalendarDate date;
    text::CalendarDate maxDate; // the latest selectable date
};

struct PageControl : Control {
    std::vector<std::string> tabs;
    int activePage = 0;
};

} // namespace kestrano::model
