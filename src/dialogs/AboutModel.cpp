/*
 * Fills the labels of a form from a version table reached through a pointer, and moves the form to
 * and from its stored place. Activation restores the place before it looks at the table, so a
 * source without information still gives a placed box with its former labels. appDir must be set
 * before activation or deactivation, since both find the settings file through it.
 */
#include "dialogs/AboutModel.h"

#include "dialogs/DialogGeometry.h"

#include <array>

namespace kestrano::dialogs {

AboutModel::AboutModel() : AboutModel(BuildVersionInfo()) {}

AboutModel::AboutModel(const VersionInfoSource& info) : info_(&info) {
    form.name = "AboutBox";
    form.caption = "About";
    form.bounds = model::Rect{0, 0, 261, 157};

    lblProductName.text = "lblProductName";
    lblProductName.colour = 0x0000FF;
    lblProductName.fontPixels = 16;
    lblVersion.text = "lblVersion";
    lblCopyright.text = "lblCopyright";
    lblComments.text = "lblComments";

    btnOK.caption = "OK";
    btnOK.isDefault = true;
    btnOK.modalResult = model::ModalResult::Ok;
}

void AboutModel::FormActivate() {
    ReadDialogGeometry(form, appDir);
    if (!info_->HasInfo())
        return;

    // All ten are asked for, in this order; four of them are shown.
    static constexpr std::array<const char*, 10> kKeys = {
        "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
        "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion", "Comments"};
    for (const char* key : kKeys) {
        const auto value = info_->Query(std::string(kVersionTablePath) + key);
        if (!value)
            continue;
        // Copied into a std::string because == between two const char pointers would compare
        // addresses, not characters.
        const std::string k = key;
        if (k == "FileVersion")
            lblVersion.text = "ver. " + *value;
        else if (k == "LegalCopyright")
            lblCopyright.text = *value;
        else if (k == "ProductName")
            lblProductName.text = *value;
        else if (k == "Comments")
            lblComments.text = *value;
    }
}

void AboutModel::FormDeactivate() {
    WriteDialogGeometry(form, appDir);
}

} // namespace kestrano::dialogs
