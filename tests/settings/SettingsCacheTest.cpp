// The parsed-file cache must never hand out anything but what is on disk.

#include "TempDir.h"
#include "settings/IniFile.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace kestrano;
using namespace kestrano::settings;
using kestrano::testing::ReadBytes;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

// Rewrites the file in place (same inode) with the same size and puts the
// old modification time back: the one change the stamp cannot see.
void RewriteKeepingTime(const std::string& path, const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    WriteBytes(path, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

TEST(SettingsCache, ReadsAfterOwnSaveSeeTheSavedValues) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, "[MXA-today]\r\npvKwh=1\r\n");
    SettingsCache cache;
    {
        IniFile ini(path, &cache);
        ini.WriteFloat("MXA-today", "pvKwh", 2.5);
        ini.WriteInteger("MXA-Days", "05", 7);
        ini.Save();
    }
    IniFile again(path, &cache);
    EXPECT_EQ(again.ReadString("MXA-today", "pvKwh", ""), "2.5");
    EXPECT_EQ(again.ReadSection("MXA-Days"), std::vector<std::string>{"05"});
}

TEST(SettingsCache, AnEditThatKeepsSizeAndTimeIsSeenToo) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, "[MXA-today]\r\npvKwh=2.5\r\n");
    SettingsCache cache;
    EXPECT_EQ(IniFile(path, &cache).ReadString("MXA-today", "pvKwh", ""), "2.5");
    // A coarse file system (a FAT stick) would show neither change.
    RewriteKeepingTime(path, "[MXA-today]\r\npvKwh=9.5\r\n");
    EXPECT_EQ(IniFile(path, &cache).ReadString("MXA-today", "pvKwh", ""), "9.5");
}

TEST(SettingsCache, AChangeOnDiskIsSeen) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, "[General]\r\nFile=1\r\n");
    SettingsCache cache;
    EXPECT_TRUE(IniFile(path, &cache).ReadBool("General", "File", false));

    struct Case {
        const char* what;
        std::string bytes;
        bool replace; // a new file (new inode) rather than an edit in place
    };
    for (const Case& c : {Case{"other size", "[General]\r\nFile=0\r\nx=1\r\n", false},
                          Case{"new file", "[General]\r\nFile=1\r\n", true},
                          Case{"same size, new time", "[General]\r\nFile=0\r\n", false}}) {
        if (c.replace) {
            WriteBytes(path + ".new", c.bytes);
            ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        } else {
            // A time that surely differs from the one the copy was made at.
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            WriteBytes(path, c.bytes);
            const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
        }
        IniFile ini(path, &cache);
        EXPECT_EQ(ini.ReadString("General", "File", ""), c.bytes.substr(16, 1)) << c.what;
    }
}

TEST(SettingsCache, UnsavedOrRefusedChangesAreNotKept) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, "[A]\r\nk=1\r\n");
    SettingsCache cache;
    {
        IniFile ini(path, &cache);
        ini.WriteString("A", "k", "changed but never saved");
    }
    EXPECT_EQ(IniFile(path, &cache).ReadString("A", "k", ""), "1");

    // A save the file system refuses: the folder is gone.
    TempDir gone;
    const std::string lost = gone / "solvik.ini";
    WriteBytes(lost, "[A]\r\nk=1\r\n");
    {
        IniFile ini(lost, &cache);
        ini.WriteString("A", "k", "2");
        std::filesystem::remove_all(gone.Path());
        EXPECT_THROW(ini.Save(), WriteError);
    }
    std::filesystem::create_directories(gone.Path());
    WriteBytes(lost, "[A]\r\nk=1\r\n");
    EXPECT_EQ(IniFile(lost, &cache).ReadString("A", "k", ""), "1");
}

TEST(SettingsCache, AnotherFileIsNotAnsweredFromTheCopy) {
    TempDir dir;
    WriteBytes(dir / "a.ini", "[S]\r\nk=a\r\n");
    WriteBytes(dir / "b.ini", "[S]\r\nk=b\r\n");
    SettingsCache cache;
    EXPECT_EQ(IniFile(dir / "a.ini", &cache).ReadString("S", "k", ""), "a");
    EXPECT_EQ(IniFile(dir / "b.ini", &cache).ReadString("S", "k", ""), "b");
    EXPECT_EQ(IniFile(dir / "a.ini", &cache).ReadString("S", "k", ""), "a");
    // Two groups open at once: the second parses for itself.
    IniFile first(dir / "a.ini", &cache);
    IniFile second(dir / "a.ini", &cache);
    EXPECT_EQ(second.ReadString("S", "k", ""), "a");
    EXPECT_EQ(first.ReadString("S", "k", ""), "a");
}

// The owner (an editor, kestrano config) writes the file while the saves of a
// minute are gathered: the one write at the end makes the gathered changes
// on the owner's file, and the owner's edit stays.
TEST(SettingsCache, AFileWrittenWhileSavesAreGatheredKeepsItsEdit) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path,
               "[General]\r\nStream=0\r\n[MXA-today]\r\npvKwh=1\r\nold=1\r\n[Gone]\r\nx=1\r\n");
    SettingsCache cache;
    cache.Defer();
    {
        IniFile ini(path, &cache);
        ini.WriteFloat("MXA-today", "pvKwh", 2.5);
        ini.WriteString("General", "Stream", "0"); // as it stands: nothing to make again
        ini.Save();
    }
    {
        IniFile ini(path, &cache);
        ini.WriteInteger("MXA-Days", "05", 7);
        ini.DeleteKey("MXA-today", "old");
        ini.EraseSection("Gone");
        ini.Save();
    }
    WriteBytes(path, "[General]\r\nStream=1\r\n[MXA-today]\r\npvKwh=1\r\nold=1\r\n[Gone]\r\nx=1\r\n"
                     "[Mqtt]\r\nhost=broker.lan\r\n");
    cache.Flush();
    EXPECT_EQ(ReadBytes(path), "[General]\r\nStream=1\r\n[MXA-today]\r\npvKwh=2.5\r\n"
                               "[Mqtt]\r\nhost=broker.lan\r\n[MXA-Days]\r\n05=7\r\n");
    // Nothing written by anyone else: the gathered text as it was.
    cache.Defer();
    {
        IniFile ini(path, &cache);
        ini.WriteFloat("MXA-today", "pvKwh", 3);
        ini.Save();
    }
    cache.Flush();
    EXPECT_EQ(IniFile(path).ReadFloat("MXA-today", "pvKwh", 0), 3);
    EXPECT_EQ(IniFile(path).ReadString("Mqtt", "host", ""), "broker.lan");
}

// A group of another file, read or saved while saves wait in the cache (the
// average of a month in another folder, say), leaves them to be written.
TEST(SettingsCache, AnotherFileLeavesTheDeferredSavesAlone) {
    TempDir dir;
    WriteBytes(dir / "a.ini", "[S]\r\nk=a\r\n");
    WriteBytes(dir / "b.ini", "[S]\r\nk=b\r\n");
    SettingsCache cache;
    cache.Defer();
    {
        IniFile a(dir / "a.ini", &cache);
        a.WriteString("S", "k", "saved");
        a.Save();
    }
    {
        IniFile b(dir / "b.ini", &cache);
        EXPECT_EQ(b.ReadString("S", "k", ""), "b");
        b.WriteString("S", "k", "b2");
        b.Save(); // deferred with a's would be wrong: it is another file
    }
    EXPECT_EQ(ReadBytes(dir / "b.ini"), "[S]\r\nk=b2\r\n");
    EXPECT_EQ(IniFile(dir / "a.ini", &cache).ReadString("S", "k", ""), "saved");
    cache.Flush();
    EXPECT_EQ(ReadBytes(dir / "a.ini"), "[S]\r\nk=saved\r\n");
}
