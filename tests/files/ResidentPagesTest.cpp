#include "files/ResidentPages.h"

#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrano::files {
namespace {

using testing::TempDir;

constexpr std::size_t kPages = 4;

// Resident kB of the mapping that starts at `start`, -1 when there is none.
long RssKb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool ours = false;
    while (std::getline(smaps, line)) {
        unsigned long a = 0;
        unsigned long b = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &a, &b, perms) == 3)
            ours = a == reinterpret_cast<unsigned long>(start);
        else if (ours && line.rfind("Rss:", 0) == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return -1;
}

// A file of kPages pages, page i filled with 'a' + i, mapped privately.
class ResidentPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::string name = (dir_ / "pages.bin").string();
        std::string bytes;
        for (std::size_t i = 0; i < kPages; ++i)
            bytes.append(page_, static_cast<char>('a' + i));
        std::ofstream(name, std::ios::binary) << bytes;
        fd_ = ::open(name.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (map_ != MAP_FAILED)
            ::munmap(map_, kPages * page_);
        ::close(fd_);
    }
    char* Map(int prot) {
        map_ = ::mmap(nullptr, kPages * page_, prot, MAP_PRIVATE, fd_, 0);
        return map_ == MAP_FAILED ? nullptr : static_cast<char*>(map_);
    }
    // Every byte of the mapping read, so every page is resident.
    long Sum(const char* p) const {
        long s = 0;
        for (std::size_t i = 0; i < kPages * page_; ++i)
            s += static_cast<volatile const char*>(p)[i];
        return s;
    }

    TempDir dir_;
    std::size_t page_ = 4096;
    int fd_ = -1;
    void* map_ = MAP_FAILED;
};

TEST_F(ResidentPagesTest, ACleanReadOnlyMappingIsDroppedAndReadsBackTheFile) {
    const char* p = Map(PROT_READ);
    ASSERT_NE(p, nullptr);
    const long sum = Sum(p);
    ASSERT_GT(RssKb(p), 0);

    EXPECT_GT(DropCleanFilePages(), 0u);
    EXPECT_EQ(RssKb(p), 0);
    for (std::size_t i = 0; i < kPages; ++i)
        EXPECT_EQ(p[i * page_ + page_ - 1], 'a' + static_cast<char>(i)) << "page " << i;
    EXPECT_EQ(Sum(p), sum);
}

TEST_F(ResidentPagesTest, AMappingWrittenBeforeItWasMadeReadOnlyKeepsWhatWasWritten) {
    // As the loader does with the relocations of a library: written, then
    // made read-only. Dropping it would bring back the file's bytes.
    char* p = Map(PROT_READ | PROT_WRITE);
    ASSERT_NE(p, nullptr);
    std::memset(p + page_, 'Z', page_);
    ASSERT_EQ(::mprotect(p, kPages * page_, PROT_READ), 0);
    Sum(p);

    DropCleanFilePages();
    EXPECT_GT(RssKb(p), 0);
    EXPECT_EQ(p[0], 'a');
    EXPECT_EQ(p[page_], 'Z');
    EXPECT_EQ(p[2 * page_ - 1], 'Z');
    EXPECT_EQ(p[2 * page_], 'c');
}

} // namespace
} // namespace kestrano::files
