// Tests of TMemoryStream and TFileStream: common behaviour over both, buffering, sharing, open errors.
#include "platform/Stream.h"
#include "tests/support/ForeignLock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::FailingStream;
using testsupport::FailureMode;
using testsupport::ForeignLock;
using testsupport::LockKind;
using testsupport::TempDir;

// Goes through the stream's own Seek and Read, so bytes not yet in the file count too, and puts
// the position back so that a test can compare contents midway. A short read is an EXPECT because
// ASSERT's bare return does not compile in a function that returns a value.
std::string bytesOf(TStream& stream)
{
    const int64_t position = stream.GetPosition();
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(0, soBeginning);
    EXPECT_EQ(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    stream.Seek(position, soBeginning);
    return bytes;
}

// ASSERT_EQ returns from this helper only: after a short write the test is marked as failed, but
// the caller runs on.
void writeText(TStream& stream, const std::string& text)
{
    ASSERT_EQ(stream.Write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
}

// One Read, with the string cut to the count it returned. Comparing the result therefore checks
// count and bytes together: shorter than asked near the end, empty at or past it.
std::string readText(TStream& stream, int64_t count)
{
    std::string text(static_cast<size_t>(count), '\0');
    text.resize(static_cast<size_t>(stream.Read(text.data(), count)));
    return text;
}

// The two stream kinds the common tests run over. reopen gives a stream over
// the same bytes at the same position; for a file that means a new descriptor,
// so what is read comes from the disk rather than from the buffer.
struct MemoryKind {
    static std::unique_ptr<TStream> make(const TempDir&) { return std::make_unique<TMemoryStream>(); }
    // Nothing to do: the bytes of a memory stream live in the object itself, so a new one would
    // start empty.
    static void reopen(std::unique_ptr<TStream>&, const TempDir&) {}
};

struct FileKind {
    // fmCreate empties an existing file, so a second make in the same folder starts from nothing,
    // which the random test needs for each seed.
    static std::unique_ptr<TStream> make(const TempDir& dir)
    {
        return std::make_unique<TFileStream>(dir.filePath("stream.bin"), fmCreate);
    }
    static void reopen(std::unique_ptr<TStream>& stream, const TempDir& dir)
    {
        // The order matters. The position is lost with the old stream, and the old stream must be
        // destroyed before the new one opens, because its destructor hands buffered writes to the
        // file. fmOpenReadWrite keeps the bytes where fmCreate would cut them.
        const int64_t position = stream->GetPosition();
        stream.reset();
        stream = std::make_unique<TFileStream>(dir.filePath("stream.bin"), fmOpenReadWrite);
        stream->Seek(position, soBeginning);
    }
};

template <typename Kind>
class StreamKinds : public ::testing::Test {
protected:
    TempDir m_dir;
    // Must stay declared after m_dir: make needs the folder when the members are initialised, and
    // in reverse order the stream is destroyed while the folder object still exists.
    std::unique_ptr<TStream> m_stream = Kind::make(m_dir);
};

// Puts a readable word into the test names in place of the type's index. Every type but MemoryKind
// is called File, so a third kind needs its own branch here.
struct KindNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, MemoryKind> ? "Memory" : "File";
    }
};

using Kinds = ::testing::Types<MemoryKind, FileKind>;
TYPED_TEST_SUITE(StreamKinds, Kinds, KindNames);

TYPED_TEST(StreamKinds, ReadAndWriteReturnTheCountMoved)
{
    // The stream holds five bytes, so asking for 100 from position 1 gives the four in "ello".
    // Position 50 may be sought although it lies past the end; a read there gives nothing and
    // leaves both position and size as they were.
    TStream& s = *this->m_stream;
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.GetPosition(), 5);
    EXPECT_EQ(s.Write("x", 0), 0);
    EXPECT_EQ(s.Seek(1, soBeginning), 1);
    EXPECT_EQ(readText(s, 100), "ello");
    EXPECT_EQ(s.GetPosition(), 5);
    EXPECT_EQ(readText(s, 10), "");
    EXPECT_EQ(s.Seek(50, soBeginning), 50);
    EXPECT_EQ(readText(s, 10), "");
    EXPECT_EQ(s.GetPosition(), 50);
    EXPECT_EQ(s.GetSize(), 5);
}

// The rows run on one stream and each starts where the row before left the position, so they
// cannot be reordered freely: 10, then 5 further gives 15, then 15 back gives 0, and one more back
// is refused. In the last row 125 plus INT64_MAX does not fit in 64 bits and has to be refused,
// not wrapped to a negative position.
TYPED_TEST(StreamKinds, SeekFromEachOrigin)
{
    TStream& s = *this->m_stream;
    s.WriteBuffer(std::string(100, 'a').data(), 100);
    s.SetPosition(40);
    const struct {
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;  // -1: refused, the position stays
        int64_t positionAfter;
    } cases[] = {
        {0, soBeginning, 0, 0},     {10, soBeginning, 10, 10},       {5, soCurrent, 15, 15},
        {-15, soCurrent, 0, 0},     {-1, soCurrent, -1, 0},          {-10, soEnd, 90, 90},
        {0, soEnd, 100, 100},       {25, soEnd, 125, 125},           {-101, soEnd, -1, 125},
        {-1, soBeginning, -1, 125}, {INT64_MAX, soCurrent, -1, 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " from " << c.origin);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected);
        EXPECT_EQ(s.GetPosition(), c.positionAfter);
    }
    EXPECT_EQ(s.GetSize(), 100);  // seeking past the end does not grow the stream
}

TYPED_TEST(StreamKinds, GetSizeLeavesThePosition)
{
    TStream& s = *this->m_stream;
    writeText(s, "0123456789");
    s.SetPosition(3);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(readText(s, 2), "34");
}

// A gap left by seeking past the end reads as zeros, also where the stream
// held other bytes before it was cut short, and also across a gap longer than
// any buffer.
TYPED_TEST(StreamKinds, WritingPastTheEndLeavesAZeroGap)
{
    for (const int64_t gapEnd : {int64_t{50}, int64_t{200000}}) {
        SCOPED_TRACE(gapEnd);
        // Fetched anew in each round, because reopen replaces the file stream at the end of the
        // round and leaves the old reference dangling.
        TStream& s = *this->m_stream;
        // Also brings the position back to 0, as a cut moves a position beyond the new end. The
        // second round starts at 53, where the first one stopped, and its 100 bytes must land at
        // the beginning.
        s.SetSize(0);
        // Bytes other than zero, so that leftovers show. With the gap ending at 50, the positions
        // 10 to 49 held 0xFF before the cut to 10 and must read as zeros now.
        s.WriteBuffer(std::string(100, '\xFF').data(), 100);
        s.SetSize(10);
        s.Seek(gapEnd, soBeginning);
        writeText(s, "end");
        EXPECT_EQ(s.GetSize(), gapEnd + 3);
        std::string expected(static_cast<size_t>(gapEnd) + 3, '\0');
        expected.replace(0, 10, std::string(10, '\xFF'));
        expected.replace(static_cast<size_t>(gapEnd), 3, "end");
        EXPECT_EQ(bytesOf(s), expected);
        TypeParam::reopen(this->m_stream, this->m_dir);
        // Through m_stream and not s, which no longer refers to a live object for the file kind.
        EXPECT_EQ(bytesOf(*this->m_stream), expected);
    }
}

// The end of the stream was read, then the stream grew by a write further on:
// the bytes between the old end and that write exist now and read as zeros.
TYPED_TEST(StreamKinds, GrowthBehindAnEarlierReadOfTheEnd)
{
    writeText(*this->m_stream, std::string(100, 'a'));
    // After this the file kind has to fetch the 100 bytes from disk, so the read at 90 meets the
    // real end of the file.
    TypeParam::reopen(this->m_stream, this->m_dir);
    TStream& s = *this->m_stream;
    s.SetPosition(90);
    EXPECT_EQ(readText(s, 20), std::string(10, 'a'));
    s.SetPosition(5000);
    writeText(s, "z");
    s.SetPosition(90);
    // Covers 90 to 109: the last ten written bytes and the first ten of the gap from 100 to 4999.
    // A stream that still went by the end it met earlier would return ten bytes only.
    EXPECT_EQ(readText(s, 20), std::string(10, 'a') + std::string(10, '\0'));
}

// The position survives unless it lies beyond the new size, and then becomes that size. This holds
// for growth too: from position 15 in ten bytes, a new size of 12 gives position 12.
TYPED_TEST(StreamKinds, SetSizeCutsOrExtendsAndKeepsThePositionInside)
{
    const struct {
        int64_t position;
        int64_t newSize;
        int64_t positionAfter;
    } cases[] = {
        {5, 8, 5},     // cut behind the position
        {9, 4, 4},     // cut before the position: it moves to the end
        {10, 10, 10},  // unchanged
        {3, 20, 3},    // extended with zeros
        {15, 12, 12},  // position beyond both ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << ", size " << c.newSize);
        TStream& s = *this->m_stream;
        s.SetSize(0);
        s.SetPosition(0);
        writeText(s, "0123456789");
        s.SetPosition(c.position);
        s.SetSize(c.newSize);
        EXPECT_EQ(s.GetSize(), c.newSize);
        EXPECT_EQ(s.GetPosition(), c.positionAfter);
        // substr stops at the ten characters there are, and the resize adds the zeros: for size
        // 20, ten digits and ten zeros; for size 4, just "0123".
        std::string expected = std::string("0123456789").substr(0, static_cast<size_t>(c.newSize));
        expected.resize(static_cast<size_t>(c.newSize), '\0');
        EXPECT_EQ(bytesOf(s), expected);
    }
    EXPECT_THROW(this->m_stream->SetSize(-1), EStreamError);
}

TYPED_TEST(StreamKinds, CopyFromTakesARangeOrTheWholeSource)
{
    TStream& s = *this->m_stream;
    std::string big(300000, '\0');
    // i * 7 alone repeats every 256 bytes; the slow i / 251 term breaks that, so a block copied
    // from an offset wrong by 256 does not look right by chance.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    TMemoryStream source;
    source.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));

    // count 0: the whole source from its beginning, wherever its position was.
    source.SetPosition(1234);
    writeText(s, "head:");
    EXPECT_EQ(s.CopyFrom(source, 0), static_cast<int64_t>(big.size()));
    EXPECT_EQ(bytesOf(s), "head:" + big);
    EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(big.size()));

    // count n: n bytes from the source's position to this stream's position.
    source.SetPosition(100);
    s.SetPosition(2);
    EXPECT_EQ(s.CopyFrom(source, 70000), 70000);
    EXPECT_EQ(s.GetPosition(), 70002);
    // The copy covers positions 2 to 70001. One byte more is compared to show that nothing behind
    // it was touched: position 70002 still holds what the first copy put there, and "head:" had
    // shifted that by five.
    EXPECT_EQ(bytesOf(s).substr(0, 70003), "he" + big.substr(100, 70000) + big[70002 - 5]);

    // A source that ends early is an error.
    source.SetPosition(static_cast<int64_t>(big.size()) - 10);
    // Ten bytes are left and eleven are asked for.
    EXPECT_THROW(s.CopyFrom(source, 11), EStreamError);
}

TYPED_TEST(StreamKinds, ReadBufferDemandsTheWholeCount)
{
    TStream& s = *this->m_stream;
    writeText(s, "abc");
    s.SetPosition(0);
    char buffer[4];
    EXPECT_THROW(s.ReadBuffer(buffer, 4), EStreamError);
    // Set back explicitly, so that the second read does not depend on where the failed one left
    // the position.
    s.SetPosition(0);
    EXPECT_NO_THROW(s.ReadBuffer(buffer, 3));
}

// Random reads, writes, seeks and size changes, small and larger than the file
// buffer, checked step by step against a plain byte vector.
TYPED_TEST(StreamKinds, RandomInterleavingMatchesAModel)
{
    // Fixed seeds make a failure repeatable; the traces name the seed and the step.
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        // The new stream is made, and the file emptied, before the assignment destroys the old
        // one. That works because each round ends with a reopened stream that was only read, so
        // the old one has no buffered writes left to put into the new file.
        this->m_stream = TypeParam::make(this->m_dir);
        std::mt19937 random(seed);
        std::vector<uint8_t> model;
        int64_t position = 0;
        auto pick = [&](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(random);
        };
        // Six in ten lengths are 1 to 300, three in ten 300 to 20000, and one in ten 60000 to
        // 150000.
        auto length = [&]() {
            const int64_t kind = pick(0, 9);
            return kind < 6 ? pick(1, 300) : kind < 9 ? pick(300, 20000) : pick(60000, 150000);
        };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            TStream& s = *this->m_stream;
            // Shares out of 100: 35 writes, 35 reads, 22 seeks, 3 size changes, 4 size queries and
            // 1 reopen.
            const int64_t op = pick(0, 99);
            if (op < 35) {
                std::vector<uint8_t> data(static_cast<size_t>(length()));
                for (auto& b : data)
                    b = static_cast<uint8_t>(random());
                ASSERT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
                // When the position lies past the end, this resize also fills the gap with zeros,
                // as the stream has to. A write inside the existing bytes must not shrink the
                // model.
                if (position + data.size() > model.size())
                    model.resize(static_cast<size_t>(position) + data.size(), 0);
                std::copy(data.begin(), data.end(), model.begin() + position);
                position += static_cast<int64_t>(data.size());
            } else if (op < 70) {
                const int64_t count = length();
                std::vector<uint8_t> data(static_cast<size_t>(count));
                // Past the end the difference is negative and the clamp makes it 0: with 100
                // bytes, position 150 and count 20, -50 becomes 0.
                const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - position, 0, count);
                ASSERT_EQ(s.Read(data.data(), count), expected);
                ASSERT_TRUE(std::equal(data.begin(), data.begin() + expected, model.begin() + position));
                position += expected;
            } else if (op < 92) {
                const auto origin = static_cast<TSeekOrigin>(pick(0, 2));
                const int64_t base = origin == soBeginning ? 0
                                     : origin == soCurrent ? position
                                                           : static_cast<int64_t>(model.size());
                // Mostly inside the stream and around its end, where buffered,
                // cached and grown bytes meet; now and then far beyond it.
                const auto size = static_cast<int64_t>(model.size());
                const int64_t where = pick(0, 9);
                // The absolute target is drawn first and turned into an offset from the chosen
                // origin afterwards: with 1000 bytes, target 400 from the end is offset -600.
                // Targets down to -10 test the refusal, where Seek gives -1 and the position
                // stays.
                const int64_t target = where < 6   ? pick(-10, size)
                                       : where < 9 ? pick(std::max<int64_t>(0, size - 3000), size + 3000)
                                                   : pick(size, size + 70000);
                const int64_t result = s.Seek(target - base, origin);
                ASSERT_EQ(result, target < 0 ? -1 : target);
                if (target >= 0)
                    position = target;
            } else if (op < 95) {
                const int64_t size = pick(0, static_cast<int64_t>(model.size()) + 5000);
                s.SetSize(size);
                model.resize(static_cast<size_t>(size), 0);
                // Same rule as in the stream: a position beyond the new size moves to the new end,
                // even when the stream grew.
                position = std::min(position, size);
            } else if (op < 99) {
                ASSERT_EQ(s.GetSize(), static_cast<int64_t>(model.size()));
            } else {
                TypeParam::reopen(this->m_stream, this->m_dir);
            }
            // Asked of m_stream, since the reopen in this step may have destroyed the object
            // behind s.
            ASSERT_EQ(this->m_stream->GetPosition(), position);
        }
        this->m_stream->SetPosition(0);
        TypeParam::reopen(this->m_stream, this->m_dir);
        const std::string bytes = bytesOf(*this->m_stream);
        ASSERT_EQ(bytes, std::string(model.begin(), model.end()));
    }
}

// Failing streams from the test support: the base class's checked calls raise.
TEST(StreamFaults, CheckedCallsRaiseOnShortTransfers)
{
    for (const FailureMode mode : {FailureMode::ShortCount, FailureMode::Throw}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Takes ten bytes in all. In both modes the ten that fit arrive before the error is
        // raised, so a caller has to expect a partial write.
        FailingStream target(10, -1, mode);
        EXPECT_THROW(target.WriteBuffer("0123456789abc", 13), EStreamError);
        EXPECT_TRUE(target.Failed());
        EXPECT_EQ(target.Bytes(), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));

        TMemoryStream source;
        source.WriteBuffer(std::string(200000, 'z').data(), 200000);
        // Less than the 200000 bytes of the source, so the copy breaks off partway.
        FailingStream copyTarget(150000, -1, mode);
        EXPECT_THROW(copyTarget.CopyFrom(source, 0), EStreamError);

        // There are 100 bytes of data but only 30 may be read, so the request for 50 fails on the
        // budget and not on the end of the data.
        FailingStream reader(std::vector<uint8_t>(100, 1), -1, 30, mode);
        char buffer[100];
        EXPECT_THROW(reader.ReadBuffer(buffer, 50), EStreamError);
    }
}

TEST(StreamFaults, FailingStreamMovesTheBudgetThenNothing)
{
    // Six bytes may be written and four read. The second write moves two of its four bytes and the
    // third none; the reads give three, one and none, although six bytes are stored.
    FailingStream s(6, 4);
    EXPECT_EQ(s.Write("abcd", 4), 4);
    EXPECT_FALSE(s.Failed());
    EXPECT_EQ(s.Write("efgh", 4), 2);
    EXPECT_EQ(s.Write("ij", 2), 0);
    EXPECT_TRUE(s.Failed());
    s.SetPosition(0);
    EXPECT_EQ(readText(s, 3), "abc");
    EXPECT_EQ(readText(s, 3), "d");
    EXPECT_EQ(readText(s, 3), "");

    // The end of the data within the budget is no failure.
    FailingStream shortData(std::vector<uint8_t>{'x', 'y'}, -1, 10);
    EXPECT_EQ(readText(shortData, 5), "xy");
    EXPECT_FALSE(shortData.Failed());

    testsupport::SeekFailingStream seeks(1);
    // The single permitted seek; the next one returns -1, or raises in Throw mode.
    EXPECT_EQ(seeks.Seek(0, soEnd), 0);
    EXPECT_EQ(seeks.Seek(0, soBeginning), -1);
    testsupport::SeekFailingStream throwingSeeks(0, FailureMode::Throw);
    EXPECT_THROW(throwingSeeks.Seek(0, soBeginning), EStreamError);
}

class FileStreamTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_path = m_dir.filePath("f.bin");
};

TEST_F(FileStreamTest, DestructorHandsBufferedWritesToTheFile)
{
    {
        TFileStream s(m_path, fmCreate);
        writeText(s, "buffered");
        // Goes back into bytes just written, so the overwrite must be merged with them: positions
        // 2 and 3 of "buffered" become "FF".
        s.SetPosition(2);
        writeText(s, "FF");
    }
    EXPECT_EQ(m_dir.readFile("f.bin"), "buFFered");
}

TEST_F(FileStreamTest, FlushAndSyncMakeWritesVisibleToOtherOpeners)
{
    TFileStream writer(m_path, fmCreate);
    writeText(writer, "first");
    // The writer stays open during both checks, so it is the flush, and then Sync without a flush
    // before it, that delivers the bytes and not the destructor.
    writer.FlushBuffer();
    EXPECT_EQ(m_dir.readFile("f.bin"), "first");
    writeText(writer, "+second");
    writer.Sync();
    TFileStream reader(m_path, fmOpenRead);
    EXPECT_EQ(readText(reader, 100), "first+second");
}

TEST_F(FileStreamTest, CreateTruncatesAndReadOnlyRefusesChanges)
{
    m_dir.writeFile("f.bin", "old content");
    {
        TFileStream s(m_path, fmOpenRead);
        EXPECT_EQ(s.GetSize(), 11);
        // On a read-only stream a refused Write shows only in its count of 0, while SetSize
        // raises; callers of plain Write must check the count.
        EXPECT_EQ(s.Write("new", 3), 0);
        EXPECT_THROW(s.SetSize(0), EStreamError);
    }
    EXPECT_EQ(m_dir.readFile("f.bin"), "old content");
    {
        TFileStream s(m_path, fmOpenReadWrite);
        writeText(s, "OLD");
    }
    EXPECT_EQ(m_dir.readFile("f.bin"), "OLD content");
    {
        TFileStream s(m_path, fmCreate);
        EXPECT_EQ(s.GetSize(), 0);
    }
    EXPECT_EQ(m_dir.readFile("f.bin"), "");
}

// A new file is made for its owner alone and never over anything that is there:
// a planted file, a link to another file, a dangling link, a folder.
TEST_F(FileStreamTest, CreateNewNeverOpensWhatIsThere)
{
    {
        TFileStream s(m_path, fmCreateNew, fmShareExclusive);
        writeText(s, "mine");
        struct stat st {};
        ASSERT_EQ(fstat(s.Handle(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // 0666 without the bits of umask 027 is 0640. The umask belongs to the whole process, so
        // it is put back before the next assertion can leave the test.
        const mode_t mask = umask(027);
        s.GrantDefaultAccess();
        umask(mask);
        ASSERT_EQ(fstat(s.Handle(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    EXPECT_EQ(m_dir.readFile("f.bin"), "mine");

    const std::string victim = m_dir.writeFile("victim", "precious");
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
    } cases[] = {
        {"a file", [&](const std::string&) { m_dir.writeFile("planted-a file", "planted"); }},
        {"a link to a file", [&](const std::string& path) { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }},
        {"a dangling link",
         [&](const std::string& path) { ASSERT_EQ(symlink(m_dir.filePath("none").c_str(), path.c_str()), 0); }},
        {"a folder", [&](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "a file" case ignores the path it is given and writes "planted-a file" by name, so
        // the prefix and that case's name must stay in step with it.
        const std::string path = m_dir.filePath(std::string("planted-") + c.name);
        c.plant(path);
        EXPECT_THROW(TFileStream(path, fmCreateNew, fmShareExclusive), EFOpenError);
    }
    EXPECT_EQ(m_dir.readFile("victim"), "precious");
    EXPECT_EQ(m_dir.readFile("planted-a file"), "planted");
    // Following the dangling link would have created its target.
    EXPECT_FALSE(m_dir.exists("none"));
}

TEST_F(FileStreamTest, OpenFailuresNameTheFileAndTheReason)
{
    m_dir.writeFile("existing", "keep");
    ASSERT_EQ(::symlink(m_dir.filePath("existing").c_str(), m_dir.filePath("link").c_str()), 0);
    ASSERT_EQ(::symlink(m_dir.filePath("nowhere").c_str(), m_dir.filePath("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(m_dir.filePath("folder").c_str(), 0700), 0);
    const struct {
        const char* name;
        TFileMode mode;
        const char* expected;  // the message with %s for the path
    } cases[] = {
        {"missing", fmOpenRead, "Cannot open file \"%s\". No such file or directory"},
        {"missing", fmOpenReadWrite, "Cannot open file \"%s\". No such file or directory"},
        {"no-folder/new", fmCreate, "Cannot create file \"%s\". No such file or directory"},
        {"folder", fmOpenRead, "Cannot open file \"%s\". Is a directory"},
        {"folder", fmCreate, "Cannot create file \"%s\". Is a directory"},
        // fmCreate never follows a link planted at the path.
        {"link", fmCreate, "Cannot create file \"%s\". Too many levels of symbolic links"},
        {"dangling", fmCreate, "Cannot create file \"%s\". Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.filePath(c.name);
        std::string expected = c.expected;
        // Each expected text must contain %s: without it find gives npos and replace throws.
        expected.replace(expected.find("%s"), 2, path);
        try {
            TFileStream s(path, c.mode);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), expected);
        }
    }
    // Both link cases are checked by their targets as well: the existing one keeps its bytes and
    // the missing one is not created.
    EXPECT_EQ(m_dir.readFile("existing"), "keep");
    EXPECT_FALSE(m_dir.exists("nowhere"));
}

TEST_F(FileStreamTest, ExclusiveSharingShutsOutASecondExclusiveOpener)
{
    m_dir.writeFile("f.bin", "data");
    auto first = std::make_unique<TFileStream>(m_path, fmOpenRead, fmShareExclusive);
    // fmCreate is among the modes because it empties the file, which may happen only once the lock
    // has been won.
    for (const TFileMode mode : {fmOpenRead, fmOpenReadWrite, fmCreate}) {
        SCOPED_TRACE(mode);
        try {
            TFileStream second(m_path, mode, fmShareExclusive);
            ADD_FAILURE() << "opened twice";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find(m_path), std::string::npos);
        }
    }
    // A failed exclusive create must not have emptied the file held by the first.
    EXPECT_EQ(m_dir.readFile("f.bin"), "data");
    EXPECT_EQ(readText(*first, 10), "data");
    first.reset();
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas would split the macro's argument.
    EXPECT_NO_THROW((TFileStream{m_path, fmOpenRead, fmShareExclusive}));
}

TEST_F(FileStreamTest, AnOpenThatFailsAfterTheFileWasOpenedKeepsNoDescriptor)
{
    // A folder opens for reading and is refused afterwards; an exclusive opener
    // is refused by the lock that the first stream holds.
    ASSERT_EQ(::mkdir(m_dir.filePath("folder").c_str(), 0700), 0);
    m_dir.writeFile("f.bin", "data");
    const TFileStream first(m_path, fmOpenRead, fmShareExclusive);
    // Listing the folder takes a descriptor itself, but does so in both counts, so it cancels out
    // in the comparison.
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    // Several rounds, so that a descriptor kept by either refusal adds up in the count.
    for (int round = 0; round < 3; ++round) {
        EXPECT_THROW((TFileStream{m_dir.filePath("folder"), fmOpenRead}), EFOpenError);
        EXPECT_THROW((TFileStream{m_path, fmOpenRead, fmShareExclusive}), EFOpenError);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileStreamTest, ALockOfAnotherProcessShutsOutExclusiveOpeners)
{
    m_dir.writeFile("f.bin", "data");
    // Even a shared lock keeps the exclusive opener out, while an fmShareDenyNone opener gets in
    // beside both kinds.
    for (const LockKind kind : {LockKind::FlockExclusive, LockKind::FlockShared}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ForeignLock lock(m_path, kind);
        EXPECT_THROW((TFileStream{m_path, fmOpenRead, fmShareExclusive}), EFOpenError);
        EXPECT_NO_THROW((TFileStream{m_path, fmOpenRead, fmShareDenyNone}));
        lock.stop();
        EXPECT_NO_THROW((TFileStream{m_path, fmOpenRead, fmShareExclusive}));
    }
    // And the other way round: the child cannot lock what this process holds.
    TFileStream held(m_path, fmOpenRead, fmShareExclusive);
    // The child asks for a shared lock only and is still refused, which shows that
    // fmShareExclusive holds an exclusive one even for a stream opened for reading.
    EXPECT_THROW((ForeignLock{m_path, LockKind::FlockShared}), std::runtime_error);
}

// /dev/full accepts the open and refuses every write with ENOSPC: buffered
// writes report their failure at the flush, direct ones at once.
TEST_F(FileStreamTest, DeviceWriteErrorsSurface)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TFileStream s("/dev/full", fmOpenReadWrite);
    // Five bytes fit in the buffer, so Write reports success although the device will refuse them;
    // only a flush or Sync brings the error out.
    EXPECT_EQ(s.Write("small", 5), 5);
    try {
        s.FlushBuffer();
        ADD_FAILURE() << "flushed";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Cannot write to \"/dev/full\". No space left on device");
    }
    EXPECT_THROW(s.Sync(), EStreamError);
    const std::string large(200000, 'x');
    // Large enough to go to the device directly. The failure shows as a count of 0, not as an
    // exception.
    EXPECT_EQ(s.Write(large.data(), static_cast<int64_t>(large.size())), 0);
}

}  // namespace
