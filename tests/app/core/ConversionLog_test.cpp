// Tests of the conversion log: the line of every kind of job outcome, lines told once per source version, folder problems, the poll's notice.
#include "tests/app/core/LogFixture.h"
#include "tiff/TiffPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace logtest;

// Every kind of outcome a job can have, as the job itself reports it, gives its line.
TEST_F(LogTest, EveryResultAndReasonHasItsLine)
{
    using platform::CopyResult;
    const OutcomeLineCase cases[] = {
        {"whole document", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(3)); }, std::nullopt,
         R"(converted doc\.FAX: 3 pages into doc\.tif in \d+ ms)", LogLevel::Info},
        {"split pages",
         [](LogTest& t) {
             t.m_settings.SplitPages = true;
             t.put("doc.FAX", bilevelTiff(3));
         },
         std::nullopt, R"(converted doc\.FAX: 3 pages into doc\.000\.tif to doc\.002\.tif in \d+ ms)", LogLevel::Info},
        {"split, one page",
         [](LogTest& t) {
             t.m_settings.SplitPages = true;
             t.put("doc.FAX", bilevelTiff(1));
         },
         std::nullopt, R"(converted doc\.FAX: 1 page into doc\.000\.tif in \d+ ms)", LogLevel::Info},
        {"LZW pages", [](LogTest& t) { t.put("doc.FAX", lzwTiff()); }, std::nullopt,
         R"(failed doc\.FAX: compression 5 \(LZW\) is not read by this program \(LZW compression not supported\); it stays in the collection folder)",
         LogLevel::Error},
        {"no TIFF",
         [](LogTest& t) {
             t.put("doc.FAX", {'n', 'o', 'p', 'e'});
         },
         std::nullopt,
         R"(failed doc\.FAX: not a TIFF file \(ETiffError TIFFOpen: Cannot read TIFF header\); it stays in the collection folder)",
         LogLevel::Error},
        {"output name taken",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_dir.writeFile("out/doc.tif", "someone else's");
         },
         std::nullopt,
         R"(failed doc\.FAX: the output name doc\.tif is taken by a file that this program cannot read; it stays in the collection folder)",
         LogLevel::Error},
        {"output name taken by another document",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             testsupport::WriteFileBytes(t.m_out + "/doc.tif", bilevelTiff(2));
         },
         std::nullopt,
         R"(failed doc\.FAX: the output name doc\.tif is taken by a file that holds other pages; it stays in the collection folder)",
         LogLevel::Error},
        {"held by another process", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::SourceLocked,
         R"(not taken yet doc\.FAX: the source is held by another process)", LogLevel::Info},
        {"not readable by this user", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); },
         CopyResult::SourceUnreadable, R"(not taken yet doc\.FAX: the source may not be read by this user)",
         LogLevel::Info},
        {"still changing", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::SourceChanging,
         R"(not taken yet doc\.FAX: the source is still changing)", LogLevel::Info},
        {"work file in the way", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::TargetExists,
         R"(not taken yet doc\.FAX: a work file is in the way)", LogLevel::Info},
        {"destination folder missing",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_settings.TiffOutputDir = t.m_dir.filePath("nowhere");
         },
         std::nullopt, R"(not taken yet doc\.FAX: the destination folder is missing or not writable)", LogLevel::Info},
        {"destination folder in use by another job",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_files.folderBusy = true;
         },
         std::nullopt, R"(not taken yet doc\.FAX: the destination folder is in use by another job)", LogLevel::Info},
    };
    for (const auto& c : cases)
        expectOutcomeLine(c);
}

TEST_F(LogTest, AYoungSourceWaitsWithTheSettleTimeNamed)
{
    ConversionJob settled(m_settings, m_files, {}, 2000);
    put("doc.FAX", bilevelTiff(1));
    EXPECT_EQ(settled.ConvertFile("doc.FAX"), -2);
    EXPECT_EQ(DescribeOutcome(settled.LastOutcome()),
              "not taken yet doc.FAX: the source was modified less than 2 s ago");
}

TEST_F(LogTest, AFailingSourceIsToldOncePerVersionAndAgainWhenItChangesOrSucceeds)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    ASSERT_EQ(poll().size(), 1u);
    EXPECT_EQ(m_lines[0].level, LogLevel::Error);
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(poll().empty());

    // A new version (other size) fails again: told again.
    put("bad.FAX", {'s', 't', 'i', 'l', 'l', ' ', 'n', 'o'});
    auto lines = poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("failed bad.FAX: ", 0), 0u) << lines[0];
    EXPECT_TRUE(poll().empty());

    // Its success is told, and a later failure of the same name is new again.
    put("bad.FAX", bilevelTiff(1));
    lines = poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("converted bad.FAX: 1 page into bad.tif in ", 0), 0u) << lines[0];
    std::filesystem::remove(m_out + "/bad.tif");
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(poll().size(), 1u);
}

// A source converted but not deleted is told once per version with the
// system's reason, beside its conversion; a new version is told again.
TEST_F(LogTest, ASourceThatCannotBeDeletedIsToldOncePerVersion)
{
    m_files.setAsideError = std::make_error_code(std::errc::permission_denied);
    const std::string warning =
        "not deleted doc.FAX: " + std::string(std::strerror(EACCES)) +
        "; it was converted and stays in the collection folder";
    const std::regex converted("converted doc\\.FAX: 1 page into doc\\.tif in \\d+ ms");
    put("doc.FAX", bilevelTiff(1));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto lines = poll();
        ASSERT_EQ(lines.size(), round == 0 ? 2u : 1u);
        EXPECT_TRUE(std::regex_match(lines[0], converted)) << lines[0];
        if (round == 0) {
            EXPECT_EQ(lines[1], warning);
            EXPECT_EQ(m_lines[1].level, LogLevel::Warning);
        }
    }
    // Another version (its output name cleared for its other pages) is told again.
    put("doc.FAX", bilevelTiff(2));
    std::filesystem::remove(m_out + "/doc.tif");
    auto lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], warning);
    // Deleted at last: nothing more to tell.
    m_files.setAsideError.reset();
    lines = poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_in + "/doc.FAX"));
}

// A source set aside to be deleted by a job that died before the deletion gets
// its name back at the next poll, or a free one beside it, and is converted
// again; a file that a living job holds is left alone. None is passed over
// with a line of its own.
TEST_F(LogTest, ASourceSetAsideByAJobThatDiedIsGivenBackAndConverted)
{
    const std::string dead = platform::SetAsideName("dead.FAX");
    const std::string taken = platform::SetAsideName("taken.FAX");
    const std::string living = platform::SetAsideName("living.FAX");
    for (const std::string& name : {dead, taken, living, std::string("taken.FAX")})
        put(name, bilevelTiff(1));
    platform::FileHold hold;
    ASSERT_TRUE(hold.TryHold(m_in + "/" + living));

    // The outcomes' lines without their times.
    const auto withoutTimes = [](const std::vector<std::string>& lines) {
        std::set<std::string> texts;
        for (const std::string& line : lines)
            texts.insert(std::regex_replace(line, std::regex(" in \\d+ ms$"), ""));
        return texts;
    };
    const std::string givenBack = ": a job ended before it deleted that source; it is converted again";
    EXPECT_EQ(withoutTimes(poll()), (std::set<std::string>{
                                        "converted dead.FAX: 1 page into dead.tif",
                                        "converted taken (2).FAX: 1 page into taken (2).tif",
                                        "converted taken.FAX: 1 page into taken.tif",
                                        "gave " + dead + " back its name dead.FAX" + givenBack,
                                        "gave " + taken + " back its name taken (2).FAX" + givenBack,
                                    }));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_in))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{living});

    // Its job gone, the last one comes back too.
    hold.Release();
    EXPECT_EQ(withoutTimes(poll()), (std::set<std::string>{
                                        "converted living.FAX: 1 page into living.tif",
                                        "gave " + living + " back its name living.FAX" + givenBack,
                                    }));
    EXPECT_FALSE(std::filesystem::exists(m_in + "/living.FAX"));
    EXPECT_TRUE(std::filesystem::exists(m_out + "/living.tif"));
}

// Set aside under a name too long for the private name's usual form, a source is
// kept as "<prefix><tag>" with its name in a file beside it and comes back under
// its own name; a source whose name cannot come back, its name and every free one
// beside it taken, is told once as a warning with a notice, not silently kept;
// a hidden file that only begins like a private name is never renamed.
TEST_F(LogTest, SetAsideSourcesComeBackOrAreTold)
{
    const std::string longName = std::string(236, 'n') + ".FAX";
    const std::string kept = platform::SetAsideName(longName);
    ASSERT_TRUE(platform::IsSetAsideWithoutName(kept));
    put(kept, bilevelTiff(1));
    m_dir.writeFile("in/" + platform::NameFileOfSetAside(kept), longName);

    const std::string stuck = platform::SetAsideName("full.FAX");
    put(stuck, bilevelTiff(1));
    put("full.FAX", bilevelTiff(1));
    for (int copy = 2; copy <= 100; ++copy)
        put("full (" + std::to_string(copy) + ").FAX", bilevelTiff(1));
    m_settings.TiffInputSuffix = "none";  // only the names given back matter here
    const std::string lookalike = ".vardale-deleting.not-a-tag.x.FAX";
    put(lookalike, bilevelTiff(1));

    const auto lines = poll();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "gave " + kept + " back its name " + longName +
                             ": a job ended before it deleted that source; it is converted again"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "the source full.FAX waits hidden in the collection folder as " + stuck +
                             ": a job ended before it deleted it, and it cannot get its name back: neither its name "
                             "nor a free one beside it could be given to it; rename it to have it converted"),
              1);
    EXPECT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(m_in + "/" + longName));
    EXPECT_FALSE(std::filesystem::exists(m_in + "/" + platform::NameFileOfSetAside(kept)));
    EXPECT_TRUE(std::filesystem::exists(m_in + "/" + stuck));
    EXPECT_TRUE(std::filesystem::exists(m_in + "/" + lookalike));
    // Told once for the same version.
    EXPECT_TRUE(poll().empty());
}

TEST_F(LogTest, ASourceThatWentAwayAndCameBackIsToldAgain)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(poll().size(), 1u);
    std::filesystem::rename(m_in + "/bad.FAX", m_dir.filePath("bad.FAX"));
    EXPECT_TRUE(poll().empty());
    std::filesystem::rename(m_dir.filePath("bad.FAX"), m_in + "/bad.FAX");
    EXPECT_EQ(poll().size(), 1u);
}

TEST_F(LogTest, AWaitingSourceIsToldOnceForTheSameReason)
{
    put("doc.FAX", bilevelTiff(1));
    m_files.copyResult = platform::CopyResult::SourceLocked;
    EXPECT_EQ(poll(), std::vector<std::string>{"not taken yet doc.FAX: the source is held by another process"});
    EXPECT_TRUE(poll().empty());
    m_files.copyResult = platform::CopyResult::TargetExists;
    EXPECT_EQ(poll(), std::vector<std::string>{"not taken yet doc.FAX: a work file is in the way"});
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(LogTest, FolderProblemsAreToldWhenTheyBeginAndWhenTheyEnd)
{
    put("doc.FAX", bilevelTiff(1));
    std::filesystem::remove(m_out);
    const std::string begins = "the destination folder " + m_out + " is missing; sources wait in the collection folder";
    EXPECT_EQ(poll(), (std::vector<std::string>{
                          begins, "not taken yet doc.FAX: the destination folder is missing or not writable"}));
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].text,
              "The destination folder " + m_out + " is missing; sources wait in the collection folder.");
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(m_notices.size(), 1u);

    std::filesystem::create_directory(m_out);
    auto lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the destination folder " + m_out + " is usable again");
    EXPECT_EQ(lines[1].rfind("converted doc.FAX", 0), 0u);

    std::filesystem::remove(m_in);
    EXPECT_EQ(poll(), std::vector<std::string>{"the collection folder " + m_in +
                                               " is missing; nothing is converted until it can be read"});
    EXPECT_TRUE(poll().empty());
    // Another folder, missing too, is a problem of its own.
    m_settings.TiffInputDir = m_dir.filePath("elsewhere");
    EXPECT_EQ(poll().size(), 1u);
    std::filesystem::create_directory(m_settings.TiffInputDir);
    EXPECT_EQ(poll(),
              std::vector<std::string>{"the collection folder " + m_settings.TiffInputDir + " is usable again"});
}

// Outputs that would be taken as sources hold up every source for as long as
// they last: told once as a warning with a notice when they begin, and once
// when they end, not once per source.
TEST_F(LogTest, LastingProblemsAreToldWhenTheyBeginAndWhenTheyEnd)
{
    put("doc.FAX", bilevelTiff(1));
    put("two.FAX", bilevelTiff(2));
    auto lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("converted ", 0), 0u);

    m_settings.TiffOutputDir = m_in;
    m_settings.TiffInputSuffix = "TIF";
    put("letter.tif", bilevelTiff(3));
    const std::string taken = "the destination folder " + m_in +
                              " is the collection folder, and its outputs (*.tif) would be taken as sources (*.TIF); "
                              "nothing is converted until the settings give another destination folder or suffix";
    EXPECT_EQ(poll(), std::vector<std::string>{taken});
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    EXPECT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(std::filesystem::exists(m_in + "/letter.tif"));
    m_settings.TiffOutputDir = m_out;
    lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "outputs are no longer taken as sources; conversion goes on");
    EXPECT_EQ(lines[1].rfind("converted letter.tif", 0), 0u);
}

// A page whose damaged codes libtiff mends is converted as libtiff mends it and
// told as a warning with its row count, whatever the output: the stored strip
// of a damaged Group 4 page is not passed on into a PDF as it is.
TEST_F(LogTest, RowsLibtiffFilledInAreToldPerPageForTiffAndPdfAlike)
{
    const struct {
        const char* name;
        uint16_t compression;
        const char* outputType;
        const char* suffix;
    } cases[] = {
        {"g4.FAX", 4, "Group4", "tif"},
        {"g4.FAX", 4, "PDF", "pdf"},
        {"g3.FAX", 3, "Group4", "tif"},
        {"g3.FAX", 3, "PDF", "pdf"},
    };
    std::map<std::string, std::string> told;  // the warning, by source
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " into " + c.outputType);
        m_settings.TiffOutputType = c.outputType;
        m_settings.OutputSuffix = c.suffix;
        DeriveSettings(m_settings);
        put(c.name, damagedFax(c.compression));
        const auto lines = poll();
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind(std::string("converted ") + c.name + ": 3 pages", 0), 0u) << lines[0];
        const std::regex repaired(std::string("repaired ") + c.name +
                                  R"(: page 2 had [1-9]\d* damaged rows that libtiff filled in)");
        EXPECT_TRUE(std::regex_match(lines[1], repaired)) << lines[1];
        EXPECT_EQ(m_lines[1].level, LogLevel::Warning);
        // The same rows are mended whatever the output.
        if (const auto it = told.find(c.name); it != told.end()) {
            EXPECT_EQ(lines[1], it->second);
        }
        told[c.name] = lines[1];
    }
}

namespace {

// Writes value as the one SHORT or LONG value of tag in the first directory of
// a little-endian classic TIFF.
void patchTag(std::vector<uint8_t>& file, uint16_t tag, uint32_t value)
{
    const uint32_t dir = uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
    const uint16_t n = uint16_t(file[dir] | file[dir + 1] << 8);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = dir + 2 + 12 * i;
        if (uint16_t(file[e] | file[e + 1] << 8) != tag)
            continue;
        const int bytes = file[e + 2] == 3 ? 2 : 4;
        for (int k = 0; k < bytes; ++k)
            file[e + 8 + k] = uint8_t(value >> (8 * k));
        return;
    }
    throw std::runtime_error("patchTag: no such tag");
}

// The failure of reading every page of a file as the job would report it.
JobOutcome readingFailure(const std::vector<uint8_t>& file)
{
    JobOutcome o;
    o.result = -1;
    try {
        TMemoryStream stream;
        stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
        TTiffPageReader reader(stream);
        TTiffGraphic graphic;
        for (int32_t page = 1; page <= reader.PageCount(); ++page)
            reader.LoadPage(graphic, page);
        o.reason = "no exception";
    } catch (const std::exception& e) {
        o.reason = e.what();
        if (const FailureInfo* failure = FailureOf(e))
            o.failure = *failure;
    }
    return o;
}

}  // namespace

// Every known cause of a failure that a file gives the reader is told as a
// person reads it, with the exact text after it in brackets (libtiff's own
// message included where it said one); the tray's notice gives the cause alone.
TEST(FailureWords, EveryKnownCauseOfARealFileInPlainWords)
{
    using testsupport::BuildTiff;
    using testsupport::MakePage;
    using testsupport::PageSpec;
    const auto stripes = [](uint32_t x, uint32_t y, uint32_t) { return (x / 3 + y) % 2; };
    const PageSpec plain = MakePage(64, 8, 1, 1, 0, 1, stripes);
    auto with = [&](std::function<void(PageSpec&)> change) {
        PageSpec p = plain;
        change(p);
        return p;
    };
    auto patched = [](std::vector<uint8_t> file, uint16_t tag, uint32_t value) {
        patchTag(file, tag, value);
        return file;
    };
    // A Group 4 page whose strip starts so late that half of it lies beyond the end.
    auto cutShort = [&] {
        auto file = BuildTiff({MakePage(1728, 64, 1, 1, 0, 4, stripes)});
        uint32_t offset = 0, count = 0;
        testsupport::ReadTagU32(file, 0, 273, offset);
        testsupport::ReadTagU32(file, 0, 279, count);
        return patched(file, 273, static_cast<uint32_t>(file.size()) - count / 2);
    };
    // Two pages, the second in LZW and saying it is the last, with a stray link
    // after it to where no directory can be read.
    auto strayLinkAfterLzw = [&] {
        PageSpec first = plain, second = with([](PageSpec& p) { p.compression = 5; });
        first.pageNumber = {0, 2};
        second.pageNumber = {1, 2};
        auto file = BuildTiff({first, second});
        auto u32 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24); };
        size_t link = 4;
        while (u32(link) != 0)
            link = u32(link) + 2 + 12 * size_t(file[u32(link)] | file[u32(link) + 1] << 8);
        for (size_t i = 0; i < 4; ++i)
            file[link + i] = static_cast<uint8_t>(0xFFFF >> (8 * i));
        return file;
    };
    // A Group 3 fax whose second strip is zeroed from its middle on.
    auto broken = [&] {
        PageSpec fax = MakePage(1728, 120, 1, 1, 0, 3, stripes);
        fax.group3Options = 1;
        fax.rowsPerStrip = 40;
        auto file = BuildTiff({fax});
        testsupport::ZeroInsideStrip(file, 0, 1, 300);
        return file;
    };
    // The files are made before the table: GCC 12 mishandles the temporaries of a
    // braced page list inside an array's aggregate initialiser (it destroys a
    // vector it never built), so the table holds finished files only.
    const std::vector<uint8_t> lzw = BuildTiff({with([](PageSpec& p) { p.compression = 5; })});
    const std::vector<uint8_t> deflate = BuildTiff({plain, with([](PageSpec& p) { p.compression = 8; })});
    const std::vector<uint8_t> unknownCompression = patched(BuildTiff({plain}), 259, 33333);
    const std::vector<uint8_t> g3WithoutOptions = BuildTiff({with([](PageSpec& p) {
        p.compression = 3;
        p.group3Options.reset();
    })});
    const std::vector<uint8_t> noBitsPerSample =
        BuildTiff({plain, with([](PageSpec& p) { p.bitsPerSample.reset(); })});
    const std::vector<uint8_t> twoBitGrey = BuildTiff({MakePage(64, 8, 2, 1, 1, 1, stripes)});
    const std::vector<uint8_t> readable = BuildTiff({plain});
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* told;    // a regular expression of the whole log text
        const char* notice;  // the notice's cause
    } cases[] = {
        {"no TIFF", {'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', ' ', 't', 'i', 'f', 'f'},
         R"(not a TIFF file \(ETiffError TIFFOpen: Not a TIFF or MDI file, bad magic number 26740 \(0x6874\)\))",
         "not a TIFF file"},
        {"LZW", lzw,
         R"(compression 5 \(LZW\) is not read by this program \(LZW compression not supported\))",
         "compression 5 (LZW) is not read by this program"},
        {"LZW after a stray link", strayLinkAfterLzw(),
         R"(compression 5 \(LZW\) is not read by this program \(LZW compression not supported\))",
         "compression 5 (LZW) is not read by this program"},
        {"Adobe Deflate", deflate,
         R"(compression 8 \(AdobeDeflate\) is not read by this program \(Unsupported compression tag, 8\))",
         "compression 8 (AdobeDeflate) is not read by this program"},
        {"a compression no one knows", unknownCompression,
         R"(compression 33333 is not read by this program \(Unsupported compression tag, 33333\))",
         "compression 33333 is not read by this program"},
        {"Group 3 without its options", g3WithoutOptions,
         R"(a Group 3 fax without its options tag \(T4Options\) \(ETiffError TIFFGetField: Tag = 292\))",
         "a Group 3 fax without its options tag (T4Options)"},
        {"page 2 without bits per sample", noBitsPerSample,
         R"(page 2 lacks the tag 258 \(BitsPerSample\) that it needs \(ETiffError TIFFGetField: Tag = 258.*\))",
         "page 2 lacks the tag 258 (BitsPerSample) that it needs"},
        {"2-bit grey", twoBitGrey,
         R"(2-bit samples are not supported \(ETiffError Unsupported bit count: 2\))",
         "2-bit samples are not supported"},
        {"strip beyond the end", cutShort(), R"(the file ends inside page 1 \(ETiffError TIFFRead\w+: .+\))",
         "the file ends inside page 1"},
        {"broken codes", broken(), R"(page 1 cannot be decoded \(ETiffError TIFFReadScanline(: .+)?\))",
         "page 1 cannot be decoded"},
        {"a page that reads", readable, "no exception", "no exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobOutcome o = readingFailure(c.file);
        EXPECT_TRUE(std::regex_match(DescribeFailure(o), std::regex(c.told))) << DescribeFailure(o);
        EXPECT_EQ(DescribeFailureBriefly(o), c.notice);
    }
}

// The causes that come from real files: libtiff's own message is caught for the
// handle, and the page that failed is named.
TEST_F(LogTest, RealFailuresAreToldInPlainWords)
{
    testsupport::PageSpec g3;
    g3.width = 64;
    g3.height = 8;
    g3.compression = 3;
    g3.photometric = 0;
    testsupport::FillPattern(g3, [](uint32_t x, uint32_t y, uint32_t) { return (x / 8 + y) & 1u; });
    auto torn = bilevelTiff(3);
    torn.resize(torn.size() * 2 / 3);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* pattern;
    } cases[] = {
        {"junk.FAX",
         {'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', ' ', 't', 'i', 'f', 'f'},
         R"(failed junk\.FAX: not a TIFF file \(ETiffError TIFFOpen: Not a TIFF or MDI file, bad magic number \d+.*\); it stays in the collection folder)"},
        {"lzw.FAX", lzwTiff(), R"(failed lzw\.FAX: compression 5 \(LZW\) is not read by this program .*)"},
        {"torn.FAX", torn,
         R"(failed torn\.FAX: the file ends (before|inside) page \d; it stays in the collection folder)"},
        {"g3.FAX", testsupport::BuildTiff({g3}),
         R"(failed g3\.FAX: a Group 3 fax without its options tag \(T4Options\) \(ETiffError TIFFGetField: Tag = 292\); .*)"},
    };
    for (const auto& c : cases)
        put(c.name, c.bytes);
    const auto lines = poll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return std::regex_match(l, std::regex(c.pattern)); }),
                  1)
            << ::testing::PrintToString(lines);
    }
}

// A lock file that cannot be used is a lasting problem of the destination folder.
TEST_F(LogTest, ALockFileThatCannotBeUsedIsALastingProblem)
{
    put("doc.FAX", bilevelTiff(1));
    put("two.FAX", bilevelTiff(1));
    std::filesystem::create_directory(m_out + "/.vardale.lock");
    EXPECT_EQ(poll(), std::vector<std::string>{"the destination folder's lock file .vardale.lock cannot be used: "
                                               "Is a directory"});
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    EXPECT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(poll().empty());
    std::filesystem::remove(m_out + "/.vardale.lock");
    const auto lines = poll();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "the destination folder's lock and work files are usable again");
}

// A source that waits for the same reason for ten minutes is told again, once, as a warning.
TEST_F(LogTest, AWaitThatDoesNotEndIsToldOnceAsAWarning)
{
    put("doc.FAX", bilevelTiff(1));
    m_files.folderBusy = true;
    EXPECT_EQ(poll(),
              std::vector<std::string>{"not taken yet doc.FAX: the destination folder is in use by another job"});
    m_nowMs += ConversionLog::kLongWaitMs - 1;
    EXPECT_TRUE(poll().empty());
    m_nowMs += 1;
    EXPECT_EQ(poll(), std::vector<std::string>{"still waiting after 10 minutes: doc.FAX: the destination folder is in "
                                               "use by another job"});
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    m_nowMs += ConversionLog::kLongWaitMs;
    EXPECT_TRUE(poll().empty());
}

// After the first poll and once a day, one line counts the sources that still
// fail and names the first few, whether or not their own lines are still in the log.
TEST_F(LogTest, SourcesStillFailingAreSummedUpDaily)
{
    for (int i = 0; i < 7; ++i)
        put("bad" + std::to_string(i) + ".FAX", {'n', 'o'});
    EXPECT_EQ(poll().size(), 7u);
    EXPECT_EQ(m_summaries, std::vector<std::string>{"7 sources still fail and stay in the collection folder: "
                                                    "bad0.FAX, bad1.FAX, bad2.FAX, bad3.FAX, bad4.FAX and 2 more"});
    m_nowMs += ConversionLog::kSummaryEveryMs - 1;
    poll();
    EXPECT_TRUE(m_summaries.empty());
    for (int i = 1; i < 7; ++i)
        std::filesystem::remove(m_in + "/bad" + std::to_string(i) + ".FAX");
    m_nowMs += 1;
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(m_summaries,
              std::vector<std::string>{"1 source still fails and stays in the collection folder: bad0.FAX"});
}

TEST_F(LogTest, OneNoticePerPollForTheFirstFailureOfEachVersion)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    poll();
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].title, "Vardale");
    // The plain cause alone: libtiff's own words stay in the log.
    EXPECT_EQ(m_notices[0].text, "bad.FAX could not be converted: not a TIFF file. It stays in the collection folder.");
    // The same version again: no notice; the beep is the job's and unchanged.
    poll();
    EXPECT_EQ(m_notices.size(), 1u);

    // Two new failures and the old one in one poll: one notice that counts the new ones.
    put("worse.FAX", {'x'});
    put("worst.FAX", lzwTiff());
    put("good.FAX", bilevelTiff(2));
    poll();
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[1].text, "2 files could not be converted and stay in the collection folder. "
                                 "Details are in the log: /state/vardale/vardale.log");
    poll();
    EXPECT_EQ(m_notices.size(), 2u);
}

TEST_F(LogTest, AFolderProblemAndAFailureShareThePollsOneNotice)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    const std::string missing = m_dir.filePath("gone");
    m_settings.TiffOutputDir = m_out;
    // The failure happens in the real destination; the problem is told of the log's
    // own folder check, so both land in one poll.
    FolderStates folders = CheckFolders(m_settings);
    folders.destinationPath = missing;
    folders.destination = FolderState::Missing;
    m_log.PollBegins(folders);
    m_job.ConvertFile("bad.FAX");
    m_log.JobDone(m_job.LastOutcome());
    m_log.PollEnds();
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].text, "The destination folder " + missing +
                                     " is missing; sources wait in the collection folder. "
                                     "1 file could not be converted and stays in the collection folder. "
                                     "Details are in the log: /state/vardale/vardale.log");
}

// A full disk is told by the system's reason that the failed stream carries,
// never by the words of a message.
TEST(FailureWords, AFullDiskIsToldByTheSystemsReason)
{
    const struct {
        const char* name;
        std::error_code error;
        const char* reason;
        const char* told;
    } cases[] = {
        {"no space left", std::make_error_code(std::errc::no_space_on_device), "Cannot flush \"b.hot\" to disk. x",
         "the destination disk is full"},
        {"the words alone",
         {},
         "Cannot write to \"b.hot\". No space left on device",
         "Cannot write to \"b.hot\". No space left on device"},
        {"another reason", std::make_error_code(std::errc::io_error), "Stream write error", "Stream write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobOutcome o;
        o.result = -1;
        o.fileName = "doc.FAX";
        o.reason = c.reason;
        o.systemError = c.error;
        EXPECT_EQ(DescribeFailureBriefly(o), c.told);
    }
}

}  // namespace
