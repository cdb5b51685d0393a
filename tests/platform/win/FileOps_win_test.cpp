// Tests of the Windows file operations: share modes on the guarded copy, non-replacing rename, delete, stamps, search.
#include "platform/FileOps.h"
#include "platform/win/Win32.h"
#include "tests/platform/FileOpsCases.h"
#include "tests/platform/win/WinTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

namespace {

using platform::CopyResult;
using platform::FileStatus;
using testsupport::TempDir;
using wintest::Handle;
using wintest::openWith;
using wintest::setAge;
using wintest::widen;

// Copy results are compared as text through this, with EXPECT_STREQ, so a failed check prints the
// two names instead of raw enum values.
const auto resultName = fileopscases::CopyResultName;

TEST(JoinPath, UsesTheBackslash)
{
    EXPECT_EQ(platform::JoinPath("c:\\tifs\\in", "fax1.FAX"), "c:\\tifs\\in\\fax1.FAX");
}

using Scene = fileopscases::CopyScene;

TEST(CopyFileNoReplace, ResultsAndWhatTheyLeave)
{
    for (const auto& c : fileopscases::CopyCases())
        fileopscases::CheckCopy(c);
}

TEST(CopyFileNoReplace, CopiesLargeFilesWhole)
{
    // The scene brings its own folder with the paths of the source "src.FAX" and the target
    // "a.hot"; nothing is shared between tests.
    Scene s;
    // 3158073 bytes, no multiple of a power-of-two buffer, so a copy made in blocks also has to
    // handle a short last one.
    std::string content(3 * 1024 * 1024 + 12345, '\0');
    // Each byte is bits 13 to 20 of the product: byte 0 is 0, byte 1 is 187. Bytes 64 KiB apart
    // always differ, so a block of that size that is lost, repeated or swapped shows up in the
    // comparison, which a constant fill would hide.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    s.dir.writeFile("src.FAX", content);
    setAge(s.source, -60);
    EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target, 2000), CopyResult::Copied);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of three megabytes on
    // a failure.
    EXPECT_TRUE(s.dir.readFile("a.hot") == content);
}

// A holder that does not share reading, or that writes at all, keeps the source
// busy; a reader that shares reading does not. Once it lets go the copy works.
TEST(CopyFileNoReplace, ShareModesOfAnotherHolder)
{
    // Windows checks sharing both ways. A holder with share 0 refuses the copy's read. The writer
    // that shares everything refuses nothing, so there the copy itself must decline to share the
    // file with a writer. Only a reader that shares reading passes both checks.
    const struct {
        const char* name;
        DWORD access;
        DWORD share;
        CopyResult expected;
    } cases[] = {
        {"reader, no sharing", GENERIC_READ, 0, CopyResult::SourceLocked},
        {"writer, no sharing", GENERIC_WRITE, 0, CopyResult::SourceLocked},
        {"writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, CopyResult::SourceLocked},
        {"writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         CopyResult::SourceLocked},
        {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, CopyResult::Copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case: a target left by an earlier copy would otherwise stand in
        // the way of the next one.
        Scene s;
        s.dir.writeFile("src.FAX", "held bytes");
        setAge(s.source, -60);
        {
            // The handle lives only in this inner block, so the source is free again by the time
            // the copy is tried a second time below.
            Handle holder = openWith(s.source, c.access, c.share);
            ASSERT_TRUE(holder.valid());
            EXPECT_STREQ(resultName(platform::CopyFileNoReplace(s.source, s.target, 2000)), resultName(c.expected));
            // The target exists exactly when the copy succeeded; a refused copy leaves no empty or
            // partial file behind.
            EXPECT_EQ(s.dir.exists("a.hot"), c.expected == CopyResult::Copied);
        }
        // Only a refused case is tried again. After a success "a.hot" is already there, and a
        // second copy would meet it as an existing target.
        if (c.expected != CopyResult::Copied) {
            EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target, 2000), CopyResult::Copied);
            EXPECT_EQ(s.dir.readFile("a.hot"), "held bytes");
        }
    }
}

// A byte-range lock of another holder makes the read fail: busy, and nothing is left at the target.
TEST(CopyFileNoReplace, ByteRangeLockOfAnotherHolder)
{
    if (wintest::underWine())
        GTEST_SKIP() << "Wine lets a read through another handle's byte-range lock";
    Scene s;
    s.dir.writeFile("src.FAX", "locked bytes");
    setAge(s.source, -60);
    // The same access and sharing as the "reader sharing reading" case above, which copies. The
    // source can therefore be opened, and only the lock taken next can make the copy fail.
    Handle holder = openWith(s.source, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.valid());
    // The zeroed structure puts the start of the lock at offset 0. Its 100 bytes cover all 12 of
    // the file; Windows allows a lock to reach past the end. Being exclusive, it bars reads
    // through other handles, and with the fail-immediately flag the test cannot hang waiting for
    // it.
    OVERLAPPED from{};
    ASSERT_TRUE(::LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &from));
    EXPECT_STREQ(resultName(platform::CopyFileNoReplace(s.source, s.target, 2000)), "SourceLocked");
    EXPECT_FALSE(s.dir.exists("a.hot"));
}

TEST(CopyFileNoReplace, NamesBeyondAscii)
{
    TempDir dir;
    // UTF-8 sequences of two bytes (the umlauts) and three (the euro sign and the Japanese
    // characters), so a conversion through a single-byte code page would not find the file.
    const std::string name = "Fax \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC.FAX";
    dir.writeFile(name, "unicode");
    setAge(dir.filePath(name), -60);
    EXPECT_EQ(platform::CopyFileNoReplace(dir.filePath(name), dir.filePath("\xC3\xA9.hot"), 2000), CopyResult::Copied);
    EXPECT_EQ(dir.readFile("\xC3\xA9.hot"), "unicode");
}

TEST(RenameNoReplace, NeverReplacesATarget)
{
    for (const auto& c : fileopscases::kRenameCases) {
        // Each case starts in an empty folder, so the files of one cannot become the target of
        // another.
        TempDir dir;
        fileopscases::CheckRename(c, dir);
    }
}

// Windows moves a file onto itself without a word; that target exists all the
// same, and stays, whichever name the call gives it.
TEST(RenameNoReplace, RefusesTheFileItselfAsItsTarget)
{
    TempDir dir;
    dir.writeFile("b.hot", "the only copy");
    // Three spellings of one file: the same name, another case, which Windows treats as equal, and
    // a detour through a subfolder. Comparing the two path strings would catch only the first.
    for (const char* target : {"b.hot", "B.HOT", "sub\\..\\b.hot"}) {
        SCOPED_TRACE(target);
        // The detour needs "sub" to exist. From the second round on it is already there, which
        // counts as success.
        ASSERT_TRUE(::CreateDirectoryW(widen(dir.filePath("sub")).c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
        EXPECT_EQ(platform::RenameNoReplace(dir.filePath("b.hot"), dir.filePath(target)).Status(), FileStatus::Taken);
        EXPECT_EQ(dir.readFile("b.hot"), "the only copy");
    }
}

// A path whose full form reaches MAX_PATH goes to the system in its long form,
// normalised as the system would have read it; a shorter one exactly as given.
TEST(WidePath, LongPathsTakeTheLongFormNormalised)
{
    const std::string name(60, 'n');
    // 3 for the drive, 4 times 60 for the names, 3 separators and the last "n" make 247, which
    // stays as given. One more backslash makes 248 and brings the long form.
    const std::string deep = "C:\\" + name + "\\" + name + "\\" + name + "\\" + name + "n";  // 247 characters
    const std::wstring wideName(60, L'n');
    const std::wstring wideDeep = L"C:\\" + wideName + L"\\" + wideName + L"\\" + wideName + L"\\" + wideName + L"n";
    // Behind the long prefix Windows no longer resolves a path, so slashes, "." and ".." parts and
    // a trailing dot must be dealt with before it is added. A network path swaps its two leading
    // backslashes for the UNC prefix. A path that already has the prefix is literal and stays
    // untouched, even with a slash and a dot in it.
    const struct {
        const char* name;
        std::string path;
        std::wstring expected;
    } cases[] = {
        {"short, as given", "C:/in/./x/../doc.FAX", L"C:/in/./x/../doc.FAX"},
        {"one short of the limit", deep, widen(deep)},
        {"at the limit", deep + "\\", L"\\\\?\\" + wideDeep + L"\\"},
        {"slashes, dots and a trailing dot", deep + "/./x/../doc.FAX.", L"\\\\?\\" + wideDeep + L"\\doc.FAX"},
        {"a network path", "\\\\server\\share\\" + deep.substr(3), L"\\\\?\\UNC\\server\\share\\" + wideDeep.substr(3)},
        {"already in the long form", "\\\\?\\C:\\in/.", L"\\\\?\\C:\\in/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::win::WidePath(c.path), c.expected);
    }
}

TEST(DeleteFile, RemovesFilesButNoFolders)
{
    for (const auto& c : fileopscases::kDeleteCases)
        fileopscases::CheckDelete(c);
}

TEST(FileStampOf, TellsOneVersionOfAFileFromAnother)
{
    TempDir dir;
    dir.writeFile("file", "first");
    // Moves the file's time into the past, so that the rewrite below gets a different one even on
    // a coarse clock.
    setAge(dir.filePath("file"), -60);
    const std::optional<platform::FileStamp> stamp = platform::FileStampOf(dir.filePath("file")).Value();
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 5);
    EXPECT_EQ(platform::FileStampOf(dir.filePath("file")).Value(), stamp);
    EXPECT_EQ(platform::FileStampOf(dir.filePath("missing")).Status(), FileStatus::Absent);

    // Rewritten with as many bytes: only the modification time tells.
    dir.writeFile("file", "again");
    const std::optional<platform::FileStamp> rewritten = platform::FileStampOf(dir.filePath("file")).Value();
    ASSERT_TRUE(rewritten.has_value());
    // Writing the file anew keeps its identity, so with size and index equal the stamps can differ
    // only by time.
    EXPECT_EQ(rewritten->inode, stamp->inode);
    EXPECT_NE(rewritten, stamp);

    // Another file: another index on the same volume.
    dir.writeFile("other", "again");
    const std::optional<platform::FileStamp> other = platform::FileStampOf(dir.filePath("other")).Value();
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->device, stamp->device);
    EXPECT_NE(other->inode, stamp->inode);

    // A folder has a stamp too, and it is held while a stamp is taken.
    EXPECT_TRUE(platform::FileStampOf(dir.path()));
    // This holder shares nothing, so the stamp has to be taken without asking for read access. It
    // still equals the earlier one: opening a file for writing changes nothing until something is
    // written.
    Handle holder = openWith(dir.filePath("file"), GENERIC_READ | GENERIC_WRITE, 0);
    EXPECT_EQ(platform::FileStampOf(dir.filePath("file")).Value(), rewritten);
}

TEST(OpenRegularFile, OpensOnlyARegularFileAtThePath)
{
    TempDir dir;
    dir.writeFile("file", "content");
    ASSERT_TRUE(::CreateDirectoryW(widen(dir.filePath("folder")).c_str(), nullptr));
    auto opened = platform::OpenRegularFile(dir.filePath("file"));
    ASSERT_TRUE(opened) << opened.Reason();
    // Moves the stream out of the result, which must not be used for it afterwards. The stream is
    // destroyed before the folder object, so the file is closed when the folder is cleared away.
    std::unique_ptr<TFileStream> stream = *std::move(opened).Value();
    std::string text(7, '\0');
    EXPECT_EQ(stream->Read(text.data(), 7), 7);
    EXPECT_EQ(text, "content");
    // The stream is read-only: a write reports 0 bytes and does not throw.
    EXPECT_EQ(stream->Write("x", 1), 0);
    const struct {
        const char* name;
        FileStatus status;
    } refused[] = {
        // A folder refuses an open without backup semantics as access denied.
        {"folder", FileStatus::Denied},
        {"missing", FileStatus::Absent},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto opened = platform::OpenRegularFile(dir.filePath(c.name));
        EXPECT_EQ(opened.Status(), c.status) << opened.Reason();
        // A refusal carries no stream, so a caller must look before dereferencing the value.
        EXPECT_FALSE(opened.Value().has_value());
    }
}

TEST(SyncAndFolderExists, AnswerForEachKindOfPath)
{
    for (const auto& c : fileopscases::kPathQueryCases)
        fileopscases::CheckPathQueries(c);
}

// Runs a search until Next returns false. The set makes the comparison independent of the order in
// which the system lists the folder.
std::set<std::string> searchAll(const std::string& folder, const std::string& pattern)
{
    std::set<std::string> names;
    platform::DirectorySearch search(folder, pattern);
    std::string name;
    while (search.Next(name))
        names.insert(name);
    return names;
}

TEST(DirectorySearch, DeliversOnlyNormalMatchingFiles)
{
    TempDir dir;
    const std::string unicode = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.fax";
    // The ".FAXES" name is there for its short 8.3 form, which ends in ".FAX" on volumes that make
    // such names; the system's own wildcard would accept it through that form.
    for (const std::string& name :
         {std::string("a.FAX"), std::string("b.fax"), std::string("c.Fax"), std::string(".dot.FAX"),
          std::string("d.FAXX"), std::string("e.tif"), std::string("readonly.FAX"), std::string("hidden.FAX"),
          std::string("system.FAX"), std::string("a-long-name-with-a-short-one.FAXES"), unicode})
        dir.writeFile(name, "x");
    // Read-only does not keep a file out of the search, while hidden and system do. The attribute
    // is cleared again at the end because Windows refuses to delete a read-only file.
    ASSERT_TRUE(::SetFileAttributesW(widen(dir.filePath("readonly.FAX")).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(widen(dir.filePath("hidden.FAX")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(widen(dir.filePath("system.FAX")).c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(::CreateDirectoryW(widen(dir.filePath("folder.FAX")).c_str(), nullptr));

    EXPECT_EQ(searchAll(dir.path(), "*.FAX"),
              (std::set<std::string>{"a.FAX", "b.fax", "c.Fax", "readonly.FAX", unicode}));
    EXPECT_EQ(searchAll(dir.path(), "*.tif"), std::set<std::string>{"e.tif"});
    // A folder given with its trailing backslash works as well. The "?" stands for a single
    // character, which leaves out "readonly.FAX" and the accented name.
    EXPECT_EQ(searchAll(dir.path() + "\\", "?.fax"), (std::set<std::string>{"a.FAX", "b.fax", "c.Fax"}));
    ::SetFileAttributesW(widen(dir.filePath("readonly.FAX")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The search takes names as the system's own search does: a final ".*" may also
// end where a name without that dot ends; the long name alone counts.
TEST(MatchesSearchPattern, AFinalDotStarAlsoTakesANameWithoutTheDot)
{
    // "fax1" fits "fax*.*" because "fax*" remains once the final ".*" is dropped, and "memo" does
    // not fit that. "*.F*" does not end in ".*", so there the dot is required and "fax1" fails.
    const struct {
        const char* name;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"fax1", "*.*", true},         {"fax1.FAX", "*.*", true}, {"fax1.", "*.*", true},
        {"fax1", "fax*.*", true},      {"memo", "fax*.*", false}, {"fax1", "*.FAX", false},
        {"fax1.FAXX", "*.FAX", false}, {"fax1", "*.F*", false},   {"fax1.fax", "*.FAX", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " ~ " << c.pattern);
        EXPECT_EQ(platform::MatchesSearchPattern(c.name, c.pattern), c.expected);
    }
}

// With the pattern "*.*" every name of the folder is looked at: the folder itself
// and its parent are never among them, nor told as passed over.
TEST(DirectorySearch, TheFolderAndItsParentAreNoNames)
{
    TempDir dir;
    dir.writeFile("noext", "x");
    dir.writeFile(".dot", "x");
    // Declared before the search, whose callback holds a reference to it, so it outlives the
    // search.
    std::set<std::string> told;
    platform::DirectorySearch search(
        dir.path(), "*.*",
        [&](const std::string& name, platform::PassedOverKind, const platform::FileStamp&) { told.insert(name); });
    std::set<std::string> names;
    std::string name;
    while (search.Next(name))
        names.insert(name);
    EXPECT_EQ(names, std::set<std::string>{"noext"});
    // ".dot" fits the pattern but is passed over, so it reaches the callback and not Next.
    EXPECT_EQ(told, std::set<std::string>{".dot"});
}

TEST(DirectorySearch, MissingFolderOrAFileGivesAnEmptySearch)
{
    TempDir dir;
    dir.writeFile("file", "x");
    // The pattern "*" would take any name, so an empty result comes from the folder argument and
    // not from the pattern.
    for (const std::string& folder : {dir.filePath("missing"), dir.filePath("file"), std::string()}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(searchAll(folder, "*").empty());
    }
}

TEST(DirectorySearch, RemovedEntriesAndClosing)
{
    TempDir dir;
    for (const char* name : {"1.FAX", "2.FAX", "3.FAX", "4.FAX"})
        dir.writeFile(name, "x");
    platform::DirectorySearch search(dir.path(), "*.FAX");
    std::string first;
    // The order of delivery is not fixed, so the test keeps whichever name came first and deletes
    // the other three while the search is open.
    ASSERT_TRUE(search.Next(first));
    for (const char* name : {"1.FAX", "2.FAX", "3.FAX", "4.FAX"}) {
        if (name != first) {
            ASSERT_TRUE(platform::DeleteFile(dir.filePath(name)));
        }
    }
    std::string name;
    while (search.Next(name)) {
        // A search may deliver a name it fetched ahead; it is gone by now.
        EXPECT_FALSE(dir.exists(name));
    }
    // One file is still in the folder, so the false from Next below comes from the closing and not
    // from an empty folder. The second Close checks that closing twice does no harm.
    platform::DirectorySearch closed(dir.path(), "*.FAX");
    closed.Close();
    EXPECT_FALSE(closed.Next(name));
    closed.Close();
}

}  // namespace
