// The settings file against what a long-running service meets: a file that
// is there but cannot be read, a byte-order mark from an editor, a link in
// place of the file, a folder that refuses new files, saves that change
// nothing, and the shutdown's one deferred write.

#include "TempDir.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrano::settings {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Runs `body` in a child process and returns its exit status (0: all its
// checks held). `asNobody` drops to uid and gid 65534 when the tests run as
// root, so that file permissions bind; `maxFiles` lowers the descriptor
// limit. The child's own checks cannot report through gtest.
int InChild(const std::function<int()>& body, bool asNobody, rlim_t maxFiles = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(90);
        if (maxFiles > 0) {
            // The soft limit only, so the body can lift it again once the
            // read has failed (the sanitizers' own checks need descriptors).
            rlimit lim{};
            if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
                ::_exit(91);
            lim.rlim_cur = maxFiles;
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
                ::_exit(91);
        }
        int rc = 92;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Back to the hard limit: the save that follows must be refused for the
// failed read, not for want of a descriptor.
void LiftDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The folder's names other than the settings file: a temporary file left over shows here.
std::vector<std::string> Others(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "solvik.ini")
            names.push_back(e.path().filename().string());
    return names;
}

const std::string kStats = "[General]\r\nFile=0\r\n[MXA-Days]\r\n01=1,2,3,4,5\r\n"
                           "[MXA-2004-3]\r\nday=31\r\npvKwh=88\r\n";

// The file is there, but reading it fails in each of these ways.
struct Unreadable {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> setUp;
    bool asNobody;
    rlim_t maxFiles;
    int error; // what the problem text names
    friend void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }
};

class UnreadableSettingsTest : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableSettingsTest, ReadsDefaultsSaysWhyAndNeverWritesOverIt) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string path = dir / "solvik.ini";
    GetParam().setUp(dir, path);
    const auto before = Others(dir.Path());
    const std::string why = std::strerror(GetParam().error);

    const int rc = InChild(
        [&] {
            IniFile ini(path);
            LiftDescriptorLimit();
            if (ini.ReadInteger("General", "File", 1) != 1 || !ini.ReadSections().empty())
                return 1;
            if (ini.ReadProblem() != "Cannot read the settings file " + path + " (" + why +
                                         "): running on defaults, and nothing is saved into "
                                         "it until it can be read")
                return 2;
            ini.WriteString("General", "File", "1");
            try {
                ini.Save();
            } catch (const SettingsUnreadable& e) {
                return e.Problem() == ini.ReadProblem() &&
                               std::string(e.what()) == "Unable to write to " + path
                           ? 0
                           : 3;
            }
            return 4; // saved over it
        },
        GetParam().asNobody, GetParam().maxFiles);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Others(dir.Path()), before);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        EXPECT_EQ(ReadBytes(path), kStats);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnreadableSettingsTest,
    ::testing::Values(
        // Read permission missing: binds a non-root user only.
        Unreadable{"NoReadPermission",
                   [](const TempDir&, const std::string& p) {
                       WriteBytes(p, kStats);
                       fs::permissions(p, fs::perms::owner_write | fs::perms::group_write |
                                              fs::perms::others_write);
                   },
                   true, 0, EACCES},
        // The read itself fails (as an I/O error would), after the open.
        Unreadable{"ReadFails",
                   [](const TempDir&, const std::string& p) {
                       fs::create_directory(p);
                       WriteBytes(fs::path(p) / "inside", "kept");
                   },
                   false, 0, EISDIR},
        Unreadable{"NoDescriptorLeft",
                   [](const TempDir&, const std::string& p) { WriteBytes(p, kStats); }, false, 3,
                   EMFILE},
        Unreadable{
            "LinkLoop",
            [](const TempDir&, const std::string& p) { fs::create_symlink("solvik.ini", p); },
            false, 0, ELOOP}),
    [](const ::testing::TestParamInfo<Unreadable>& p) { return p.param.name; });

TEST(SettingsFile, ByteOrderMarkPassedOverAndKept) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, "\xEF\xBB\xBF[General]\r\nFile=0\r\n");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("General", "File", 1), 0);
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"General"});
        ini.WriteInteger("General", "Stream", 1);
        ini.Save();
    }
    EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF[General]\r\nFile=0\r\nStream=1\r\n");
}

TEST(SettingsFile, ALinkIsKeptAndItsTargetReplaced) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "app");
    WriteBytes(dir / "real/kestrano.ini", kStats);
    fs::create_symlink("../real/kestrano.ini", dir / "app/solvik.ini");
    // A link whose target is not there yet: the save makes the target.
    fs::create_symlink("../real/new.ini", dir / "app/fresh.ini");

    for (const char* name : {"solvik.ini", "fresh.ini"}) {
        IniFile ini((dir / "app" / name).string());
        ini.WriteInteger("Mate", "Port", 3);
        ini.Save();
        EXPECT_TRUE(fs::is_symlink(dir / "app" / name)) << name;
    }
    EXPECT_EQ(ReadBytes(dir / "real/kestrano.ini"), kStats + "[Mate]\r\nPort=3\r\n");
    EXPECT_EQ(ReadBytes(dir / "real/new.ini"), "[Mate]\r\nPort=3\r\n");
    std::vector<std::string> real;
    for (const auto& e : fs::directory_iterator(dir / "real"))
        real.push_back(e.path().filename().string());
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"kestrano.ini", "new.ini"})); // no temporary left
}

TEST(SettingsFile, AFolderThatRefusesNewFilesGetsTheFileWrittenInPlace) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, kStats + std::string(8000, ';') + "\r\n"); // the new text is shorter
    fs::permissions(path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                             fs::perms::others_exec));
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const ino_t inode = Inode(path);
    const int rc = InChild(
        [&] {
            // As nobody (or a user without write access to the folder).
            if (::geteuid() != 0 && ::access(dir.String().c_str(), W_OK) == 0)
                fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::remove);
            IniFile ini(path);
            ini.DeleteKey("MXA-2004-3", "pvKwh");
            ini.Save();
            return 0;
        },
        true);
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(path), "[General]\r\nFile=0\r\n[MXA-Days]\r\n01=1,2,3,4,5\r\n"
                               "[MXA-2004-3]\r\nday=31\r\n" +
                                   std::string(8000, ';') + "\r\n");
    EXPECT_EQ(Inode(path), inode);
    EXPECT_TRUE(Others(dir.Path()).empty());
}

TEST(SettingsFile, ASaveOfTheBytesOnDiskWritesNothing) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, kStats);
    SettingsCache cache;
    const ino_t first = Inode(path);
    for (SettingsCache* c : {static_cast<SettingsCache*>(nullptr), &cache, &cache}) {
        IniFile ini(path, c);
        ini.WriteInteger("MXA-2004-3", "day", 31); // what it holds already
        ini.Save();
    }
    EXPECT_EQ(Inode(path), first); // never replaced
    {
        IniFile ini(path, &cache);
        ini.WriteInteger("MXA-2004-3", "day", 30);
        ini.Save();
    }
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(IniFile(path).ReadInteger("MXA-2004-3", "day", 0), 30);
}

TEST(SettingsFile, DeferredSavesBuildOnEachOtherAndReachTheDiskOnce) {
    TempDir dir;
    const std::string path = dir / "solvik.ini";
    WriteBytes(path, kStats);
    const ino_t first = Inode(path);
    SettingsCache cache;
    cache.Defer();
    const char* keys[] = {"left", "top", "width"};
    for (int i = 0; i < 3; ++i) {
        IniFile ini(path, &cache);
        for (int j = 0; j < i; ++j) // what the groups before saved
            EXPECT_EQ(ini.ReadInteger("chartA", keys[j], -1), j) << keys[j];
        ini.WriteInteger("chartA", keys[i], i);
        ini.Save();
        EXPECT_EQ(ReadBytes(path), kStats); // not yet
    }
    {
        IniFile unsaved(path, &cache);
        unsaved.WriteInteger("chartA", "height", 9); // saved by nobody, but carried
    }
    cache.Flush();
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(ReadBytes(path), kStats + "[chartA]\r\nleft=0\r\ntop=1\r\nwidth=2\r\nheight=9\r\n");

    // A deferred round that changes nothing writes nothing.
    const ino_t second = Inode(path);
    cache.Defer();
    {
        IniFile ini(path, &cache);
        ini.WriteInteger("chartA", "left", 0);
        ini.Save();
    }
    cache.Flush();
    EXPECT_EQ(Inode(path), second);
}

} // namespace
} // namespace kestrano::settings
