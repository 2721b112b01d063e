/*
 * Loads and stores a form's rectangle in the settings file under form.name, opening the file anew
 * on each call so that no state is held in between.
 */
#include "dialogs/DialogGeometry.h"

#include "settings/Settings.h"

namespace kestrano {

namespace {
// A temporary RunTime with only appDir set works out the path, so the rule for it stays in one
// place.
std::string SettingsPathOf(const std::string& appDir) {
    RunTime rt;
    rt.appDir = appDir;
    return rt.SettingsPath();
}
} // namespace

void ReadDialogGeometry(ui::Form& form, const std::string& appDir) {
    const IniFile ini(SettingsPathOf(appDir));
    const Geometry defaults{0, 0, form.bounds.width, form.bounds.height};
    const Geometry g = ReadGeometry(ini, form.name, defaults);
    form.bounds = ui::Rect{g.left, g.top, g.width, g.height};
}

void WriteDialogGeometry(const ui::Form& form, const std::string& appDir) {
    IniFile ini(SettingsPathOf(appDir));
    const Geometry g{form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height};
    WriteGeometry(ini, form.name, g, GeometryOrder::LeftWidthTopHeight);
    ini.Save();
}

} // namespace kestrano
