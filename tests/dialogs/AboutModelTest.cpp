/*
 * Tests the texts the about box shows and the plain text report built from the same version
 * values. Shown takes a box through one activation and hands back its four label texts, which
 * ExpectLabels compares with expected values or with kDesign, the texts of labels nothing has
 * filled. The sources range from tables under a chosen code page, through an empty one and one
 * that denies having information, to the table built into the program.
 */
#include "dialogs/AboutModel.h"

#include "TempDir.h"
#include "dialogs/VersionInfo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace kestrano::dialogs {
namespace {

using testing::TempDir;

std::map<std::string, std::string> Table(const std::string& codePage, bool withCopyright = true) {
    const std::string base = "StringFileInfo\\" + codePage + "\\";
    std::map<std::string, std::string> t = {
        {base + "CompanyName", "Acme"},
        {base + "FileDescription", "solar monitor"},
        {base + "FileVersion", "1.5.3.168"},
        {base + "InternalName", "solvik"},
        {base + "LegalTradeMarks", ""},
        {base + "OriginalFileName", "solvik.exe"},
        {base + "ProductName", "Solvik"},
        {base + "ProductVersion", "1.5"},
        {base + "Comments", "Watches the power system."},
    };
    if (withCopyright)
        t[base + "LegalCopyright"] = "Copyright 2004 Acme";
    return t;
}

// Claims to have no information but would answer: the box must not ask.
class NoInfo : public VersionInfoSource {
  public:
    bool HasInfo() const override { return false; }
    std::optional<std::string> Query(const std::string&) const override { return "answer"; }
};

struct Labels {
    std::string product, version, copyright, comments;
};

// The box needs its folder before FormActivate, which looks there for a stored window place. The
// texts are copied out, so they outlive both box and folder.
Labels Shown(const VersionInfoSource& info) {
    TempDir dir;
    AboutModel box(info);
    box.appDir = dir.Dir();
    box.FormActivate();
    return {box.lblProductName.text, box.lblVersion.text, box.lblCopyright.text,
            box.lblComments.text};
}

// Each label's design text is its own name, so a label left alone can be told from one filled with
// an empty value.
const Labels kDesign{"lblProductName", "lblVersion", "lblCopyright", "lblComments"};

void ExpectLabels(const Labels& got, const Labels& want) {
    EXPECT_EQ(got.product, want.product);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.copyright, want.copyright);
    EXPECT_EQ(got.comments, want.comments);
}

TEST(AboutModel, ShowsTheFourValuesOfTheUsEnglishTable) {
    ExpectLabels(Shown(VersionTable(Table("040904E4"))),
                 {"Solvik", "ver. 1.5.3.168", "Copyright 2004 Acme", "Watches the power system."});
}

TEST(AboutModel, OtherCodePageOrNoInfoKeepsTheDesignTexts) {
    // The first table differs from 040904E4 in both halves, the second only in the last four
    // digits; a partial match must not count.
    ExpectLabels(Shown(VersionTable(Table("040704B0"))), kDesign);
    ExpectLabels(Shown(VersionTable(Table("040904B0"))), kDesign);
    ExpectLabels(Shown(VersionTable()), kDesign);
    ExpectLabels(Shown(NoInfo()), kDesign);
}

TEST(AboutModel, MissingKeyLeavesOnlyItsLabel) {
    ExpectLabels(Shown(VersionTable(Table("040904E4", false))),
                 {"Solvik", "ver. 1.5.3.168", "lblCopyright", "Watches the power system."});
}

TEST(AboutModel, BuildTableCarriesTheProjectVersion) {
    const Labels shown = Shown(BuildVersionInfo());
    EXPECT_EQ(shown.product, "Kestrano");
    EXPECT_EQ(shown.version, std::string("ver. ") + KESTRANO_PROJECT_VERSION);
    EXPECT_NE(shown.copyright, kDesign.copyright);
    EXPECT_NE(shown.comments.find("MATE"), std::string::npos);

    const auto version = BuildVersionInfo().Query(std::string(kVersionTablePath) + "FileVersion");
    ASSERT_TRUE(version.has_value());
    // Three dots mean four parts, as in 1.5.3.168.
    EXPECT_EQ(std::count(version->begin(), version->end(), '.'), 3) << *version;
    // None of these keys has its own entry in Labels, so only their presence is checked: the
    // optional is tested, not the string, and an empty value passes.
    for (const char* key : {"CompanyName", "FileDescription", "InternalName", "LegalTradeMarks",
                            "OriginalFileName", "ProductVersion"})
        EXPECT_TRUE(BuildVersionInfo().Query(std::string(kVersionTablePath) + key)) << key;
}

TEST(VersionText, NameVersionCopyrightAndComments) {
    EXPECT_EQ(VersionText(VersionTable(Table("040904E4"))),
              "Solvik ver. 1.5.3.168\nCopyright 2004 Acme\nWatches the power system.\n");
    EXPECT_EQ(VersionText(VersionTable(Table("040904E4", false))),
              "Solvik ver. 1.5.3.168\nWatches the power system.\n");
    const std::string own = VersionText();
    // rfind from position 0 can match only at the start, so a result of 0 means the report begins
    // with this line.
    EXPECT_EQ(own.rfind(std::string("Kestrano ver. ") + KESTRANO_PROJECT_VERSION + "\n", 0), 0u)
        << own;
}

} // namespace
} // namespace kestrano::dialogs
