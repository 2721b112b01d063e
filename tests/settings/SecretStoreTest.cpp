/*
 * Exercises how passwords are kept outside plain settings text: sealed with a key file, or held by
 * the desktop's Secret Service with just a reference in the ini file. Since the key's path comes
 * from environment variables, the tests first point those at temporary folders. They then drive
 * Protect and Reveal on a single store, on the composite from MakeSecretStore, and through
 * LoadGeneral and SaveGeneral on an ini file. Tests that need a session bus are skipped unless
 * KESTRANO_SECRET_SERVICE_TEST is "1" for a working service or "locked" for one that refuses to
 * store.
 */
#include "TempDir.h"
#include "settings/SecretStores.h"
#include "settings/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::settings {
namespace {

using testing::ReadBytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteBytes;

// Section and key of the ini entry joined by a slash. The same text forms part of the reference
// written for the Secret Service, so the literals expected further down depend on it.
constexpr const char* kName = "Stargate/password";
// The app folder the Secret Service's items belong to.
constexpr const char* kFolder = "/srv/kestrano-a/";

// The mask drops the file type bits, so a regular file's 0100600 comes back as 0600. A failed stat
// is reported as a test failure of its own.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Key file under a temporary XDG_CONFIG_HOME; no session bus, so the
// composite store cannot reach a desktop keyring by accident.
class KeyFileStoreTest : public ::testing::Test {
  protected:
    // Must stay the first member: xdg_ and the two paths below are built from it, and members are
    // constructed in order of declaration. Destruction runs in reverse, so the folder outlives the
    // variable that names it.
    TempDir config_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.Path().c_str()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    // Both of these systemd variables outrank the config home when the key path is chosen. A value
    // inherited from the shell or unit running the tests would move the key away from keyPath_.
    ScopedEnv state_{"STATE_DIRECTORY", nullptr};
    ScopedEnv creds_{"CREDENTIALS_DIRECTORY", nullptr};
    std::string keyDir_ = config_ / "kestrano";
    std::string keyPath_ = keyDir_ + "/secret.key";
    // Built without a path. Some tests set STATE_DIRECTORY or CREDENTIALS_DIRECTORY after this
    // object exists and expect the new folder to be used, so the path has to be worked out at call
    // time and not in the constructor.
    KeyFileStore store_;
};

TEST_F(KeyFileStoreTest, KeyMadeOnFirstProtectWithPrivateModes) {
    EXPECT_EQ(KeyFileStore::KeyPath(), keyPath_);
    // Neither building the store nor asking for its path may create the folder; that is left to
    // the first Protect.
    EXPECT_FALSE(std::filesystem::exists(keyDir_));
    // With a mask of 0 the system strips nothing from a requested mode, so 0700 and 0600 show up
    // below only if the store asks for exactly that. The mask belongs to the whole process and is
    // put back right after the call.
    const mode_t oldMask = ::umask(0); // the modes must not depend on it
    const std::string sealed = store_.Protect(kName, "abc");
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(keyDir_), 0700u);
    EXPECT_EQ(ModeOf(keyPath_), 0600u);
    // The key is 32 raw bytes. Other tests rely on this size: 32 times 'k' serves as a valid
    // foreign key, the five bytes of "short" as a broken one.
    EXPECT_EQ(std::filesystem::file_size(keyPath_), 32u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keyDir_),
                            std::filesystem::directory_iterator()),
              1); // no temporary key left beside it
    EXPECT_EQ(store_.Reveal(kName, sealed), "abc");
    // A second protect uses the same key.
    const std::string key = ReadBytes(keyPath_);
    store_.Protect(kName, "def");
    EXPECT_EQ(ReadBytes(keyPath_), key);
}

TEST_F(KeyFileStoreTest, SealedFormRoundTrips) {
    // Includes the empty secret, characters that carry meaning in an ini file, and a text much
    // longer than a usual password.
    const std::string secrets[] = {"abc", "", "p@ss word=;[x]", std::string(300, 'z')};
    for (const std::string& secret : secrets) {
        const std::string sealed = store_.Protect(kName, secret);
        EXPECT_EQ(sealed.rfind("sealed:", 0), 0u);
        // Searching for an empty string succeeds at position 0, so the check would fail for the
        // empty secret although nothing leaked.
        if (!secret.empty()) {
            EXPECT_EQ(sealed.find(secret), std::string::npos);
        }
        EXPECT_EQ(store_.Reveal(kName, sealed), secret);
        EXPECT_NE(store_.Protect(kName, secret), sealed); // a fresh nonce each time
    }
}

TEST_F(KeyFileStoreTest, DamagedOrForeignTextNotRecognised) {
    const std::string sealed = store_.Protect(kName, "abc");
    std::string flipped = sealed;
    // Index 10 lies three characters past the seven of "sealed:", so the body is damaged and not
    // the prefix. Choosing between two letters guarantees a real change, and both are base64
    // letters, so the refusal has to come from checking the decoded bytes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // Cutting four characters takes away one whole base64 group, so that the rest can still be
    // decoded but is incomplete. "sealed:AAAA" decodes to just three bytes, which must be refused
    // for its length before anything is opened.
    const std::string cases[] = {
        flipped,
        sealed.substr(0, sealed.size() - 4),
        "sealed:",
        "sealed:not base64!",
        "sealed:AAAA",
        sealed.substr(7), // the prefix missing
        "abc",
        "secret-service:Stargate/password",
    };
    // A refusal is nullopt and not an empty string, because a sealed empty secret rightly opens to
    // "".
    for (const std::string& text : cases)
        EXPECT_EQ(store_.Reveal(kName, text), std::nullopt) << text;
}

TEST_F(KeyFileStoreTest, OtherKeyDoesNotOpen) {
    const std::string sealed = store_.Protect(kName, "abc");
    std::filesystem::remove(keyPath_);
    EXPECT_EQ(store_.Reveal(kName, sealed), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(keyPath_)); // revealing never makes a key
    // This makes a different key at the same path. The old text now meets a valid key that did not
    // seal it, where before it met none.
    store_.Protect(kName, "new key");
    EXPECT_EQ(store_.Reveal(kName, sealed), std::nullopt);
    // A key file of the wrong size gives the same answer as a missing one: nullopt, with no
    // exception.
    WriteBytes(keyPath_, "short");
    EXPECT_EQ(store_.Reveal(kName, sealed), std::nullopt);
}

TEST_F(KeyFileStoreTest, NoPlaceForAKeyThrowsWithoutTheSecret) {
    // An ordinary file at the folder's path makes creating the folder fail whatever rights the
    // test runs with, which permission bits would not do for root.
    WriteBytes(keyDir_, "a file where the folder should be");
    try {
        store_.Protect(kName, "abc");
        ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
        // Comparing the whole message, not searching in it, proves that it holds the path and
        // nothing of the secret.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + keyPath_);
    }
}

// Not a fixture test, because the fixture sets XDG_CONFIG_HOME and here it must be absent for HOME
// to be consulted.
TEST(KeyFilePath, FallsBackOnHomeConfig) {
    TempDir home;
    ScopedEnv h("HOME", home.Path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv state("STATE_DIRECTORY", nullptr);
    ScopedEnv creds("CREDENTIALS_DIRECTORY", nullptr);
    EXPECT_EQ(KeyFileStore::KeyPath(), home.String() + "/.config/kestrano/secret.key");
    KeyFileStore store;
    // Nothing here creates .config, so Protect has to make both missing folder levels before it
    // can write the key.
    EXPECT_EQ(store.Reveal(kName, store.Protect(kName, "abc")), "abc");
    EXPECT_EQ(ModeOf(home.String() + "/.config/kestrano/secret.key"), 0600u);
}

// Under systemd: a credential file given to the unit wins, else the unit's
// state folder; a missing credential or a relative path falls through.
TEST_F(KeyFileStoreTest, ServiceKeepsItsKeyInTheUnitsFolders) {
    TempDir state;
    TempDir creds;
    // An empty stateDir or credsDir means the variable is unset for that row. Of a colon-separated
    // STATE_DIRECTORY the first folder counts, and a trailing slash must not be doubled: both
    // "<state>:/var/lib/other" and "<state>/" lead to "<state>/secret.key". The relative
    // "var/lib/kestrano" is passed over, which leaves keyPath_ under the config home.
    struct Case {
        const char* what;
        std::string stateDir;
        std::string credsDir;
        bool credential; // creds/secret.key exists
        std::string expected;
    } cases[] = {
        {"state folder", state.String(), "", false, state / "secret.key"},
        {"first of a list", state.String() + ":/var/lib/other", "", false, state / "secret.key"},
        {"trailing slash", state.String() + "/", "", false, state / "secret.key"},
        {"credential given", state.String(), creds.String(), true, creds / "secret.key"},
        {"no credential file", state.String(), creds.String(), false, state / "secret.key"},
        {"relative state path", "var/lib/kestrano", "", false, keyPath_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv st("STATE_DIRECTORY", c.stateDir.empty() ? nullptr : c.stateDir.c_str());
        ScopedEnv cr("CREDENTIALS_DIRECTORY", c.credsDir.empty() ? nullptr : c.credsDir.c_str());
        // The rows share this folder. Without the removal, the key written for "credential given"
        // would still be there for "no credential file" and win over the state folder.
        std::filesystem::remove(creds / "secret.key");
        if (c.credential)
            WriteBytes(creds / "secret.key", std::string(32, 'k'));
        EXPECT_EQ(KeyFileStore::KeyPath(), c.expected);
    }
}

TEST_F(KeyFileStoreTest, NewKeyInTheStateFolderAndNoneUnderHome) {
    TempDir state;
    ScopedEnv st("STATE_DIRECTORY", state.Path().c_str());
    EXPECT_EQ(store_.Reveal(kName, store_.Protect(kName, "abc")), "abc");
    // The key sits directly in the state folder, without the kestrano subfolder that is added
    // under a config home.
    EXPECT_EQ(ModeOf(state / "secret.key"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(keyDir_));
}

TEST_F(KeyFileStoreTest, CredentialKeyOpensWhatItSealed) {
    TempDir creds;
    WriteBytes(creds / "secret.key", std::string(32, 'k'));
    // systemd gives a service its credentials read-only, so Protect has to work with the key it
    // finds and must not need to write there.
    ScopedEnv cr("CREDENTIALS_DIRECTORY", creds.Path().c_str());
    const std::string sealed = store_.Protect(kName, "abc");
    EXPECT_EQ(store_.Reveal(kName, sealed), "abc");
    EXPECT_EQ(ReadBytes(creds / "secret.key"), std::string(32, 'k')); // used, not replaced
    EXPECT_FALSE(std::filesystem::exists(keyDir_));
}

TEST_F(KeyFileStoreTest, CompositeWithoutBusUsesTheKeyFile) {
    const auto store = MakeSecretStore(kFolder);
    const std::string stored = store->Protect(kName, "abc");
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u);
    EXPECT_EQ(store->Reveal(kName, stored), "abc");
    // The reference holds a name and no secret. Without a bus nothing can look it up, so the
    // answer is nullopt and not the reference text itself.
    EXPECT_EQ(store->Reveal(kName, "secret-service:" + std::string(kName)), std::nullopt);
    // Plain text is not one of the stored forms, so the store declines it. Accepting it as an old
    // unsealed password is left to LoadGeneral, as the next test shows.
    EXPECT_EQ(store->Reveal(kName, "abc"), std::nullopt);
}

TEST_F(KeyFileStoreTest, PlainPasswordMigratesToSealedForm) {
    TempDir app;
    const std::string ini = app / "solvik.ini";
    WriteBytes(ini, "[Stargate]\r\nhost=10.0.0.2\r\npassword=abc\r\nBaseVariable=13\r\n");
    const auto store = MakeSecretStore(kFolder);
    GeneralSettings s;
    LoadGeneral(IniFile(ini), s, store.get());
    EXPECT_EQ(s.sgPassword, "abc");
    {
        IniFile file(ini);
        SaveGeneral(file, s, store.get());
        file.Save();
    }
    const std::string bytes = ReadBytes(ini);
    EXPECT_EQ(bytes.find("abc"), std::string::npos);
    // One search covers three things: the host line is unchanged, the CRLF line ends are kept, and
    // the password stays at its place in the section.
    EXPECT_NE(bytes.find("host=10.0.0.2\r\npassword=sealed:"), std::string::npos) << bytes;
    GeneralSettings again;
    // A newly made store has to open the entry, which shows that the key file is enough and
    // nothing depends on memory held by the first store.
    LoadGeneral(IniFile(ini), again, MakeSecretStore(kFolder).get());
    EXPECT_EQ(again.sgPassword, "abc");
}

// A sealed password whose key is gone, broken or another one (another user,
// another HOME) is neither sent nor sealed over: the entry stays as it is,
// and one text names the key file.
TEST_F(KeyFileStoreTest, PasswordThatCannotBeOpenedIsKeptAndNotGuessed) {
    TempDir app;
    const std::string ini = app / "solvik.ini";
    const auto store = MakeSecretStore(kFolder);
    {
        GeneralSettings first;
        // The two passwords differ, so that an entry restored into the wrong field would be
        // noticed.
        first.sgPassword = "real-sg";
        first.mqttPassword = "real-mqtt";
        IniFile file(ini);
        SaveGeneral(file, first, store.get());
        file.Save();
    }
    // Kept so that each pass can put the right key back, which also gives the next pass an intact
    // start.
    const std::string key = ReadBytes(keyPath_);
    // Each sealing uses a fresh nonce, so even the same password would give other text. Finding
    // exactly this text later proves that the entry was left alone and not sealed again.
    const std::string sgEntry = IniFile(ini).ReadString("Stargate", "password", "");
    const std::string mqttEntry = IniFile(ini).ReadString("Mqtt", "password", "");
    // The three ways to lose a key: no file, a file of the wrong size, and a well-formed key that
    // did not seal these entries.
    struct Case {
        const char* name;
        std::function<void()> breakKey;
    } cases[] = {
        {"removed", [&] { std::filesystem::remove(keyPath_); }},
        {"corrupt", [&] { WriteBytes(keyPath_, "short"); }},
        {"another key", [&] { WriteBytes(keyPath_, std::string(32, 'k')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakKey();
        GeneralSettings s;
        const std::vector<std::string> problems = LoadGeneral(IniFile(ini), s, store.get());
        // The first save sealed three entries: the StarGate and MQTT passwords and the web token.
        // This is an ASSERT because the lines below index the list, and they also fix its order.
        ASSERT_EQ(problems.size(), 3u);
        EXPECT_NE(problems[0].find("StarGate"), std::string::npos) << problems[0];
        EXPECT_NE(problems[1].find("MQTT"), std::string::npos) << problems[1];
        EXPECT_NE(problems[2].find("web"), std::string::npos) << problems[2];
        for (const std::string& p : problems)
            EXPECT_NE(p.find("the key file " + keyPath_), std::string::npos) << p;
        EXPECT_EQ(s.sgPassword, ""); // not the default "qzrt"
        EXPECT_TRUE(PasswordUnknown(s.sgPassword, s.sgPasswordUnopened));
        EXPECT_TRUE(PasswordUnknown(s.mqttPassword, s.mqttPasswordUnopened));
        // An unrelated change, to show that a save still writes the other settings while the
        // passwords are unknown.
        s.sgHost = "10.0.0.9";
        {
            IniFile file(ini);
            // Keeping an entry that could not be opened is no problem at save time; it was already
            // reported by the load.
            EXPECT_TRUE(SaveGeneral(file, s, store.get()).empty());
            file.Save();
        }
        EXPECT_EQ(IniFile(ini).ReadString("Stargate", "host", ""), "10.0.0.9");
        EXPECT_EQ(IniFile(ini).ReadString("Stargate", "password", ""), sgEntry);
        EXPECT_EQ(IniFile(ini).ReadString("Mqtt", "password", ""), mqttEntry);
        // The right key back: the passwords are there for the user again.
        WriteBytes(keyPath_, key);
        GeneralSettings back;
        EXPECT_TRUE(LoadGeneral(IniFile(ini), back, store.get()).empty());
        EXPECT_EQ(back.sgPassword, "real-sg");
        EXPECT_EQ(back.mqttPassword, "real-mqtt");
    }
    // A password set again replaces the entry that could not be opened.
    std::filesystem::remove(keyPath_);
    GeneralSettings s;
    LoadGeneral(IniFile(ini), s, store.get());
    s.sgPassword = "new-sg";
    // sgPasswordUnopened is still as the load left it. A password that is not empty is enough to
    // count as known, and that is what lets the save replace the old entry.
    EXPECT_FALSE(PasswordUnknown(s.sgPassword, s.sgPasswordUnopened));
    {
        IniFile file(ini);
        SaveGeneral(file, s, store.get());
        file.Save();
    }
    GeneralSettings again;
    LoadGeneral(IniFile(ini), again, store.get());
    EXPECT_EQ(again.sgPassword, "new-sg");
    // Saving the StarGate password made a new key, but the MQTT entry was sealed with the removed
    // one. It has to stay unknown and not turn into a valid empty password.
    EXPECT_TRUE(PasswordUnknown(again.mqttPassword, again.mqttPasswordUnopened));
}

// A system account's home: no key can be made. The rest of the settings is
// saved all the same, and the password entry is left as it was.
TEST(KeyFileStoreHome, NoKeyFileStillSavesTheGeneralSettings) {
    ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv home{"HOME", "/nonexistent"};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedEnv state{"STATE_DIRECTORY", nullptr};
    ScopedEnv creds{"CREDENTIALS_DIRECTORY", nullptr};
    // If the folder existed, a key could perhaps be made in it and the failure this test needs
    // would not occur.
    if (::access("/nonexistent", F_OK) == 0)
        GTEST_SKIP() << "/nonexistent exists here";
    TempDir app;
    const std::string ini = app / "solvik.ini";
    WriteBytes(ini, "[Stargate]\r\npassword=plain-old\r\n");
    const auto store = MakeSecretStore(kFolder);
    GeneralSettings s;
    EXPECT_TRUE(LoadGeneral(IniFile(ini), s, store.get()).empty());
    s.singleLine = false;
    s.stream = true;
    std::vector<std::string> problems;
    {
        IniFile file(ini);
        // Protect by itself throws WriteError when no key can be made. SaveGeneral has to turn
        // that into one text for each secret and carry on, so that Save below still has the other
        // settings to write.
        problems = SaveGeneral(file, s, store.get());
        file.Save();
    }
    ASSERT_EQ(problems.size(), 3u); // the StarGate and MQTT passwords and the web token
    EXPECT_NE(problems[0].find("/nonexistent/.config/kestrano/secret.key"), std::string::npos)
        << problems[0];
    const IniFile saved(ini);
    EXPECT_TRUE(saved.ReadBool("General", "Stream", false));
    EXPECT_EQ(saved.ReadString("Stargate", "password", ""), "plain-old");
    // The file began without an Mqtt section, so this key shows that the save went on to the MQTT
    // settings despite the failed passwords.
    EXPECT_TRUE(saved.ValueExists("Mqtt", "TLS"));
}

// Needs a session bus with a Secret Service; run-secret-service-test.sh
// provides both.
class SecretServiceTest : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running. The value must be exactly "1",
    // since "locked" selects the fallback test at the end. The null check comes first because a
    // std::string must not be built from a null pointer.
    void SetUp() override {
        const char* on = std::getenv("KESTRANO_SECRET_SERVICE_TEST");
        if (on == nullptr || std::string(on) != "1")
            GTEST_SKIP() << "set KESTRANO_SECRET_SERVICE_TEST=1 (run-secret-service-test.sh)";
    }
    TempDir config_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.Path().c_str()};
};

TEST_F(SecretServiceTest, StoresAndLooksUp) {
    ASSERT_TRUE(SecretServiceStore::BusAvailable());
    SecretServiceStore store(kFolder);
    const std::string ref = store.Protect(kName, "first");
    // The reference is the prefix, the entry name, an "@" and the app folder. It does not depend
    // on the secret, so the same reference gives "second" once the item is replaced below.
    EXPECT_EQ(ref, "secret-service:Stargate/password@/srv/kestrano-a/");
    EXPECT_EQ(store.Reveal(kName, ref), "first");
    store.Protect(kName, "second"); // replaces the item
    EXPECT_EQ(store.Reveal(kName, ref), "second");
    EXPECT_EQ(store.Reveal(kName, "secret-service:no/such/item"), std::nullopt);
    EXPECT_EQ(store.Reveal(kName, "sealed:AAAA"), std::nullopt);
}

TEST_F(SecretServiceTest, CompositePrefersTheServiceAndReadsBothForms) {
    const auto store = MakeSecretStore(kFolder);
    EXPECT_EQ(store->Protect(kName, "abc"), "secret-service:Stargate/password@/srv/kestrano-a/");
    EXPECT_FALSE(std::filesystem::exists(KeyFileStore::KeyPath())); // no key file needed
    EXPECT_EQ(store->Reveal(kName, "secret-service:Stargate/password@/srv/kestrano-a/"), "abc");
    // Sealed by a separate key file store, as in a settings file saved where no bus was available.
    // The composite must choose the reader by the text's prefix and not by which store it prefers
    // for writing.
    const std::string sealed = KeyFileStore().Protect(kName, "from the key file");
    EXPECT_EQ(store->Reveal(kName, sealed), "from the key file");
}

TEST_F(SecretServiceTest, SettingsFileHoldsOnlyTheReference) {
    TempDir app;
    const std::string ini = app / "solvik.ini";
    WriteBytes(ini, "[Stargate]\r\npassword=plain-old\r\n");
    const auto store = MakeSecretStore(kFolder);
    GeneralSettings s;
    LoadGeneral(IniFile(ini), s, store.get());
    EXPECT_EQ(s.sgPassword, "plain-old");
    {
        IniFile file(ini);
        SaveGeneral(file, s, store.get());
        file.Save();
    }
    // The whole file is searched, so the clear text may not survive anywhere in it, not just in
    // its own entry.
    EXPECT_EQ(ReadBytes(ini).find("plain-old"), std::string::npos);
    EXPECT_EQ(IniFile(ini).ReadString("Stargate", "password", ""),
              "secret-service:Stargate/password@/srv/kestrano-a/");
    GeneralSettings again;
    LoadGeneral(IniFile(ini), again, MakeSecretStore(kFolder).get());
    EXPECT_EQ(again.sgPassword, "plain-old");
}

// Two app folders, one entry name: each keeps its own secret.
TEST_F(SecretServiceTest, TwoFoldersNeverShareASecret) {
    // Both stores use the same entry name, so the folder alone tells the items apart. If it were
    // not part of the lookup, the second Protect would replace the first item and a would reveal
    // "for-b".
    SecretServiceStore a("/srv/kestrano-a/");
    SecretServiceStore b("/srv/kestrano-b/");
    const std::string refA = a.Protect(kName, "for-a");
    const std::string refB = b.Protect(kName, "for-b");
    EXPECT_NE(refA, refB);
    EXPECT_EQ(a.Reveal(kName, refA), "for-a");
    EXPECT_EQ(b.Reveal(kName, refB), "for-b");
    EXPECT_TRUE(a.IsCurrent(refA));
    EXPECT_FALSE(a.IsCurrent(refB)); // a copied file's: stored again here
}

// An item stored by an older version, named by its entry alone, is read,
// and the next save stores it the new way; later saves write nothing.
TEST_F(SecretServiceTest, AnOldItemIsReadAndMovedAtTheNextSave) {
    // The old layout has the entry name as its one attribute and no folder. Attributes not given
    // here are zeroed, and libsecret takes the first null name as the end of the list.
    static const SecretSchema old = {"org.kestrano.Password",
                                     SECRET_SCHEMA_NONE,
                                     {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
    GError* error = nullptr;
    // The attributes follow as name and value pairs closed by a null pointer, and they have to
    // match the schema. The null before the error is the cancellable, which is not used.
    ASSERT_TRUE(secret_password_store_sync(&old, SECRET_COLLECTION_DEFAULT, "old item", "old-pass",
                                           nullptr, &error, "name", kName, nullptr))
        << (error != nullptr ? error->message : "");
    TempDir app;
    const std::string ini = app / "solvik.ini";
    WriteBytes(ini, "[Stargate]\r\npassword=secret-service:Stargate/password\r\n");
    // Made for the ini file's own folder, unlike the fixed kFolder elsewhere, so the moved
    // reference has to carry this temporary path.
    const auto store = MakeSecretStore(app.String());
    GeneralSettings s;
    // Handed to the load and then to both saves. The lambda captures it by reference, so it has to
    // live as long as the lambda is used.
    GeneralOnDisk onDisk;
    EXPECT_TRUE(LoadGeneral(IniFile(ini), s, store.get(), &onDisk).empty());
    EXPECT_EQ(s.sgPassword, "old-pass");
    const auto save = [&] {
        IniFile file(ini);
        EXPECT_TRUE(SaveGeneral(file, s, store.get(), &onDisk).empty());
        file.Save();
    };
    save();
    const std::string moved = IniFile(ini).ReadString("Stargate", "password", "");
    // The folder is written in canonical form with symbolic links resolved and a closing slash.
    // Comparing with the raw temporary path would fail where that path runs through a link.
    EXPECT_EQ(moved, "secret-service:Stargate/password@" +
                         std::filesystem::canonical(app.Path()).string() + "/");
    GeneralSettings back;
    LoadGeneral(IniFile(ini), back, MakeSecretStore(app.String()).get());
    EXPECT_EQ(back.sgPassword, "old-pass");
    const std::string bytes = ReadBytes(ini);
    save();
    EXPECT_EQ(ReadBytes(ini), bytes);
}

// A session bus whose Secret Service cannot store (keyring locked, nobody to
// answer its prompt): the composite falls back on the key file.
TEST(SecretServiceFallback, LockedKeyringFallsBackOnKeyFile) {
    const char* on = std::getenv("KESTRANO_SECRET_SERVICE_TEST");
    if (on == nullptr || std::string(on) != "locked")
        GTEST_SKIP() << "set KESTRANO_SECRET_SERVICE_TEST=locked (run-secret-service-test.sh)";
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().c_str());
    // Shows that a bus is there, so the sealed result below comes from the service refusing to
    // store and not from a missing bus.
    ASSERT_TRUE(SecretServiceStore::BusAvailable());
    const auto store = MakeSecretStore(kFolder);
    const std::string stored = store->Protect(kName, "abc");
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u) << stored;
    EXPECT_EQ(store->Reveal(kName, stored), "abc");
    // The fallback has to hold for later calls as well, not just for the first refusal.
    EXPECT_EQ(store->Protect(kName, "def").rfind("sealed:", 0), 0u);
}

} // namespace
} // namespace kestrano::settings
