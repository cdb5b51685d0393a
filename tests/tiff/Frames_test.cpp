// Tests of the frames of a multi-image stream: loading every page as a frame, stepping, notifications, animation.
#include "tests/support/MessageOf.h"
#include "tests/tiff/TiffTestUtil.h"

#include <tiffio.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using namespace tifftest;

namespace {

using testsupport::MessageOf;

// Page n (from 1) is 2 + n pixels wide, two rows of 8-bit grey, value 50 * n + x.
std::vector<uint8_t> greyTiff(int pages)
{
    // Page 3 is 5 pixels wide with the values 150 to 154. Values have to fit in 8 bits, which
    // holds up to 4 pages (200 to 205); a fifth would reach 256.
    std::vector<PageSpec> specs;
    for (int n = 1; n <= pages; ++n) {
        PageSpec p;
        p.width = static_cast<uint32_t>(2 + n);
        p.height = 2;
        p.bitsPerSample = 8;
        FillPattern(p, [n](uint32_t x, uint32_t, uint32_t) { return static_cast<uint32_t>(50 * n) + x; });
        specs.push_back(p);
    }
    return BuildTiff(specs);
}

// Width alone tells the pages apart; the two pixels lie in different rows and columns, so swapped
// coordinates or rows show up. Page 2 must be 4 wide with the greys 100 and 101.
bool showsPage(const TDibGraphic& g, int n)
{
    return g.GetWidth() == 2 + n && g.GetHeight() == 2 && g.GetRGB(0, 1) == MakeRgb(50 * n, 50 * n, 50 * n) &&
           g.GetRGB(1, 0) == MakeRgb(50 * n + 1, 50 * n + 1, 50 * n + 1);
}

// An animation timer that writes what is done to it into a log, and can be fired.
struct TimerLog {
    std::vector<std::string> events;
    // The callback the graphic handed to the factory; calling it plays a tick without waiting for
    // real time.
    std::function<void()> fire;
};

class LoggingTimer : public TAnimationTimer {
public:
    explicit LoggingTimer(TimerLog& log) : m_log(log) {}
    void Start(int32_t intervalMs) override { m_log.events.push_back("start " + std::to_string(intervalMs)); }
    void Stop() override { m_log.events.push_back("stop"); }

private:
    // A reference to the fixture's log, so the entries outlive the timer that wrote them.
    TimerLog& m_log;
};

class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is global and captures the fixture, so TearDown has to remove it before the
        // fixture is destroyed. A newly made timer replaces fire, which therefore reaches the
        // latest one.
        SetAnimationTimerFactory([this](std::function<void()> onTimer) {
            m_timers.events.push_back("made");
            m_timers.fire = std::move(onTimer);
            return std::make_unique<LoggingTimer>(m_timers);
        });
    }
    void TearDown() override { SetAnimationTimerFactory(nullptr); }

    void load(TDibGraphic& g, const std::vector<uint8_t>& file)
    {
        // The stream dies when this returns, so later checks of the frames work only if the load
        // has taken over everything it needs.
        TMemoryStream s;
        loadStream(s, file);
        g.LoadFromStream(s);
    }

    TimerLog m_timers;
};

TEST_F(Frames, ThreePagesStepOneTwoThreeOneWithOneNotificationPerSwitch)
{
    TTiffGraphic g;
    int changes = 0;
    g.OnChange = [&](TDibGraphic& sender) {
        EXPECT_EQ(&sender, &g);
        ++changes;
    };
    g.SetMultiLoad(true);
    load(g, greyTiff(3));

    ASSERT_EQ(g.GetFrameCount(), 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(dynamic_cast<TTiffGraphic*>(&g.GetFrame(n)), nullptr);
        EXPECT_TRUE(showsPage(g.GetFrame(n), n));
    }
    EXPECT_EQ(g.GetCurrentFrame(), 1);
    EXPECT_TRUE(showsPage(g, 1));
    // The load raises a single notification, for showing frame 1, and none for each page read.
    EXPECT_EQ(changes, 1);

    const int steps[] = {2, 3, 1};
    for (int n : steps) {
        SCOPED_TRACE(n);
        g.SetCurrentFrame(n);
        EXPECT_EQ(g.GetCurrentFrame(), n);
        EXPECT_TRUE(showsPage(g, n));
    }
    // One from the load and three from the steps.
    EXPECT_EQ(changes, 4);

    g.SetCurrentFrame(1);  // already shown
    EXPECT_EQ(changes, 4);

    // The timer's event walks the same round.
    for (int n : {2, 3, 1}) {
        g.AnimateTimer();
        EXPECT_EQ(g.GetCurrentFrame(), n);
        EXPECT_TRUE(showsPage(g, n));
    }
    EXPECT_EQ(changes, 7);
}

TEST_F(Frames, AFrameNumberOutsideTheFramesIsRefused)
{
    TTiffGraphic g;
    // Frames count from 1, but before any load there are none, so even frame 1 is refused.
    EXPECT_EQ(MessageOf([&] { g.GetFrame(1); }), "Frame 1 does not exist");
    g.SetMultiLoad(true);
    load(g, greyTiff(3));
    int changes = 0;
    // Attached after the load, so the count starts at 0 and any notification from a refused switch
    // would show.
    g.OnChange = [&](TDibGraphic&) { ++changes; };
    for (int n : {0, 4, -1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(MessageOf([&] { g.GetFrame(n); }), "Frame " + std::to_string(n) + " does not exist");
        EXPECT_EQ(MessageOf([&] { g.SetCurrentFrame(n); }), "Frame " + std::to_string(n) + " does not exist");
    }
    EXPECT_EQ(g.GetCurrentFrame(), 1);
    EXPECT_TRUE(showsPage(g, 1));
    EXPECT_EQ(changes, 0);
}

TEST_F(Frames, ASinglePageStreamLoadsIntoTheImageItself)
{
    TTiffGraphic g;
    g.SetMultiLoad(true);
    load(g, greyTiff(1));
    // With just one page the load drops the multi-load mode and makes no frames; the current frame
    // is then -1.
    EXPECT_FALSE(g.GetMultiLoad());
    EXPECT_EQ(g.GetFrameCount(), 0);
    EXPECT_EQ(g.GetCurrentFrame(), -1);
    EXPECT_TRUE(showsPage(g, 1));
}

TEST_F(Frames, WithoutMultiLoadTheImageToLoadIsLoaded)
{
    TTiffGraphic g;
    g.ImageToLoad = 2;
    load(g, greyTiff(3));
    EXPECT_EQ(g.GetFrameCount(), 0);
    EXPECT_TRUE(showsPage(g, 2));
}

TEST_F(Frames, ASecondLoadAppendsItsFramesBehindTheFirst)
{
    TTiffGraphic g;
    g.SetMultiLoad(true);
    load(g, greyTiff(2));
    // The mode is requested again before the second load, since a load can switch it off.
    g.SetMultiLoad(true);
    load(g, greyTiff(3));
    ASSERT_EQ(g.GetFrameCount(), 5);
    EXPECT_TRUE(showsPage(g.GetFrame(2), 2));
    // Numbering continues across loads: frames 1 and 2 come from the first file, 3 to 5 are pages
    // 1 to 3 of the second.
    EXPECT_TRUE(showsPage(g.GetFrame(3), 1));
    EXPECT_TRUE(showsPage(g.GetFrame(5), 3));
    // Frame 1 was shown already, so the image still shows the first load's page.
    EXPECT_EQ(g.GetCurrentFrame(), 1);
    EXPECT_TRUE(showsPage(g, 1));
}

// Counts the images by the stream's first byte and loads image n as an image n
// pixels wide; remembers where each load began.
class CountedGraphic : public TDibGraphic {
public:
    // Names this class to the loader; the test below relies on the frames being of it to read
    // their loadedAt.
    const TDibGraphicClass& ClassType() const override { return DibGraphicClassOf<CountedGraphic>(); }
    int32_t GetImageCount(TStream& stream) override
    {
        uint8_t count = 0;
        // Reading the count moves the stream on by one byte, so a load that did not return to its
        // start would begin at 4 instead of 3.
        stream.ReadBuffer(&count, 1);
        return count;
    }
    void SingleLoadFromStream(TStream& stream, int32_t number) override
    {
        loadedAt = stream.GetPosition();
        NewImage(number, 1, ifGray256, nullptr, 0, 0);
    }
    // Stays at -1 as long as this object has not loaded an image itself.
    int64_t loadedAt = -1;
};

TEST(FramesLoad, EveryLoadStartsWhereTheLoadBegan)
{
    for (uint8_t count : {uint8_t{1}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(count));
        TMemoryStream s;
        // Three filler bytes precede the count. A loader that went back to position 0 instead of
        // the starting position would take 0xEE, 238, as the number of images.
        const uint8_t bytes[] = {0xEE, 0xEE, 0xEE, count};
        s.WriteBuffer(bytes, sizeof bytes);
        s.SetPosition(3);
        CountedGraphic g;
        g.ImageToLoad = 1;
        g.SetMultiLoad(true);
        g.LoadFromStream(s);
        if (count == 1) {
            EXPECT_EQ(g.loadedAt, 3);
            EXPECT_EQ(g.GetFrameCount(), 0);
            EXPECT_EQ(g.GetWidth(), 1);
        } else {
            ASSERT_EQ(g.GetFrameCount(), 3);
            for (int n = 1; n <= 3; ++n) {
                auto& frame = dynamic_cast<CountedGraphic&>(g.GetFrame(n));
                EXPECT_EQ(frame.loadedAt, 3);
                EXPECT_EQ(frame.GetWidth(), n);
            }
            // With several images each frame loads itself, and the graphic that holds them never
            // does.
            EXPECT_EQ(g.loadedAt, -1);
        }
    }
}

TEST_F(Frames, TheTimerRunsOnlyWhileAnimatedWithFrames)
{
    TTiffGraphic g;
    g.SetAnimated(true);  // no frames yet: no timer
    EXPECT_TRUE(m_timers.events.empty());

    g.SetMultiLoad(true);
    load(g, greyTiff(3));  // the load stops the animation and starts it again
    // No stop is logged although the load stops the animation, because no timer existed until
    // there were frames.
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"made", "start 200"}));
    m_timers.events.clear();

    m_timers.fire();
    EXPECT_EQ(g.GetCurrentFrame(), 2);
    // A tick stops the timer, switches the frame and starts it again; the same timer is reused, so
    // there is no second "made".
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"stop", "start 200"}));
    m_timers.events.clear();

    g.SetAnimated(false);
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"stop"}));
    m_timers.events.clear();

    // Stepping by hand while stopped does not start the timer.
    g.AnimateTimer();
    EXPECT_EQ(g.GetCurrentFrame(), 3);
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"stop"}));
}

TEST_F(Frames, StoppingTheAnimationDuringASwitchSticks)
{
    TTiffGraphic g;
    g.SetMultiLoad(true);
    load(g, greyTiff(3));
    g.SetAnimated(true);
    // The handler runs inside the tick, after the timer was stopped and before it would be started
    // again.
    g.OnChange = [](TDibGraphic& sender) { sender.SetAnimated(false); };
    m_timers.events.clear();

    m_timers.fire();
    EXPECT_EQ(g.GetCurrentFrame(), 2);
    EXPECT_FALSE(g.GetAnimated());
    // The first stop comes from the tick, the second from the handler. A start behind them would
    // mean that the tick had ignored the handler's change.
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"stop", "stop"}));
}

TEST_F(Frames, AFailedLoadRestoresTheAnimation)
{
    TTiffGraphic g;
    g.SetMultiLoad(true);
    load(g, greyTiff(2));
    g.SetAnimated(true);
    m_timers.events.clear();

    g.SetMultiLoad(true);
    EXPECT_THROW(load(g, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}), ETiffError);
    EXPECT_TRUE(g.GetAnimated());
    EXPECT_EQ(g.GetFrameCount(), 2);
    // The timer is stopped for the load and started again although the load raised, and the two
    // earlier frames stay in place.
    EXPECT_EQ(m_timers.events, (std::vector<std::string>{"stop", "start 200"}));
}

}  // namespace
