// Tests of PollTimer: periods beyond QTimer's int, and when a new or repeated period or a start takes effect.
#include "app/tray/PollTimer.h"

#include <QSignalSpy>
#include <QTest>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Four weeks are 28 * 86400 * 1000 = 2419200000 ms. That is above INT_MAX (2147483647) but still
// fits an unsigned 32-bit integer.
constexpr uint32_t kFourWeeksMs = 2419200000u;

// A timer on a clock the test moves, with 1 ms slices so that it looks at the
// clock often.
struct FakeClockTimer {
    // Must stay declared before the timer: members are initialised in this order, and the timer's
    // clock reads this one through the captured pointer.
    int64_t now = 1000;
    PollTimer timer{nullptr, [this] { return now; }, 1};
};

TEST(PollTimer, FourWeekPeriodTicksAtItsDeadlineAndNotBefore)
{
    FakeClockTimer t;
    QSignalSpy ticks(&t.timer, &PollTimer::timeout);
    t.timer.setInterval(kFourWeeksMs);
    t.timer.start();
    EXPECT_EQ(t.timer.interval(), kFourWeeksMs);
    EXPECT_EQ(t.timer.deadline(), 1000 + int64_t(kFourWeeksMs));

    // Leaves the clock at 2419200999, one millisecond short of the deadline 2419201000. The wait
    // lets many slices look at the clock without a tick.
    t.now += int64_t(kFourWeeksMs) - 1;
    QTest::qWait(30);
    EXPECT_EQ(ticks.count(), 0);

    t.now += 1;
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(ticks.count(), 1);
    // The next tick is one period after this one.
    EXPECT_EQ(t.timer.deadline(), t.now + int64_t(kFourWeeksMs));
    EXPECT_TRUE(t.timer.isActive());
}

TEST(PollTimer, FourWeekPeriodOnTheRealClockArmsWithoutQtComplaining)
{
    // Static, because only a lambda without captures converts to the plain function pointer Qt
    // wants. It outlives a run of the test, hence the clear.
    static std::vector<std::string> warnings;
    warnings.clear();
    const QtMessageHandler former =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.push_back(text.toStdString());
        });
    PollTimer timer;
    timer.setInterval(kFourWeeksMs);
    timer.start();
    QTest::qWait(10);
    // The former handler goes back before the checks, so nothing they print lands in the list.
    qInstallMessageHandler(former);

    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(timer.isActive());
    EXPECT_GT(timer.remainingMs(), int64_t(INT_MAX));
    EXPECT_LE(timer.remainingMs(), int64_t(kFourWeeksMs));
}

TEST(PollTimer, WhenAPeriodOrAStartTakesEffect)
{
    // Each case starts with a timer running at 10 s since t = 1000 and then, at
    // t = 5000, does what the case says.
    const struct {
        const char* name;
        std::function<void(PollTimer&)> act;
        bool active;
        // An undisturbed count ends at 1000 + 10000 = 11000. One begun afresh at 5000 ends at 5000
        // plus the period, such as 65000 or 7000. The -1 of the stopped row is not compared with a
        // deadline.
        int64_t deadline;
        uint32_t interval;
    } cases[] = {
        {"same period: undisturbed", [](PollTimer& t) { t.setInterval(10000); }, true, 11000, 10000},
        {"new period: counts afresh", [](PollTimer& t) { t.setInterval(60000); }, true, 65000, 60000},
        {"start while running: undisturbed", [](PollTimer& t) { t.start(); }, true, 11000, 10000},
        {"stop then start: counts afresh",
         [](PollTimer& t) {
             t.stop();
             t.start();
         },
         true, 15000, 10000},
        {"new period while stopped, then start",
         [](PollTimer& t) {
             t.stop();
             t.setInterval(2000);
             t.start();
         },
         true, 7000, 2000},
        {"stopped", [](PollTimer& t) { t.setEnabled(false); }, false, -1, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClockTimer t;
        t.timer.setInterval(10000);
        t.timer.start();
        t.now = 5000;
        c.act(t.timer);
        EXPECT_EQ(t.timer.isActive(), c.active);
        EXPECT_EQ(t.timer.interval(), c.interval);
        if (c.active)
            EXPECT_EQ(t.timer.deadline(), c.deadline);
        else
            EXPECT_EQ(t.timer.remainingMs(), -1);
    }
}

TEST(PollTimer, AHandlerThatStopsTheTimerHasTheLastWord)
{
    FakeClockTimer t;
    int ticks = 0;
    QObject::connect(&t.timer, &PollTimer::timeout, [&] {
        ++ticks;
        // Stops the timer from inside its own signal. If the timer armed itself again after the
        // handler returned, the ten further periods below would bring a second tick.
        t.timer.stop();
    });
    t.timer.setInterval(100);
    t.timer.start();
    t.now += 100;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 1; }, 2000));
    t.now += 1000;
    QTest::qWait(20);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(t.timer.isActive());
}

TEST(PollTimer, PeriodZeroStaysEnabledButNeverTicks)
{
    FakeClockTimer t;
    QSignalSpy ticks(&t.timer, &PollTimer::timeout);
    t.timer.setInterval(0);
    t.timer.start();
    t.now += 1000000;
    QTest::qWait(20);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_TRUE(t.timer.isActive());
    // The same value as for a stopped timer, so only isActive() tells the two apart.
    EXPECT_EQ(t.timer.remainingMs(), -1);
}

}  // namespace
