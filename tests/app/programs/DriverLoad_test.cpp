// One poll of vardale-poll-once over 10,000 small sources: all converted, memory flat.
#include "tests/app/programs/DriverProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fills a fresh collection folder with count one-page sources, dated back beyond
// the settle time, and runs one poll over it.
apptest::DriverRun pollOver(int count, const std::string& root, int& converted, double& seconds)
{
    const std::string in = root + "/in" + std::to_string(count), out = root + "/out" + std::to_string(count);
    fs::create_directory(in);
    fs::create_directory(out);
    testsupport::PageSpec page;
    page.width = 64;
    page.height = 8;
    page.photometric = 0;
    testsupport::FillPattern(page, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 3 == 0 ? 1u : 0u; });
    const auto bytes = testsupport::BuildTiff({page});
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    for (int i = 0; i < count; ++i) {
        const std::string path = in + "/doc" + std::to_string(i) + ".FAX";
        testsupport::WriteFileBytes(path, bytes);
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    const auto start = std::chrono::steady_clock::now();
    auto run = apptest::RunDriver({in, out}, root);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    converted = 0;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " 0") == 0)
            ++converted;
    EXPECT_TRUE(fs::is_empty(in));
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(out))
        outputs += entry.path().extension() == ".tif" ? 1 : 0;
    EXPECT_EQ(outputs, count);
    return run;
}

TEST(DriverLoad, TenThousandSourcesInOnePollWithFlatMemory)
{
    testsupport::TempDir dir;
    int convertedSmall = 0, convertedLarge = 0;
    double secondsSmall = 0, secondsLarge = 0;
    const auto small = pollOver(1000, dir.path(), convertedSmall, secondsSmall);
    const auto large = pollOver(10000, dir.path(), convertedLarge, secondsLarge);
    EXPECT_EQ(small.exitCode, 0);
    EXPECT_EQ(large.exitCode, 0);
    EXPECT_EQ(convertedSmall, 1000);
    EXPECT_EQ(convertedLarge, 10000);
    std::printf("load test: 1,000 sources in %.1f s, peak %ld KiB; 10,000 sources in %.1f s, peak %ld KiB\n",
                secondsSmall, small.maxRssKiB, secondsLarge, large.maxRssKiB);
    // Ten times the sources may not cost more memory than a little noise. Under
    // AddressSanitizer freed memory waits in a quarantine, so only the leak check
    // of the sanitizer speaks there.
#if defined(__SANITIZE_ADDRESS__)
    std::printf("memory growth not judged under AddressSanitizer\n");
#else
    EXPECT_LT(large.maxRssKiB - small.maxRssKiB, 1024);
#endif
}

}  // namespace
