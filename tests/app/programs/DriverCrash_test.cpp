// Kills vardale-poll-once at random instants: no document is ever lost or shown incomplete, none stays stuck.
#include "tests/app/programs/DriverProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Document {
    std::string name;                  // file name in the collection folder
    std::string base;                  // its base name
    std::vector<uint8_t> bytes;        // the source as written
    std::vector<uint64_t> pageHashes;  // per page, of libtiff's RGBA decode
};

uint64_t hashPixels(const std::vector<uint32_t>& pixels)
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : pixels) {
        h ^= p;
        h *= 1099511628211ull;
    }
    return h;
}

// The hash of page index of a TIFF, or 0 when libtiff cannot decode it.
uint64_t pageHash(const std::vector<uint8_t>& tiff, uint32_t index)
{
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!testsupport::DecodeRgba(tiff, index, width, height, pixels))
        return 0;
    return hashPixels(pixels);
}

// Fax-like pages: 1728 pixels wide, rows of text-like blocks that differ per document and page.
std::vector<Document> makeDocuments(int count, std::mt19937& random)
{
    std::vector<Document> documents;
    std::uniform_int_distribution<int> pageCount(1, 8);
    for (int d = 0; d < count; ++d) {
        Document doc;
        doc.base = "fax" + std::to_string(d);
        doc.name = doc.base + ".FAX";
        std::vector<testsupport::PageSpec> pages;
        const int n = pageCount(random);
        for (int p = 0; p < n; ++p) {
            testsupport::PageSpec page;
            page.width = 1728;
            page.height = 48;
            page.photometric = 0;
            page.compression = 3;  // Group 3, as a fax arrives
            page.group3Options = 0;
            testsupport::FillPattern(page, [d, p](uint32_t x, uint32_t y, uint32_t) {
                return (y % 12 < 9 && (x / 6 + (y / 12) * 7 + static_cast<uint32_t>(d * 13 + p * 29)) % 11 < 3) ? 1u
                                                                                                                : 0u;
            });
            pages.push_back(page);
        }
        doc.bytes = testsupport::BuildTiff(pages);
        for (int p = 0; p < n; ++p)
            doc.pageHashes.push_back(pageHash(doc.bytes, static_cast<uint32_t>(p)));
        documents.push_back(std::move(doc));
    }
    return documents;
}

void putSources(const std::vector<Document>& documents, const std::string& folder)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    for (const auto& doc : documents) {
        const std::string path = folder + "/" + doc.name;
        testsupport::WriteFileBytes(path, doc.bytes);
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

std::string pageName(const std::string& base, size_t index)
{
    char number[24];
    std::snprintf(number, sizeof number, "%03zu", index);
    return base + "." + number + ".tif";
}

bool isCompleteSinglePage(const std::string& path, uint64_t expectedHash)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    return testsupport::CountPages(bytes) == 1 && pageHash(bytes, 0) == expectedHash;
}

bool isCompleteDocument(const std::string& path, const Document& doc)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    if (testsupport::CountPages(bytes) != doc.pageHashes.size())
        return false;
    for (size_t p = 0; p < doc.pageHashes.size(); ++p)
        if (pageHash(bytes, static_cast<uint32_t>(p)) != doc.pageHashes[p])
            return false;
    return true;
}

struct Count {
    int converted = 0;    // every output under its final name, the source gone
    int interrupted = 0;  // the source still there beside part or all of its outputs
};

// Every document is still there, as its unchanged source or complete under its
// final name(s); every file under a final name is complete; nothing else lies in
// the destination folder but the two work files and the folder's lock file.
Count checkNothingLost(const std::vector<Document>& documents, const std::string& in, const std::string& out,
                       bool split)
{
    std::set<std::string> expectedNames = {".vardale.lock"};
    Count count;
    for (const auto& doc : documents) {
        SCOPED_TRACE(doc.name);
        const bool sourceThere = fs::exists(in + "/" + doc.name);
        if (sourceThere) {
            EXPECT_EQ(testsupport::ReadFileBytes(in + "/" + doc.name), doc.bytes) << "source altered";
        }
        bool allOutputs = true;
        bool anyOutput = false;
        if (!split) {
            const std::string name = doc.base + ".tif";
            expectedNames.insert(name);
            if (fs::exists(out + "/" + name)) {
                anyOutput = true;
                EXPECT_TRUE(isCompleteDocument(out + "/" + name, doc)) << name << " visible incomplete";
            } else {
                allOutputs = false;
            }
        } else {
            for (size_t p = 0; p < doc.pageHashes.size(); ++p) {
                const std::string name = pageName(doc.base, p);
                expectedNames.insert(name);
                if (fs::exists(out + "/" + name)) {
                    anyOutput = true;
                    EXPECT_TRUE(isCompleteSinglePage(out + "/" + name, doc.pageHashes[p]))
                        << name << " visible incomplete";
                } else {
                    allOutputs = false;
                }
            }
        }
        EXPECT_TRUE(sourceThere || allOutputs) << "document lost";
        if (!sourceThere && allOutputs)
            ++count.converted;
        if (sourceThere && anyOutput)
            ++count.interrupted;
    }
    // A killed job's work files wait for the next poll of this host, which removes them.
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(expectedNames.count(name) || name.rfind(".vardale-work.", 0) == 0) << "unexpected " << name;
    }
    return count;
}

TEST(DriverCrash, KilledAtRandomInstantsNothingIsLostOrStuck)
{
    constexpr int kTargetKills = 80;
    constexpr auto kBudget = std::chrono::seconds(40);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    testsupport::TempDir dir;
    const std::string in = dir.filePath("in"), out = dir.filePath("out");
    const auto documents = makeDocuments(24, random);

    // The length of one undisturbed poll over all documents bounds the delays.
    fs::create_directory(in);
    fs::create_directory(out);
    putSources(documents, in);
    const auto calibrationStart = Clock::now();
    const auto calibration = apptest::RunDriver({in, out}, dir.path());
    const auto fullPoll = Clock::now() - calibrationStart;
    ASSERT_EQ(calibration.exitCode, 0);
    ASSERT_EQ(checkNothingLost(documents, in, out, false).converted, static_cast<int>(documents.size()));
    const int fullPollUs = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(fullPoll).count());

    int runs = 0, kills = 0, rounds = 0, documentsChecked = 0, converted = 0, interrupted = 0;
    const auto start = Clock::now();
    while (kills < kTargetKills && Clock::now() - start < kBudget) {
        const bool split = rounds % 2 == 1;
        SCOPED_TRACE(std::string("round ") + std::to_string(rounds) + (split ? ", split" : ", whole"));
        fs::remove_all(in);
        fs::remove_all(out);
        fs::create_directory(in);
        fs::create_directory(out);
        putSources(documents, in);
        std::vector<std::string> args = {in, out};
        if (split)
            args.insert(args.end(), {"--split", "Yes"});

        // Kill runs until one ends by itself: that one is a clean poll through
        // every name, which must finish whatever the killed runs left half done.
        int interruptedBefore = 0;
        for (;;) {
            std::uniform_int_distribution<int> delayUs(0, fullPollUs);
            const pid_t pid = apptest::StartDriver(args);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ++runs;
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            kills += killed ? 1 : 0;
            SCOPED_TRACE("run " + std::to_string(runs));
            const Count afterRun = checkNothingLost(documents, in, out, split);
            if (HasFailure())
                return;
            if (!killed) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(afterRun.converted, static_cast<int>(documents.size())) << "documents stuck";
                EXPECT_EQ(afterRun.interrupted, 0);
                converted += afterRun.converted;
                break;
            }
            interruptedBefore = afterRun.interrupted;
        }
        interrupted += interruptedBefore;
        documentsChecked += static_cast<int>(documents.size());
        ++rounds;
    }
    std::printf("crash test: %d rounds, %d runs, %d killed, %d documents checked, %d converted by the clean "
                "poll that ended each round; %d found interrupted before it (source beside part or all of "
                "their outputs), all finished; none lost, none stuck; one undisturbed poll %d ms\n",
                rounds, runs, kills, documentsChecked, converted, interrupted, fullPollUs / 1000);
    EXPECT_GE(kills, 20) << "too few runs were killed while they worked";
}

}  // namespace
