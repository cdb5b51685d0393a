// Tests of StopSignals on Windows: the end of the session, told to the program's hidden window, is received once per end.
#include "app/tray/StopSignals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

HWND stopWindow()
{
    return FindWindowExW(nullptr, nullptr, L"VardaleStopRequests", nullptr);
}

TEST(StopSignals, TheEndOfTheSessionIsReceivedWhileItIsHandled)
{
    StopSignals stop;
    QSignalSpy received(&stop, &StopSignals::received);
    const HWND window = stopWindow();
    ASSERT_NE(window, nullptr);
    // Asked first: the session may end.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(received.count(), 0);
    // An end that was called off closes nothing.
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_EQ(received.count(), 0);
    // The process may be ended as soon as the message is answered: the program has
    // closed by then, not merely been asked to.
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(received.count(), 1);
}

TEST(StopSignals, TheWindowGoesWithTheObject)
{
    {
        StopSignals stop;
        EXPECT_NE(stopWindow(), nullptr);
    }
    EXPECT_EQ(stopWindow(), nullptr);
}

}  // namespace
