/*
 * Checks that dialogs keep their window place in solvik.ini: deactivation writes the bounds to a
 * section named after the form, and activation reads them back. The typed suite runs one body
 * against both dialog models, relying on the appDir, form and activation members they have in
 * common. A separate test shows that storing a place leaves other sections alone.
 */
#include "TempDir.h"
#include "dialogs/AboutModel.h"
#include "dialogs/OptionsModel.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::dialogs {
namespace {

using testing::TempDir;

template <typename Dialog> class DialogGeometryTest : public ::testing::Test {
  protected:
    // Dialogs made within one test share its folder, so a second one finds what the first stored.
    Dialog Make() {
        Dialog d;
        d.appDir = dir.Dir();
        return d;
    }
    TempDir dir;
};

using Dialogs = ::testing::Types<OptionsModel, AboutModel>;
TYPED_TEST_SUITE(DialogGeometryTest, Dialogs);

TYPED_TEST(DialogGeometryTest, StoredPlaceIsReadOnEveryActivation) {
    TypeParam d = this->Make();
    // Taken before the first activation, which moves the form to 0, 0 but must leave its size
    // alone.
    const model::Rect designed = d.form.bounds;

    // Nothing stored yet: top left corner, designed size.
    d.FormActivate();
    EXPECT_EQ(d.form.bounds.left, 0);
    EXPECT_EQ(d.form.bounds.top, 0);
    EXPECT_EQ(d.form.bounds.width, designed.width);
    EXPECT_EQ(d.form.bounds.height, designed.height);

    d.form.bounds = model::Rect{40, 50, 320, 330};
    d.FormDeactivate();
    const settings::IniFile ini(this->dir.Dir() + "solvik.ini");
    // Comparing whole vectors also fixes the order of the entries and rules out extra ones.
    EXPECT_EQ(ini.ReadSectionValues(d.form.name),
              (std::vector<std::string>{"left=40", "width=320", "top=50", "height=330"}));

    // Moved by the desktop while inactive: activation brings back the stored place.
    d.form.bounds = model::Rect{1, 2, 3, 4};
    d.FormActivate();
    EXPECT_EQ(d.form.bounds.left, 40);
    EXPECT_EQ(d.form.bounds.top, 50);
    EXPECT_EQ(d.form.bounds.width, 320);
    EXPECT_EQ(d.form.bounds.height, 330);

    TypeParam again = this->Make();
    again.FormActivate();
    EXPECT_EQ(again.form.bounds.left, 40);
    EXPECT_EQ(again.form.bounds.height, 330);
}

TEST(DialogGeometry, KeepsOtherSectionsOfTheFile) {
    TempDir dir;
    {
        // Saved before the dialog is activated, so that its own write meets a file already holding
        // a foreign section.
        settings::IniFile ini(dir.Dir() + "solvik.ini");
        ini.WriteString("File", "FileName", "keep.txt");
        ini.Save();
    }
    OptionsModel d;
    d.appDir = dir.Dir();
    d.FormActivate();
    d.FormDeactivate();
    const settings::IniFile ini(dir.Dir() + "solvik.ini");
    EXPECT_EQ(ini.ReadString("File", "FileName", ""), "keep.txt");
    EXPECT_TRUE(ini.SectionExists("dlgOpts"));
}

} // namespace
} // namespace kestrano::dialogs
