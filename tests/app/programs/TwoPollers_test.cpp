// Two one-poll drivers at once on the same folders, with sources arriving meanwhile: no document mixed, lost or stuck.
#include "tests/app/core/FuseView.h"
#include "tests/app/programs/DriverProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fax-width pages that carry their document and page number in their pixels:
// the upper half spells the document's number, the lower half the page's, one
// bit per 64-pixel run, black for 1; a little noise per page keeps the codec busy.
constexpr uint32_t kWidth = 1728;
constexpr uint32_t kHeight = 32;
constexpr uint32_t kRun = 64;

struct Document {
    int id = 0;
    int pages = 0;
    std::string name;  // in the collection folder
    std::string base;
    std::vector<uint8_t> bytes;
};

Document makeDocument(int id, int pages)
{
    Document doc;
    doc.id = id;
    doc.pages = pages;
    doc.base = "d" + std::to_string(id);
    doc.name = doc.base + ".FAX";
    std::vector<testsupport::PageSpec> specs;
    for (int p = 0; p < pages; ++p) {
        testsupport::PageSpec page;
        page.width = kWidth;
        page.height = kHeight;
        page.photometric = 0;  // min-is-white: 1 is black
        page.compression = 3;
        page.group3Options = 0;
        const uint32_t docBits = static_cast<uint32_t>(id);
        const uint32_t pageBits = static_cast<uint32_t>(p);
        testsupport::FillPattern(page, [=](uint32_t x, uint32_t y, uint32_t) {
            if (y % 8 == 7)  // a row of noise in every eight, never read back
                return ((x * 2654435761u) ^ (docBits * 40503u + pageBits)) >> 31;
            const uint32_t value = y < kHeight / 2 ? docBits : pageBits;
            return (value >> (x / kRun)) & 1u;
        });
        specs.push_back(page);
    }
    doc.bytes = testsupport::BuildTiff(specs);
    return doc;
}

// The document and page number that page index of a TIFF shows; {-1, -1} when
// it cannot be decoded or has another size.
std::pair<int, int> identify(const std::vector<uint8_t>& tiff, uint32_t index)
{
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!testsupport::DecodeRgba(tiff, index, width, height, pixels) || width != kWidth || height != kHeight)
        return {-1, -1};
    auto number = [&](uint32_t row) {
        uint32_t value = 0;
        for (uint32_t bit = 0; bit < kWidth / kRun; ++bit)
            if ((pixels[row * kWidth + bit * kRun + kRun / 2] & 0xFFFFFFu) == 0)
                value |= 1u << bit;
        return static_cast<int>(value);
    };
    return {number(1), number(kHeight / 2 + 1)};
}

std::string pageName(const std::string& base, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%03d", index);
    return base + "." + number + ".tif";
}

// Writes a source beside the collection folder, dated back beyond the settle
// time, and renames it in: it arrives complete, as from a fax server.
void arrive(const Document& doc, const std::string& staging, const std::string& in)
{
    const std::string path = staging + "/" + doc.name;
    testsupport::WriteFileBytes(path, doc.bytes);
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    fs::rename(path, in + "/" + doc.name);
}

struct Tally {
    int converted = 0;  // source gone, every output complete
    int waiting = 0;    // source there, no output
    int mixed = 0;      // an output holding anything but its own pages in order
    int partial = 0;    // some outputs of a document without the others, or outputs and source
};

// Looks at every document that has arrived. With settled set, every one must be
// converted and nothing but outputs and the lock file may lie in the destination.
Tally inspect(const std::vector<Document>& arrived, const std::string& in, const std::string& out, bool split,
              bool settled)
{
    Tally tally;
    std::set<std::string> expected = {".vardale.lock"};
    for (const auto& doc : arrived) {
        SCOPED_TRACE(doc.name);
        const bool sourceThere = fs::exists(in + "/" + doc.name);
        int present = 0;
        bool ownPages = true;
        if (!split) {
            const std::string name = doc.base + ".tif";
            expected.insert(name);
            if (fs::exists(out + "/" + name)) {
                ++present;
                const auto bytes = testsupport::ReadFileBytes(out + "/" + name);
                if (testsupport::CountPages(bytes) != static_cast<uint32_t>(doc.pages))
                    ownPages = false;
                for (int p = 0; ownPages && p < doc.pages; ++p) {
                    const auto shown = identify(bytes, static_cast<uint32_t>(p));
                    if (shown != std::make_pair(doc.id, p)) {
                        ADD_FAILURE() << name << " page " << p + 1 << " shows page " << shown.second + 1 << " of d"
                                      << shown.first;
                        ownPages = false;
                    }
                }
            }
        } else {
            for (int p = 0; p < doc.pages; ++p) {
                const std::string name = pageName(doc.base, p);
                expected.insert(name);
                if (!fs::exists(out + "/" + name))
                    continue;
                ++present;
                const auto bytes = testsupport::ReadFileBytes(out + "/" + name);
                const auto shown = identify(bytes, 0);
                if (testsupport::CountPages(bytes) != 1 || shown != std::make_pair(doc.id, p)) {
                    ADD_FAILURE() << name << " shows page " << shown.second + 1 << " of d" << shown.first;
                    ownPages = false;
                }
            }
        }
        const int all = split ? doc.pages : 1;
        tally.mixed += ownPages ? 0 : 1;
        if (!sourceThere && present == all) {
            ++tally.converted;
        } else if (sourceThere && present == 0) {
            ++tally.waiting;
        } else {
            ++tally.partial;
            ADD_FAILURE() << (sourceThere ? "source there" : "source gone") << " beside " << present << " of " << all
                          << " outputs";
        }
    }
    // A job at work has its two work files there; none is left once all have ended.
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(expected.count(name) || (!settled && name.rfind(".vardale-work.", 0) == 0)) << "unexpected " << name;
    }
    if (settled) {
        EXPECT_EQ(tally.converted, static_cast<int>(arrived.size())) << "documents left behind";
        EXPECT_TRUE(fs::is_empty(in)) << "sources left behind";
    }
    return tally;
}

// How many lines of a driver's output end in the given result.
int countResults(const std::string& output, const std::string& result)
{
    int count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > result.size() &&
            line.compare(line.size() - result.size() - 1, std::string::npos, " " + result) == 0)
            ++count;
    return count;
}

// Where each of the two pollers reaches the folders: the same paths, or views of their own.
struct Views {
    std::string in[2], out[2];
};

struct RoundsPlan {
    int minRounds = 6;
    int maxRounds = 24;
    std::chrono::seconds budget{30};
    int atStart = 8;
    int arriving = 8;
    int minPages = 1, maxPages = 4;
    int pollsPerDriver = 3;  // a tray program's timer and a scheduled driver poll again and again
};

// Rounds of documents arriving while two drivers poll, whole and split in turn;
// every output page is compared with its source after each round.
void runRounds(const testsupport::TempDir& dir, const std::string& in, const std::string& out, const Views& views,
               const RoundsPlan& plan)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pageCount(plan.minPages, plan.maxPages);
    std::uniform_int_distribution<int> pauseUs(0, 80000);  // some arrive after both pollers ended

    const std::string staging = dir.filePath("staging");
    fs::create_directories(staging);
    int rounds = 0, documents = 0, jobs = 0, inUse = 0, takenByA = 0, takenByB = 0, leftForTheCleanPoll = 0;
    const auto start = Clock::now();
    while (rounds < plan.maxRounds && (rounds < plan.minRounds || Clock::now() - start < plan.budget)) {
        const bool split = rounds % 2 == 1;
        SCOPED_TRACE(std::string("round ") + std::to_string(rounds) + (split ? ", split" : ", whole"));
        for (const auto& entry : fs::directory_iterator(in))
            fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(out))
            fs::remove_all(entry.path());
        std::vector<Document> arrived;
        for (int d = 0; d < plan.atStart + plan.arriving; ++d)
            arrived.push_back(makeDocument(rounds * 100 + d, pageCount(random)));
        for (int d = 0; d < plan.atStart; ++d)
            arrive(arrived[static_cast<size_t>(d)], staging, in);

        std::string outputs[2];
        bool allExitedWell = true;
        auto poller = [&](int which) {
            std::vector<std::string> args = {views.in[which], views.out[which]};
            if (split)
                args.insert(args.end(), {"--split", "Yes"});
            const std::string scratch = dir.filePath("scratch" + std::to_string(which));
            fs::create_directories(scratch);
            for (int poll = 0; poll < plan.pollsPerDriver; ++poll) {
                const auto run = apptest::RunDriver(args, scratch);
                outputs[which] += run.out;
                allExitedWell = allExitedWell && run.exitCode == 0;
            }
        };
        std::thread a(poller, 0);
        std::thread b(poller, 1);
        for (int d = plan.atStart; d < plan.atStart + plan.arriving; ++d) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
            arrive(arrived[static_cast<size_t>(d)], staging, in);
        }
        a.join();
        b.join();
        EXPECT_TRUE(allExitedWell) << outputs[0] << outputs[1];
        EXPECT_EQ(countResults(outputs[0] + outputs[1], "-1"), 0) << outputs[0] << outputs[1];
        const Tally meanwhile = inspect(arrived, in, out, split, false);
        leftForTheCleanPoll += meanwhile.waiting;

        std::vector<std::string> args = {in, out};
        if (split)
            args.insert(args.end(), {"--split", "Yes"});
        const auto clean = apptest::RunDriver(args, dir.path());
        EXPECT_EQ(clean.exitCode, 0) << clean.out;
        const Tally settled = inspect(arrived, in, out, split, true);
        EXPECT_EQ(settled.mixed, 0);
        EXPECT_EQ(settled.partial, 0);
        if (::testing::Test::HasFailure())
            return;

        takenByA += countResults(outputs[0], "0");
        takenByB += countResults(outputs[1], "0");
        inUse += countResults(outputs[0] + outputs[1], "-2");
        jobs += countResults(outputs[0] + outputs[1] + clean.out, "0");
        documents += static_cast<int>(arrived.size());
        ++rounds;
    }
    std::printf("two pollers: %d rounds (whole and split in turn), %d documents, %d converted by the two "
                "(%d by one, %d by the other), %d left for the clean poll, %d results -2 (claimed by the other "
                "or gone meanwhile); none mixed, none lost, none stuck\n",
                rounds, documents, takenByA + takenByB, takenByA, takenByB, leftForTheCleanPoll, inUse);
    EXPECT_EQ(jobs, documents) << "a document converted twice or not at all";
    // Both pollers did part of the work, so they did run side by side.
    EXPECT_GT(takenByA, 0);
    EXPECT_GT(takenByB, 0);
}

TEST(TwoPollers, SharedFoldersNeverMixLoseOrStrandADocument)
{
    testsupport::TempDir dir;
    const std::string in = dir.filePath("in"), out = dir.filePath("out");
    fs::create_directory(in);
    fs::create_directory(out);
    runRounds(dir, in, out, Views{{in, in}, {out, out}}, RoundsPlan{});
}

// The second poller sees the folders through a FUSE view of their own (bindfs,
// which passes no lock through), as a second host sees a share: the folder's
// lock is no guard there, only what the file system makes atomic for every view.
TEST(TwoPollers, TwoViewsOfOneFolderPairNeverMixLoseOrStrandADocument)
{
    testsupport::TempDir dir;
    const std::string root = dir.filePath("share"), view = dir.filePath("view");
    fs::create_directories(root + "/in");
    fs::create_directories(root + "/out");
    fs::create_directory(view);
    const jobtest::FuseView fuse(root, view);
    if (!fuse.Mounted())
        GTEST_SKIP() << "no second view of a folder: " << fuse.WhyNot();
    RoundsPlan plan;
    plan.minRounds = 2;
    plan.maxRounds = 6;
    plan.atStart = 20;
    plan.arriving = 20;
    plan.minPages = 3;
    plan.maxPages = 8;
    plan.pollsPerDriver = 4;
    runRounds(dir, root + "/in", root + "/out", Views{{root + "/in", view + "/in"}, {root + "/out", view + "/out"}},
              plan);
}

}  // namespace
