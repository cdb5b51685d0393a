// Tests of SingleInstance's name on Windows: one guard per program, user and settings store, whatever the case of its path.
#include "app/tray/SingleInstance.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TempDir;

// Holds a name with one guard and tries a second guard against it for each case, in the same
// process. Upper-case letters or a detour through .. must still meet the first guard and knock on
// it, while another settings file or program name must get a name of its own. Results and the
// running count of knocks are checked together.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

TEST(SingleInstance, OneGuardPerProgramAndSettingsStoreWhateverTheCase)
{
    TempDir dir;
    // Neither the config folder nor the file is created, so the name has to come from the path's
    // text, without the file being there.
    const QString settings = qs(dir.filePath("config/Vardale.conf"));
    SingleInstance first(QStringLiteral("vardale"), settings);
    ASSERT_EQ(first.tryLock(), SingleInstance::Result::First) << first.problem().toStdString();
    QSignalSpy knocks(&first, &SingleInstance::knocked);

    const struct {
        const char* name;
        QString program;
        QString settings;
        SingleInstance::Result expected;
    } cases[] = {
        {"the same file", "vardale", settings, SingleInstance::Result::Running},
        {"in other letters", "vardale", settings.toUpper(), SingleInstance::Result::Running},
        {"by a path with ..", "vardale", qs(dir.filePath("other/../config/./Vardale.conf")),
         SingleInstance::Result::Running},
        {"another settings file", "vardale", qs(dir.filePath("other/Vardale.conf")), SingleInstance::Result::First},
        {"another program", "vardale-other", settings, SingleInstance::Result::First},
    };
    // Rises to 3 over the three Running cases and stays there for the two that get a name of their
    // own.
    int expectedKnocks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance second(c.program, c.settings);
        EXPECT_EQ(second.tryLock(), c.expected) << second.problem().toStdString();
        if (c.expected == SingleInstance::Result::Running)
            ++expectedKnocks;
        // The wait turns the event loop, without which the first guard, living in this same
        // thread, could not report a knock.
        EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.count() == expectedKnocks; }, 5000)) << knocks.count();
    }
}

}  // namespace
