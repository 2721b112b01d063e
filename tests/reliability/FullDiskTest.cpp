// A full disk while a device window flushes its log and saves its day
// statistics: the error reaches the event boundary with its text, the log
// keeps its entries for the next flush, and the settings file stays as it
// was. The disk is a 64 KiB tmpfs where mounting is allowed, else the file
// size limit stands in for it.

#include "Fakes.h"
#include "Records.h"
#include "Reliability.h"
#include "main/MainController.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrano;
using namespace kestrano::reliability;

namespace {

// Makes the file system of `dir` run out of room and gives the room back.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        // KESTRANO_NO_MOUNT=1 tries the stand-in where mounting would work.
        mounted_ = std::getenv("KESTRANO_NO_MOUNT") == nullptr &&
                   ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Writes past the limit then fail with EFBIG instead of a signal.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SmallDisk() {
        Free();
        std::signal(SIGXFSZ, oldHandler_);
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const char* Kind() const { return mounted_ ? "tmpfs of 64 KiB" : "RLIMIT_FSIZE"; }

    void Fill() {
        if (!mounted_) {
            rlimit none = saved_;
            none.rlim_cur = 0;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
            return;
        }
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'x');
        std::size_t written = 0;
        while (true) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        const int err = errno;
        ::close(fd);
        ASSERT_EQ(err, ENOSPC);
        ASSERT_LT(written, 65536u);
    }
    void Free() {
        if (!mounted_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            return;
        }
        std::error_code ec;
        fs::remove(dir_ / "filler", ec);
    }

  private:
    fs::path dir_;
    bool mounted_ = false;
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

const std::string kFx = fakes::FxRecord({});

class FullDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = std::make_unique<SmallDisk>(scratch.Path() / "app");
        app = scratch.Path() / "app";
        fs::create_directory(app / "logs");
        WriteBytes((app / "solvik.ini").string(),
                   "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                   "[Logging]\r\nEnabled=1\r\n");
        platform.clockValue.Set({2005, 1, 20, 10, 0, 0, 0});
        main = std::make_unique<main::MainController>(platform, app.string(), nullptr);
        main->Guarded([this] { main->FormCreate(); });
        ASSERT_TRUE(platform.messageSink.errors.empty());
        ASSERT_EQ(platform.serialLines.size(), 1u);
    }
    void TearDown() override {
        main.reset();
        disk.reset();
    }

    // A packet from the FX at address "0" at the given time.
    void At(int h, int m, int s, const std::string& packet = kFx) {
        platform.clockValue.SetTime(h, m, s);
        platform.serialLines[0]->Deliver(packet);
    }

    TempDir scratch;
    std::unique_ptr<SmallDisk> disk;
    fs::path app;
    fakes::FakePlatform platform;
    std::unique_ptr<main::MainController> main;
};

} // namespace

TEST_F(FullDiskTest, FlushAndSaveFailCleanlyAndCatchUpWhenThereIsRoom) {
    std::printf("full disk simulated with: %s\n", disk->Kind());
    const std::string ini = (app / "solvik.ini").string();
    At(10, 0, 14); // a new address: its device comes with the next record
    At(10, 0, 15); // first flush: the log file exists from here on
    monitors::DeviceMonitor* w = main->Device('0');
    ASSERT_NE(w, nullptr);
    const std::string logName = w->theLog.FileName();
    At(10, 5, 45); // first save: the statistics sections exist
    ASSERT_TRUE(platform.messageSink.errors.empty());
    // More than a page of entries, so that the flush needs new room even on
    // a file system that hands out whole pages.
    for (int m = 6; m <= 9; ++m)
        for (int n = 0; n < 20; ++n)
            At(10, m, 15);
    const std::string logBefore = ReadBytes(logName);
    const std::string iniBefore = ReadBytes(ini);
    const std::size_t buffered = w->theLog.BufferedEntries();
    ASSERT_EQ(buffered, 81u); // 10:00 and 20 each of 10:06 to 10:09

    disk->Fill();
    At(10, 10, 15);
    ASSERT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(platform.messageSink.errors[0], "Cannot write file " + logName);
    EXPECT_EQ(w->theLog.BufferedEntries(), buffered + 1); // and the line of 10:10
    EXPECT_EQ(ReadBytes(logName), logBefore);

    // 3 A bought: the save has new bytes to write (one of the bytes on disk writes nothing).
    At(10, 15, 30, fakes::FxRecord({.buyAmps = 3}));
    At(10, 15, 45);
    At(10, 15, 46); // the minute's saves reach the disk with the record after them
    ASSERT_EQ(platform.messageSink.errors.size(), 2u);
    EXPECT_EQ(platform.messageSink.errors[1], "Unable to write to " + ini);
    main->Guarded([this] { main->SaveSettings(); });
    ASSERT_EQ(platform.messageSink.errors.size(), 3u);
    EXPECT_EQ(platform.messageSink.errors[2], "Unable to write to " + ini);
    EXPECT_EQ(ReadBytes(ini), iniBefore);
    EXPECT_TRUE(NamesStartingWith(app, "solvik.ini.tmp").empty());
    // Records go on being shown while the disk is full.
    At(10, 16, 15);
    EXPECT_EQ(w->valueGrid.Cell(1, 1), "120");

    disk->Free();
    At(10, 20, 15);
    EXPECT_EQ(platform.messageSink.errors.size(), 3u);
    EXPECT_EQ(w->theLog.BufferedEntries(), 1u); // the line of 10:20 itself
    const std::string logAfter = ReadBytes(logName);
    ASSERT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0);
    for (const char* t : {"10:00,", "10:06,", "10:07,", "10:08,", "10:09,", "10:16,"})
        EXPECT_NE(logAfter.find(t + kFx), std::string::npos) << t;
    // The record whose flush failed went on: its own line is there too.
    EXPECT_NE(logAfter.find("10:10," + kFx), std::string::npos);
    At(10, 25, 30, fakes::FxRecord({.buyAmps = 5})); // 5 A bought
    At(10, 25, 45);
    At(10, 25, 46);
    EXPECT_EQ(platform.messageSink.errors.size(), 3u);
    const settings::IniFile saved(ini);
    EXPECT_EQ(saved.ReadString("MX0-today", "lineImax", ""), "5");
    EXPECT_EQ(saved.ReadString("MX0-today", "day", ""), "20");
}
