#pragma once
// The about box: product name, version, copyright line and description,
// taken from the program's version information each time it is activated.

#include "dialogs/VersionInfo.h"
#include "model/Components.h"
#include "model/Controls.h"

#include <string>

namespace kestrano::dialogs {

class AboutModel {
  public:
    // Reads the build's own version table.
    AboutModel();
    // Reads `info`, which must outlive the box.
    explicit AboutModel(const VersionInfoSource& info);

    // Geometry first, then the version strings; without a table in U.S.
    // English / Windows Latin 1 the labels keep what they show.
    void FormActivate();
    void FormDeactivate();

    // The application folder, set by the main window before showing the box;
    // locates the settings file for the box's geometry.
    std::string appDir;

    model::Form form;
    model::Control ProgramIcon;
    model::Label lblProductName;
    model::Label lblVersion;
    model::Label lblCopyright;
    model::Label lblComments;
    model::Button btnOK;

  private:
    const VersionInfoSource* info_;
};

} // namespace kestrano::dialogs
