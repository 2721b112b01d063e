/*
 * Converts between a form's bounds and the geometry stored for it, opening the settings file anew
 * on each call, so nothing is kept from one call to the next.
 */
#include "dialogs/DialogGeometry.h"

#include "settings/Settings.h"

namespace kestrano::dialogs {

namespace {
std::string SettingsPathOf(const std::string& appDir) {
    // Only the folder is filled in; the other members keep their defaults, as this object serves
    // just to form the path.
    settings::RunTime rt;
    rt.appDir = appDir;
    return rt.SettingsPath();
}
} // namespace

void ReadDialogGeometry(model::Form& form, const std::string& appDir) {
    const settings::IniFile ini(SettingsPathOf(appDir));
    const settings::Geometry defaults{0, 0, form.bounds.width, form.bounds.height};
    const settings::Geometry g = settings::ReadGeometry(ini, form.name, defaults);
    form.bounds = model::Rect{g.left, g.top, g.width, g.height};
}

void WriteDialogGeometry(const model::Form& form, const std::string& appDir) {
    settings::IniFile ini(SettingsPathOf(appDir));
    const settings::Geometry g{form.bounds.left, form.bounds.top, form.bounds.width,
                               form.bounds.height};
    settings::WriteGeometry(ini, form.name, g, settings::GeometryOrder::LeftWidthTopHeight);
    ini.Save();
}

} // namespace kestrano::dialogs
