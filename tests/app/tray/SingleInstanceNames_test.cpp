// Tests of SingleInstance's name on Linux: one guard per program, user and settings file, however its path is spelt.
#include "app/tray/SingleInstance.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using testsupport::TempDir;

// Keeps one guard as the first holder of a name and, in the same process, starts a second guard
// per case, checking what its tryLock returns and how many knocks the first has received. The
// cases vary the spelling of the settings path, the environment's folders, the settings file and
// the program name. A guard that finds the name taken must also knock, so results and knocks are
// checked together. The knocks arrive through the event loop, which the waits keep turning.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Sets an environment variable for the life of this object.
class ScopedEnv {
public:
    // Whether the variable was set is noted before qputenv changes it. The name is kept as a bare
    // pointer, so it must outlive this object, as a string literal does.
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // A variable that was unset is removed again rather than left empty, since code reading
        // the environment can tell the two apart.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(SingleInstance, OneGuardPerProgramAndSettingsFileWhateverTheFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir.filePath("config"));
    std::filesystem::create_symlink(dir.filePath("config"), dir.filePath("link"));
    // Made on the first start only: the file does not exist yet.
    const QString settings = qs(dir.filePath("config/Vardale.conf"));
    SingleInstance first(QStringLiteral("vardale"), settings);
    ASSERT_EQ(first.tryLock(), SingleInstance::Result::First) << first.problem().toStdString();
    QSignalSpy knocks(&first, &SingleInstance::knocked);

    // A socket path under this folder would reach or pass the 108 bytes Linux allows, so a name
    // built from the runtime folder would fail here.
    const std::string longFolder = dir.filePath(std::string(100, 'r'));
    std::filesystem::create_directories(longFolder);
    const struct {
        const char* name;
        QString program;
        QString settings;
        std::string runtime;  // XDG_RUNTIME_DIR and TMPDIR for the second guard; empty: unchanged
        SingleInstance::Result expected;
    } cases[] = {
        {"the same file", "vardale", settings, "", SingleInstance::Result::Running},
        {"through a linked folder", "vardale", qs(dir.filePath("link/Vardale.conf")), "",
         SingleInstance::Result::Running},
        {"by a path with ..", "vardale", qs(dir.filePath("config/../link/./Vardale.conf")), "",
         SingleInstance::Result::Running},
        {"other runtime and temporary folders, 100 characters long", "vardale", settings, longFolder,
         SingleInstance::Result::Running},
        {"another settings file", "vardale", qs(dir.filePath("other/Vardale.conf")), "", SingleInstance::Result::First},
        {"another program", "vardale-other", settings, "", SingleInstance::Result::First},
    };
    // A running total over the cases: it climbs to 4 with the four Running cases and stays there
    // for the last two.
    int expectedKnocks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the second guard, so they are destroyed after it and the environment is
        // put back only once that guard has gone.
        std::unique_ptr<ScopedEnv> runtime, temp;
        if (!c.runtime.empty()) {
            runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", QByteArray::fromStdString(c.runtime));
            temp = std::make_unique<ScopedEnv>("TMPDIR", QByteArray::fromStdString(c.runtime));
        }
        SingleInstance second(c.program, c.settings);
        EXPECT_EQ(second.tryLock(), c.expected) << second.problem().toStdString();
        if (c.expected == SingleInstance::Result::Running)
            ++expectedKnocks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.count() == expectedKnocks; }, 5000)) << knocks.count();
    }
}

}  // namespace
