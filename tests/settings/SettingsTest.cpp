/*
 * Checks how general settings, passwords and window geometry travel between structs and the bytes
 * of an ini file. Most tests write a file into a fresh temporary directory, load it with
 * LoadGeneral, save through SaveGeneral and IniFile::Save, then compare both the fields and the
 * raw bytes. A fake secret store lives as long as its fixture, so a secret protected by one save
 * can be revealed by a later load in the same test. The later fixture also carries a GeneralOnDisk
 * snapshot from load to save, which is how a save tells the program's own changes from edits made
 * to the file in the meantime.
 */
#include "settings/Settings.h"

#include "TempDir.h"
#include "settings/SecretStore.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace kestrano::settings {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Deterministic stand-in: the protected form names the secret, never holds it.
class FakeStore : public SecretStore {
  public:
    // Remembers the secret under its name and returns a form built from the name alone, so
    // searching the file for the secret proves whether it leaked. A second call with the same name
    // replaces the earlier secret, which is why two entries holding different secrets need
    // different names.
    std::string Protect(const std::string& name, const std::string& secret) override {
        stored_[name] = secret;
        ++protects;
        return "protected(" + name + ")";
    }
    // Opens a form only if it carries this very name, in the current or the old spelling, and a
    // secret was stored under it. Text such as "sealed:AAAA" matches neither spelling and gives
    // nullopt, as does a well-formed item that was not protected by this instance first.
    std::optional<std::string> Reveal(const std::string& name, const std::string& s) override {
        if ((s != "protected(" + name + ")" && s != "old(" + name + ")") || !stored_.count(name))
            return std::nullopt;
        return stored_[name];
    }
    // "old(...)" stands for an item kept the way an older version kept it.
    bool IsCurrent(const std::string& stored) const override {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "old(Web/token)" is not current, while plain text and "protected(...)" both count
        // as current.
        return stored.rfind("old(", 0) != 0;
    }
    // Counts calls to Protect, so a test can show that a save sealed nothing by comparing the
    // count before and after.
    int protects = 0;

  private:
    std::map<std::string, std::string> stored_;
};

class SettingsTest : public ::testing::Test {
  protected:
    // Reads the expected file from the source tree, whose root comes in through the
    // KESTRANO_SOURCE_DIR macro, so the result does not depend on the working directory.
    std::string Golden() const {
        return ReadBytes(std::string(KESTRANO_SOURCE_DIR) +
                         "/tests/settings/golden/fresh-solvik.ini");
    }
    // Loads the file as it is, saves every general key back, returns the bytes.
    std::string LoadAndSave() {
        GeneralSettings s;
        // No snapshot is passed on either side here, so the save has no record of what the file
        // held at load time.
        LoadGeneral(IniFile(path_), s, &store_);
        IniFile ini(path_);
        SaveGeneral(ini, s, &store_);
        ini.Save();
        return ReadBytes(path_);
    }
    TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string path_ = dir_ / "solvik.ini";
    // One store per test: a password saved through it can be opened again by a later load, but
    // nothing carries over to the next test.
    FakeStore store_;
};

TEST_F(SettingsTest, FreshSaveMatchesGoldenFile) {
    // An empty golden text stops the test here, so the byte comparison at the end is made against
    // real content.
    ASSERT_FALSE(Golden().empty());
    GeneralSettings s;
    {
        const IniFile ini(path_); // no file: every default
        LoadGeneral(ini, s, &store_);
    }
    IniFile ini(path_);
    SaveGeneral(ini, s, &store_);
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), Golden());
}

TEST_F(SettingsTest, FreshInstallationStartsInDataFileMode) {
    GeneralSettings s;
    // Both fields start with values other than the defaults, so the checks below pass only if
    // loading from an absent file assigns them rather than leaving them alone.
    s.file = false;
    s.fileName = "other";
    LoadGeneral(IniFile(path_), s, nullptr);
    EXPECT_FALSE(s.singleLine);
    EXPECT_TRUE(s.file);
    EXPECT_FALSE(s.stream);
    EXPECT_EQ(s.fileName, "data.txt");
    EXPECT_EQ(s.fileInterval, 2);
    EXPECT_EQ(s.sgPassword, "qzrt");
}

// Sets the fields of one struct, saves them, and loads the file into a second struct that starts
// from its defaults. A key that is dropped, misnamed or swapped with another shows up wherever the
// value set here differs from the default. A new general setting needs a line in both halves to be
// covered.
TEST_F(SettingsTest, EveryKeyRoundTrips) {
    GeneralSettings a;
    a.singleLine = true;
    a.file = false;
    a.stream = true;
    a.smoothing = 0.02;
    a.clipping = 10;
    a.mxClearChartsHour = 3;
    a.mxStartTime = 5;
    a.mxEndTime = 20;
    a.mxAuto = false;
    a.mxMaximum = 90;
    a.mxMinimum = 10;
    a.fxClearChartsHour = 4;
    a.fxStartTime = 6;
    a.fxEndTime = 21;
    a.fxAuto = false;
    a.fxMaximum = 2000;
    a.fxMinimum = -100;
    a.loggingEnabled = true;
    a.loggingInterval = 30;
    a.avgDayLogs = true;
    a.avgDayStats = true;
    a.priorDayLogs = true;
    a.priorDayStats = true;
    a.fileName = "capture.txt";
    a.fileInterval = 5;
    a.mateInterval = 10;
    a.matePort = 4;
    a.mateDevice = "/dev/ttyUSB0";
    a.mateDtr = false;
    a.mateRts = true;
    a.fxModeTable = acquisition::FxModeTable::Classic;
    a.sgEnabled = true;
    a.sgHost = "stargate.local";
    a.sgPort = 2323;
    a.sgUser = "home";
    a.sgPassword = "s3cret";
    a.sgBaseVariable = 40;
    a.mqttEnabled = true;
    a.mqttHost = "broker.lan";
    a.mqttPort = 8883;
    a.mqttUser = "ha";
    a.mqttPassword = "m0squ1tt0";
    a.mqttTopicPrefix = "solar/shed";
    a.mqttDiscoveryPrefix = "ha-test";
    a.mqttTls = true;
    {
        IniFile ini(path_);
        SaveGeneral(ini, a, &store_);
        ini.Save();
    }
    GeneralSettings b;
    LoadGeneral(IniFile(path_), b, &store_);
    EXPECT_EQ(b.singleLine, a.singleLine);
    EXPECT_EQ(b.file, a.file);
    EXPECT_EQ(b.stream, a.stream);
    // Doubles pass through text on their way to the file, so these two are compared with gtest's
    // small tolerance for doubles instead of bit for bit.
    EXPECT_DOUBLE_EQ(b.smoothing, a.smoothing);
    EXPECT_DOUBLE_EQ(b.clipping, a.clipping);
    EXPECT_EQ(b.mxClearChartsHour, a.mxClearChartsHour);
    EXPECT_EQ(b.mxStartTime, a.mxStartTime);
    EXPECT_EQ(b.mxEndTime, a.mxEndTime);
    EXPECT_EQ(b.mxAuto, a.mxAuto);
    EXPECT_EQ(b.mxMaximum, a.mxMaximum);
    EXPECT_EQ(b.mxMinimum, a.mxMinimum);
    EXPECT_EQ(b.fxClearChartsHour, a.fxClearChartsHour);
    EXPECT_EQ(b.fxStartTime, a.fxStartTime);
    EXPECT_EQ(b.fxEndTime, a.fxEndTime);
    EXPECT_EQ(b.fxAuto, a.fxAuto);
    EXPECT_EQ(b.fxMaximum, a.fxMaximum);
    EXPECT_EQ(b.fxMinimum, a.fxMinimum);
    EXPECT_EQ(b.loggingEnabled, a.loggingEnabled);
    EXPECT_EQ(b.loggingInterval, a.loggingInterval);
    EXPECT_EQ(b.avgDayLogs, a.avgDayLogs);
    EXPECT_EQ(b.avgDayStats, a.avgDayStats);
    EXPECT_EQ(b.priorDayLogs, a.priorDayLogs);
    EXPECT_EQ(b.priorDayStats, a.priorDayStats);
    EXPECT_EQ(b.fileName, a.fileName);
    EXPECT_EQ(b.fileInterval, a.fileInterval);
    EXPECT_EQ(b.mateInterval, a.mateInterval);
    EXPECT_EQ(b.matePort, a.matePort);
    EXPECT_EQ(b.mateDevice, a.mateDevice);
    EXPECT_EQ(b.mateDtr, a.mateDtr);
    EXPECT_EQ(b.mateRts, a.mateRts);
    EXPECT_EQ(b.fxModeTable, a.fxModeTable);
    EXPECT_EQ(b.sgEnabled, a.sgEnabled);
    EXPECT_EQ(b.sgHost, a.sgHost);
    EXPECT_EQ(b.sgPort, a.sgPort);
    EXPECT_EQ(b.sgUser, a.sgUser);
    EXPECT_EQ(b.sgPassword, a.sgPassword);
    EXPECT_EQ(b.sgBaseVariable, a.sgBaseVariable);
    EXPECT_EQ(b.mqttEnabled, a.mqttEnabled);
    EXPECT_EQ(b.mqttHost, a.mqttHost);
    EXPECT_EQ(b.mqttPort, a.mqttPort);
    EXPECT_EQ(b.mqttUser, a.mqttUser);
    EXPECT_EQ(b.mqttPassword, a.mqttPassword);
    EXPECT_EQ(b.mqttTopicPrefix, a.mqttTopicPrefix);
    EXPECT_EQ(b.mqttDiscoveryPrefix, a.mqttDiscoveryPrefix);
    EXPECT_EQ(b.mqttTls, a.mqttTls);
    // The fields came back equal, so the secrets are known to the store; these searches show that
    // the file itself holds neither of them in plain text.
    EXPECT_EQ(ReadBytes(path_).find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadBytes(path_).find("m0squ1tt0"), std::string::npos);
}

TEST_F(SettingsTest, HandWrittenValuesOfAnOldFile) {
    // Section and key names match in any case, so "[charts]" with "MXAUTO" turns mxAuto off. An
    // integer may be written in hexadecimal, 0x3 giving 3, and a switch takes any of these
    // non-zero numbers as on, here 2.
    WriteBytes(path_, "[charts]\r\nMXAUTO=0\r\n[Mate]\r\nPort=0x3\r\n[Logging]\r\nEnabled=2\r\n"
                      "[General]\r\nFile=1\r\nSingleLine=1\r\n");
    GeneralSettings s;
    LoadGeneral(IniFile(path_), s, &store_);
    EXPECT_FALSE(s.mxAuto);
    EXPECT_EQ(s.matePort, 3);
    EXPECT_TRUE(s.loggingEnabled);
    // SingleLine and File are both on in this file, and both load as on: neither switches the
    // other off.
    EXPECT_TRUE(s.singleLine);
    EXPECT_TRUE(s.file);

    WriteBytes(path_, "[Mate]\r\nPort=three\r\n");
    LoadGeneral(IniFile(path_), s, &store_);
    // The struct still held 3 from the load above, so 1 shows that text which is no number yields
    // the default and not the previous value.
    EXPECT_EQ(s.matePort, 1);
}

// RTS is held low unless a file says otherwise: an installation whose cable
// needed RTS raised keeps it.
TEST_F(SettingsTest, MateLinesAndModeTableOfOldAndNewFiles) {
    struct Case {
        std::string file;
        bool dtr;
        bool rts;
        acquisition::FxModeTable table;
    };
    // Each row gives a whole file and the DTR, RTS and mode table expected from it. The first row
    // is an empty file, so it fixes the defaults: DTR on, RTS off, table V330. The rows with
    // FxModeTable show that its value is matched without regard to case but as a whole word, since
    // "classical" does not count as "classic".
    const std::vector<Case> cases = {
        {"", true, false, acquisition::FxModeTable::V330},
        {"[Mate]\r\nDTR=1\r\nRTS=1\r\n", true, true, acquisition::FxModeTable::V330},
        {"[mate]\r\nrts=0\r\ndtr=0\r\n", false, false, acquisition::FxModeTable::V330},
        {"[Mate]\r\nFxModeTable=classic\r\n", true, false, acquisition::FxModeTable::Classic},
        {"[Mate]\r\nFXMODETABLE=Classic\r\n", true, false, acquisition::FxModeTable::Classic},
        {"[Mate]\r\nFxModeTable=3.30\r\n", true, false, acquisition::FxModeTable::V330},
        // Anything unknown reads as the default.
        {"[Mate]\r\nFxModeTable=2.0\r\n", true, false, acquisition::FxModeTable::V330},
        {"[Mate]\r\nFxModeTable=classical\r\n", true, false, acquisition::FxModeTable::V330},
    };
    for (const Case& c : cases) {
        WriteBytes(path_, c.file);
        // A new struct for each row, so no value from the row before can make a check pass.
        GeneralSettings s;
        LoadGeneral(IniFile(path_), s, &store_);
        EXPECT_EQ(s.mateDtr, c.dtr) << c.file;
        EXPECT_EQ(s.mateRts, c.rts) << c.file;
        EXPECT_EQ(s.fxModeTable, c.table) << c.file;
    }
    // The other half of the rule: after a load and a save, the raised RTS is still 1 and no second
    // entry with 0 has been added, while the missing mode table is written out under its default
    // name.
    WriteBytes(path_, "[Mate]\r\nRTS=1\r\n");
    const std::string bytes = LoadAndSave();
    EXPECT_NE(bytes.find("RTS=1\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("RTS=0"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("FxModeTable=3.30\r\n"), std::string::npos) << bytes;
}

TEST_F(SettingsTest, SaveRewritesOldValuesInPlace) {
    WriteBytes(path_, "[Logging]\r\nEnabled=2\r\n; mine\r\n[charts]\r\nMXAUTO=0\r\n");
    const std::string bytes = LoadAndSave();
    // With a start position of 0, rfind returns 0 only if the file begins with this text.
    // Enabled=2 was read as on and is written back as 1 on its own line, and the missing Interval
    // follows directly after it.
    EXPECT_EQ(bytes.rfind("[Logging]\r\nEnabled=1\r\nInterval=60\r\n", 0), 0u) << bytes;
    // New keys go after the section's last key but ahead of the owner's comment, which keeps its
    // place before the next section. MXAUTO also keeps the owner's spelling.
    EXPECT_NE(bytes.find("PriorDayStats=0\r\n; mine\r\n[charts]\r\nMXAUTO=0\r\n"),
              std::string::npos)
        << bytes;
    EXPECT_EQ(bytes.find("[Charts]"), std::string::npos); // no second section
}

TEST_F(SettingsTest, PasswordNeverWrittenPlain) {
    GeneralSettings s;
    s.sgPassword = "hunter2";
    IniFile ini(path_);
    // Without a store there is no way to protect the password, so its key is left out of the file
    // altogether while the other Stargate keys are still written.
    SaveGeneral(ini, s, nullptr);
    ini.Save();
    EXPECT_FALSE(IniFile(path_).ValueExists("Stargate", "password"));
    EXPECT_TRUE(IniFile(path_).ValueExists("Stargate", "BaseVariable"));
    EXPECT_EQ(ReadBytes(path_).find("hunter2"), std::string::npos);
}

TEST_F(SettingsTest, PlainPasswordOfAnOldFileUsedThenProtected) {
    WriteBytes(path_, "[Stargate]\r\nuser=gate\r\npassword=abc\r\n");
    GeneralSettings s;
    LoadGeneral(IniFile(path_), s, &store_);
    EXPECT_EQ(s.sgPassword, "abc");
    IniFile ini(path_);
    SaveGeneral(ini, s, &store_);
    ini.Save();
    // The save has replaced the plain entry with the protected form. The load that follows gets
    // the same password back through the store, so the switch is invisible to the user of the
    // setting.
    EXPECT_EQ(ReadBytes(path_).find("abc"), std::string::npos);
    GeneralSettings again;
    LoadGeneral(IniFile(path_), again, &store_);
    EXPECT_EQ(again.sgPassword, "abc");
    // Without a store the plain entry is all there is.
    WriteBytes(path_, "[Stargate]\r\npassword=abc\r\n");
    LoadGeneral(IniFile(path_), again, nullptr);
    EXPECT_EQ(again.sgPassword, "abc");
}

TEST_F(SettingsTest, ProtectedFormNoStoreOpensIsNotAPassword) {
    for (const char* stored : {"sealed:AAAA", "secret-service:Stargate/password"}) {
        WriteBytes(path_, std::string("[Stargate]\r\npassword=") + stored + "\r\n");
        GeneralSettings s;
        // The fake store opens neither form, and LoadGeneral reports that as exactly one problem
        // instead of failing; the other settings still load.
        EXPECT_EQ(LoadGeneral(IniFile(path_), s, &store_).size(), 1u) << stored;
        // Neither the stored text nor the default: no password is known.
        EXPECT_EQ(s.sgPassword, "") << stored;
        // The stored text is kept apart from the password, so PasswordUnknown can tell an item
        // that would not open from a password that is simply empty.
        EXPECT_EQ(s.sgPasswordUnopened, stored);
        EXPECT_TRUE(PasswordUnknown(s.sgPassword, s.sgPasswordUnopened));
    }
}

// The broker's password is kept as the StarGate's is, under its own name.
TEST_F(SettingsTest, MqttPasswordProtectedUnderItsOwnName) {
    GeneralSettings s;
    s.sgPassword = "gatepass";
    s.mqttPassword = "brokerpass";
    {
        IniFile ini(path_);
        SaveGeneral(ini, s, &store_);
        ini.Save();
    }
    const IniFile saved(path_);
    // The name passed to the store is section and key joined by a slash. The broker and StarGate
    // passwords therefore occupy separate entries, and saving both in one go overwrites neither,
    // as the two checks on the reloaded struct confirm.
    EXPECT_EQ(saved.ReadString("Mqtt", "password", ""), "protected(Mqtt/password)");
    EXPECT_EQ(ReadBytes(path_).find("brokerpass"), std::string::npos);
    GeneralSettings back;
    LoadGeneral(saved, back, &store_);
    EXPECT_EQ(back.mqttPassword, "brokerpass");
    EXPECT_EQ(back.sgPassword, "gatepass");

    for (const char* stored : {"sealed:AAAA", "secret-service:Mqtt/password"}) {
        WriteBytes(path_, std::string("[Mqtt]\r\npassword=") + stored + "\r\n");
        LoadGeneral(IniFile(path_), back, &store_);
        // The struct held the broker password from the load above, so the empty result shows that
        // an unopened item clears the field and leaves no stale password in use.
        EXPECT_EQ(back.mqttPassword, "") << stored;
    }
    // A plain entry of a hand-written file is used, then saved protected.
    WriteBytes(path_, "[Mqtt]\r\npassword=plain1\r\n");
    LoadGeneral(IniFile(path_), back, &store_);
    EXPECT_EQ(back.mqttPassword, "plain1");
    {
        IniFile ini(path_);
        SaveGeneral(ini, back, &store_);
        ini.Save();
    }
    EXPECT_EQ(ReadBytes(path_).find("plain1"), std::string::npos);
    LoadGeneral(IniFile(path_), back, &store_);
    EXPECT_EQ(back.mqttPassword, "plain1");
}

// The dashboard's section: its keys after Mqtt's, the token kept like the
// passwords, under its own name.
TEST_F(SettingsTest, WebSectionFollowsMqttWithItsTokenProtected) {
    GeneralSettings s;
    EXPECT_TRUE(s.webEnabled);
    EXPECT_EQ(s.webBind, "127.0.0.1");
    EXPECT_EQ(s.webPort, 8080);
    s.webEnabled = false;
    s.webBind = "0.0.0.0";
    s.webPort = 8443;
    s.webToken = "dash-t0ken";
    s.webAllowedHosts = "solar.lan, 192.0.2.7";
    {
        IniFile ini(path_);
        SaveGeneral(ini, s, &store_);
        ini.Save();
    }
    const std::string bytes = ReadBytes(path_);
    EXPECT_EQ(bytes.find("dash-t0ken"), std::string::npos);
    // The five keys are matched as one run of text, which fixes their order and spelling as well
    // as their values. The allowed hosts are stored as the one string given, comma and space
    // included.
    EXPECT_NE(bytes.find("[Web]\r\nEnabled=0\r\nbind=0.0.0.0\r\nport=8443\r\n"
                         "token=protected(Web/token)\r\nAllowedHosts=solar.lan, 192.0.2.7\r\n"),
              std::string::npos);
    EXPECT_LT(bytes.find("[Mqtt]"), bytes.find("[Web]"));
    GeneralSettings back;
    LoadGeneral(IniFile(path_), back, &store_);
    EXPECT_FALSE(back.webEnabled);
    EXPECT_EQ(back.webBind, "0.0.0.0");
    EXPECT_EQ(back.webPort, 8443);
    EXPECT_EQ(back.webToken, "dash-t0ken");
    EXPECT_EQ(back.webAllowedHosts, "solar.lan, 192.0.2.7");

    // A plain token of a hand-written file is used; a protected form no
    // store opens leaves the dashboard without one.
    WriteBytes(path_, "[Web]\r\ntoken=plain-t\r\n");
    LoadGeneral(IniFile(path_), back, &store_);
    EXPECT_EQ(back.webToken, "plain-t");
    WriteBytes(path_, "[Web]\r\ntoken=sealed:AAAA\r\n");
    LoadGeneral(IniFile(path_), back, &store_);
    // The plain token from the previous load must be gone too: the field ends up empty, not left
    // at its last value.
    EXPECT_EQ(back.webToken, "");
}

TEST_F(SettingsTest, GeometryReadsDefaultsPerKey) {
    WriteBytes(path_, "[CHARTA]\r\nLEFT=300\r\nheight=0x10\r\n");
    // The four fallbacks are left, top, width and height, and each is used only where its key is
    // absent. Here left comes from the file as 300 and height as 0x10, which is 16, while top 0
    // and width 632 are the fallbacks. The section is found although the file spells it in
    // capitals.
    const Geometry g = ReadGeometry(IniFile(path_), "chartA", Geometry{148, 0, 632, 186});
    EXPECT_EQ(g.left, 300);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.width, 632);
    EXPECT_EQ(g.height, 16);
}

TEST_F(SettingsTest, GeometryWrittenInEitherOrder) {
    IniFile ini(path_);
    // With no order given, width is written before top, so {1, 2, 3, 4} comes out as 1, 3, 2, 4.
    // The next call asks for left, top, width, height. Only the order in the file differs: reading
    // goes by key name.
    WriteGeometry(ini, "dlgOpts", Geometry{1, 2, 3, 4});
    WriteGeometry(ini, "chartA", Geometry{5, 6, 7, 8}, GeometryOrder::LeftTopWidthHeight);
    ini.Save();
    EXPECT_EQ(ReadBytes(path_), "[dlgOpts]\r\nleft=1\r\nwidth=3\r\ntop=2\r\nheight=4\r\n"
                                "[chartA]\r\nleft=5\r\ntop=6\r\nwidth=7\r\nheight=8\r\n");
    const Geometry g = ReadGeometry(IniFile(path_), "chartA", Geometry{});
    EXPECT_EQ(g.left, 5);
    EXPECT_EQ(g.top, 6);
    EXPECT_EQ(g.width, 7);
    EXPECT_EQ(g.height, 8);
}

// A missing slash is added and surplus ones at the end are cut down to one; the root path stays a
// single slash, and a relative path is treated the same way.
TEST(WithSlash, EndsInExactlyOneSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kestrano", "/opt/kestrano/"},
        {"/opt/kestrano/", "/opt/kestrano/"},
        {"/opt/kestrano//", "/opt/kestrano/"},
        {"/", "/"},
        {"rel", "rel/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WithSlash(in), out) << in;
}

// A running program writes only its own changes: what the owner edited on
// disk since the program read it stays, whatever the program holds.
class ChangedKeysTest : public SettingsTest {
  protected:
    // The file must exist in full before the second load, because that load fills onDisk_ with
    // what the file holds. From then on s_ and onDisk_ describe the same state, and a test makes a
    // program change by altering s_ alone.
    void SetUp() override {
        LoadAndSave(); // a whole file, as a first start leaves it
        LoadGeneral(IniFile(path_), s_, &store_, &onDisk_);
    }
    // Plays the owner editing the file behind the program's back. Only the first occurrence is
    // replaced, so the text given must be distinctive enough to hit the intended key. A failed
    // assertion leaves this helper but not the calling test.
    void Edit(const std::string& from, const std::string& to) {
        std::string bytes = ReadBytes(path_);
        const std::size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        WriteBytes(path_, bytes.replace(at, from.size(), to));
    }
    // Opens the file afresh, so the owner's edits are in the IniFile before SaveGeneral lays the
    // program's changes over them. Returns the problems SaveGeneral reported, which are empty when
    // all went well.
    std::vector<std::string> Save() {
        IniFile ini(path_);
        const std::vector<std::string> problems = SaveGeneral(ini, s_, &store_, &onDisk_);
        ini.Save();
        return problems;
    }
    GeneralSettings s_;
    GeneralOnDisk onDisk_;
};

TEST_F(ChangedKeysTest, OwnerEditsSurviveTheProgramsSaves) {
    Edit("Stream=0", "Stream=1");
    Edit("File=1", "File=0");
    Edit("Device=\r\n", "Device=/dev/ttyUSB0\r\n");
    Edit("FXMaximum=1000", "FXMaximum=1500");
    // The program's own changes, one of them to a key the owner edited too.
    s_.sgHost = "gate.lan";
    s_.fxMaximum = 2000;
    s_.sgPassword = "n3w";
    // The second round repeats the save with the snapshot as the first one left it, to show that
    // the owner's values are not undone one save later.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        EXPECT_TRUE(Save().empty());
        const IniFile saved(path_);
        // The fallbacks here are the opposite of the expected values, so a key missing from the
        // file fails the check instead of passing by default.
        EXPECT_TRUE(saved.ReadBool("General", "Stream", false));
        EXPECT_FALSE(saved.ReadBool("General", "File", true));
        EXPECT_EQ(saved.ReadString("Mate", "Device", ""), "/dev/ttyUSB0");
        EXPECT_EQ(saved.ReadString("Stargate", "host", ""), "gate.lan");
        // Both sides changed this key, the owner from 1000 to 1500 and the program to 2000. The
        // program's change counts, because its value differs from the one it loaded.
        EXPECT_EQ(saved.ReadInteger("Charts", "FXMaximum", 0), 2000); // the program's, later
        GeneralSettings back;
        LoadGeneral(saved, back, &store_);
        EXPECT_EQ(back.sgPassword, "n3w");
    }
    // A key the owner took out is written again: the file holds every key.
    Edit("MXAuto=1\r\n", "");
    Save();
    EXPECT_TRUE(IniFile(path_).ValueExists("Charts", "MXAuto"));
}

TEST_F(ChangedKeysTest, APasswordTheOwnerSetOnDiskIsKept) {
    Edit("password=protected(Mqtt/password)", "password=hand-set");
    // Gives the save a change of its own to write. The broker password in s_ is still the one
    // loaded, so the owner's entry is left as it stands, even though it is plain text.
    s_.sgUser = "home";
    Save();
    EXPECT_EQ(IniFile(path_).ReadString("Mqtt", "password", ""), "hand-set");
    // Read again (a reload), the plain entry is the program's and is sealed.
    LoadGeneral(IniFile(path_), s_, &store_, &onDisk_);
    EXPECT_EQ(s_.mqttPassword, "hand-set");
    Save();
    EXPECT_EQ(ReadBytes(path_).find("hand-set"), std::string::npos);
    GeneralSettings back;
    LoadGeneral(IniFile(path_), back, &store_);
    EXPECT_EQ(back.mqttPassword, "hand-set");
}

// Nothing changed: no seal, no write; the file is the same file.
TEST_F(ChangedKeysTest, ASaveWithNothingChangedSealsAndWritesNothing) {
    const std::string before = ReadBytes(path_);
    struct stat was {};
    ASSERT_EQ(::stat(path_.c_str(), &was), 0);
    const int protects = store_.protects;
    Save();
    Save();
    EXPECT_EQ(store_.protects, protects);
    EXPECT_EQ(ReadBytes(path_), before);
    struct stat now {};
    ASSERT_EQ(::stat(path_.c_str(), &now), 0);
    // Equal bytes alone would not rule out a rewrite with the same content; an unchanged inode
    // shows that no new file was put in its place.
    EXPECT_EQ(now.st_ino, was.st_ino); // not replaced
}

// A plain entry is sealed at the first save and then left alone; an item of
// an older form is stored again the current way; a plain password in a
// repeated section or key, which no reader reaches, is sealed too.
TEST_F(SettingsTest, EveryPlainPasswordIsSealedOnceAndOldFormsMoved) {
    // Three StarGate passwords, two in one section and one in a repeat of it under another
    // spelling, together with a token in the old form and an empty broker password.
    WriteBytes(path_, "[Stargate]\r\npassword=plain1\r\npassword=plain2\r\n"
                      "[Web]\r\ntoken=old(Web/token)\r\n"
                      "[stargate]\r\npassword=plain3\r\n[Mqtt]\r\npassword=\r\n");
    // Puts the token's secret into the store first, since Reveal opens the old form only for a
    // name it already holds. The call raises the protects count too, so the count is compared only
    // from a later point.
    store_.Protect("Web/token", "t0k");
    GeneralSettings s;
    GeneralOnDisk onDisk;
    LoadGeneral(IniFile(path_), s, &store_, &onDisk);
    // Of repeated keys the first one is read, so plain2 and plain3 never reach the struct and have
    // to be sealed straight from the file.
    EXPECT_EQ(s.sgPassword, "plain1");
    EXPECT_EQ(s.webToken, "t0k");
    // Captures by reference, so the second call works with the snapshot as the first one left it.
    const auto save = [&] {
        IniFile ini(path_);
        EXPECT_TRUE(SaveGeneral(ini, s, &store_, &onDisk).empty());
        ini.Save();
    };
    save();
    const std::string bytes = ReadBytes(path_);
    for (const char* plain : {"plain1", "plain2", "plain3", "old("})
        EXPECT_EQ(bytes.find(plain), std::string::npos) << plain << " in " << bytes;
    const IniFile saved(path_);
    // The repeats are stored under names ending in #2 and #3. Under the first entry's name, plain3
    // would have replaced plain1 in the store, and the next load would have returned the wrong
    // password.
    EXPECT_EQ(
        saved.ReadAllValues("Stargate", "password"),
        (std::vector<std::string>{"protected(Stargate/password)", "protected(Stargate/password#2)",
                                  "protected(Stargate/password#3)"}));
    EXPECT_EQ(saved.ReadString("Web", "token", ""), "protected(Web/token)");
    GeneralSettings back;
    LoadGeneral(saved, back, &store_);
    EXPECT_EQ(back.sgPassword, "plain1"); // the repeats replaced no secret
    EXPECT_EQ(back.webToken, "t0k");
    // Taken after the first save, so the second one must add no call to Protect and leave the
    // bytes as they are: entries already in the current form are not sealed again.
    const int protects = store_.protects;
    save();
    EXPECT_EQ(store_.protects, protects);
    EXPECT_EQ(ReadBytes(path_), bytes);
}

} // namespace
} // namespace kestrano::settings
