// Tests of TFileStream on Windows: share modes, creation, open errors, flush; the common behaviour is shared with POSIX.
#include "platform/Stream.h"
#include "tests/platform/win/WinTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using testsupport::TempDir;
using wintest::Handle;
using wintest::openWith;
using wintest::widen;

std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EFOpenError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

// Exclusive sharing admits no other opener at all while the stream is open, and
// a file that another holds is neither opened nor truncated by a creation.
TEST(FileStreamWindows, ExclusiveSharingShutsOutEveryOtherOpener)
{
    TempDir dir;
    const std::string path = dir.writeFile("a.hot", "kept bytes");
    {
        TFileStream held(path, fmOpenRead, fmShareExclusive);
        EXPECT_FALSE(openWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).valid());
        EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
        EXPECT_THROW(TFileStream(path, fmCreate, fmShareExclusive), EFOpenError);
    }
    {
        Handle other = openWith(path, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(other.valid());
        EXPECT_THROW(TFileStream(path, fmCreate, fmShareExclusive), EFOpenError);
    }
    EXPECT_EQ(dir.readFile("a.hot"), "kept bytes");
    TFileStream again(path, fmOpenRead, fmShareExclusive);
    EXPECT_EQ(again.GetSize(), 10);
}

TEST(FileStreamWindows, SharedReadersOpenTogether)
{
    TempDir dir;
    const std::string path = dir.writeFile("file", "abc");
    TFileStream first(path, fmOpenRead);
    TFileStream second(path, fmOpenRead);
    char c = 0;
    EXPECT_EQ(second.Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
}

TEST(FileStreamWindows, CreateTruncatesAndReadOnlyRefusesChanges)
{
    TempDir dir;
    const std::string path = dir.writeFile("b.hot", "old content that is long");
    {
        TFileStream created(path, fmCreate, fmShareExclusive);
        EXPECT_EQ(created.GetSize(), 0);
        created.WriteBuffer("new", 3);
        created.Sync();
        EXPECT_THROW(dir.readFile("b.hot"), std::runtime_error);  // exclusive: no reader meanwhile
    }
    EXPECT_EQ(dir.readFile("b.hot"), "new");
    TFileStream readOnly(path, fmOpenRead);
    EXPECT_EQ(readOnly.Write("x", 1), 0);
    EXPECT_THROW(readOnly.SetSize(1), EStreamError);
}

// A stream opened for reading (a file that another job wrote, under a final name
// the job finds taken) reaches the disk too, though Windows flushes only through a
// handle that may write.
TEST(FileStreamWindows, SyncOfAStreamOpenedForReading)
{
    TempDir dir;
    const std::string path = dir.writeFile("doc.tif", "written by an earlier job");
    {
        TFileStream reader(path, fmOpenRead);
        EXPECT_NO_THROW(reader.Sync());
        EXPECT_EQ(reader.Write("x", 1), 0);
    }
    EXPECT_EQ(dir.readFile("doc.tif"), "written by an earlier job");
}

// A new file must not exist yet: whatever is planted under the name stays untouched.
TEST(FileStreamWindows, CreateNewOpensNothingThatExists)
{
    TempDir dir;
    const std::string planted = dir.writeFile("b.hot", "planted");
    EXPECT_EQ(messageOf([&] { TFileStream(planted, fmCreateNew, fmShareExclusive); }),
              "Cannot create file \"" + planted + "\". File exists");
    EXPECT_EQ(dir.readFile("b.hot"), "planted");
    {
        TFileStream fresh(dir.filePath("a.hot"), fmCreateNew, fmShareExclusive);
        fresh.WriteBuffer("new", 3);
        fresh.GrantDefaultAccess();
    }
    EXPECT_EQ(dir.readFile("a.hot"), "new");
}

TEST(FileStreamWindows, OpenFailuresNameTheFileAndTheReason)
{
    TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(widen(dir.filePath("folder")).c_str(), nullptr));
    const std::string missing = dir.filePath("missing");
    EXPECT_EQ(messageOf([&] { TFileStream(missing, fmOpenRead); }),
              "Cannot open file \"" + missing + "\". No such file or directory");
    const std::string folder = dir.filePath("folder");
    EXPECT_EQ(messageOf([&] { TFileStream(folder, fmOpenRead); }),
              "Cannot open file \"" + folder + "\". Is a directory");
    const std::string nowhere = dir.filePath("missing-folder\\b.hot");
    EXPECT_EQ(messageOf([&] { TFileStream(nowhere, fmCreate); }),
              "Cannot create file \"" + nowhere + "\". No such file or directory");
}

TEST(FileStreamWindows, NamesBeyondAscii)
{
    TempDir dir;
    const std::string path = dir.filePath("\xE2\x82\xAC \xC3\xA4\xC3\xB6.hot");
    {
        TFileStream created(path, fmCreate, fmShareExclusive);
        created.WriteBuffer("euro", 4);
    }
    EXPECT_EQ(dir.readFile(path), "euro");
}

// Reads and writes at positions beyond 4 GiB reach the right place (the
// offset's high half travels separately in a Win32 call).
TEST(FileStreamWindows, PositionsBeyondFourGigabytes)
{
    TempDir dir;
    TFileStream stream(dir.filePath("sparse"), fmCreate, fmShareExclusive);
    const int64_t beyond = (int64_t{1} << 32) + 12345;
    stream.Seek(beyond, soBeginning);
    stream.WriteBuffer("far", 3);
    stream.FlushBuffer();
    EXPECT_EQ(stream.GetSize(), beyond + 3);
    stream.Seek(beyond, soBeginning);
    char text[3] = {};
    EXPECT_EQ(stream.Read(text, 3), 3);
    EXPECT_EQ(std::string(text, 3), "far");
    stream.SetSize(0);
}

}  // namespace
