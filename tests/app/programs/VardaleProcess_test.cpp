// Tests that run the real vardale program: a conversion end to end, one instance per settings file, --quit, a killed instance, a bad stored value.
#include "app/core/Identity.h"
#include "app/core/SourceClaim.h"
#include "tests/app/tray/GuiFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <utime.h>

namespace {

using guitest::BilevelTiff;
using testsupport::CountPages;
using testsupport::ReadFileBytes;
using testsupport::ReadTagU16;
using testsupport::TempDir;

// Launches the built vardale program as child processes in a temporary folder tree and judges it
// from outside, by exit codes, output streams, files, log and /proc. A test writes the settings
// file first and then calls start, which points HOME and the XDG variables into that tree, so the
// instances of one test share settings and log unless the test overrides a variable. An instance
// counts as up when the shared log shows one more start than before; waitUntilFirst keeps that
// count, so instances are awaited one by one, in the order they were started. TearDown kills
// whatever still runs.
constexpr int kWaitMs = 60000;

// GoogleTest builds a new fixture object for every TEST_F, so folders, process list and start
// count begin afresh in each test.
class VardaleProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // VARDALE_BIN_DIR when set, else the bin folder beside this test's folder.
        const char* bin = std::getenv("VARDALE_BIN_DIR");
        // An empty VARDALE_BIN_DIR counts as unset; taken as it is, it would give "/vardale" in
        // the root folder.
        m_program = (bin != nullptr && *bin != '\0') ? QString::fromUtf8(bin) + "/vardale"
                                                     : QCoreApplication::applicationDirPath() + "/../bin/vardale";
        // A fatal failure in SetUp skips the test body, so a missing program is told once, with
        // its path, and not as a row of timeouts.
        ASSERT_TRUE(QFileInfo(m_program).isExecutable()) << m_program.toStdString();
        // The state folder is left out on purpose of the checks: the program has to make it itself
        // before a log can appear. The runtime folder is narrowed to mode 0700 below because Qt
        // can complain on standard error about wider permissions, and several tests compare that
        // stream exactly.
        for (const char* sub : {"config", "runtime", "in", "out", "cache"})
            std::filesystem::create_directories(m_dir.filePath(sub));
        ::chmod(m_dir.filePath("runtime").c_str(), 0700);
    }

    // Runs also when a failed ASSERT left the test body early, so no instance outlives its test.
    // SIGKILL ends a process held by SIGSTOP too, which the stopped-instance test can leave
    // behind.
    void TearDown() override
    {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                // kill() only sends the signal; the wait collects the child, so that its QProcess
                // is not destroyed while it still runs.
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // The given text continues the [Settings] group, so "PollInterval=1\n" becomes a key of that
    // group.
    void writeConfig(const std::string& settings)
    {
        // The file name and folder must match what the program derives from XDG_CONFIG_HOME, which
        // start sets to the config folder.
        m_dir.writeFile("config/Vardale.conf", "[Settings]\nTiffInputDir=" + m_dir.filePath("in") +
                                                   "\nTiffOutputDir=" + m_dir.filePath("out") + "\n" + settings);
    }

    // Starts vardale with the test's folders, no display, and Qt's offscreen platform
    // unless offscreen is false (then no platform is named at all). overrides: other
    // values of environment variables, an empty one to unset the variable.
    QProcess& start(const QStringList& args = {}, bool offscreen = true,
                    const std::map<QString, QString>& overrides = {})
    {
        // Held by pointer so that the reference returned below stays valid when m_processes grows
        // and moves its elements; tests hold several of these references at once.
        auto p = std::make_unique<QProcess>();
        // Begins with the environment of the test run, so that library paths and the like still
        // reach the child; the lines below replace what would tie it to the real user.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_dir.filePath("config")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_dir.filePath("runtime")));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(m_dir.filePath("cache")));
        env.insert("XDG_STATE_HOME", QString::fromStdString(m_dir.filePath("state")));
        env.insert("HOME", QString::fromStdString(m_dir.path()));
        // Removing the variable matters as much as setting it: a platform named in the environment
        // of the test run would otherwise be inherited, and the headless tests would not see a
        // start without one.
        if (offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // Applied last, so an override wins over every value set above. {"XDG_RUNTIME_DIR", ""}
        // takes the variable away altogether; a variable that is set but empty cannot be asked for
        // this way.
        for (const auto& [name, value] : overrides) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        }
        p->setProcessEnvironment(env);
        p->start(m_program, args);
        // An ASSERT cannot stand here, since it returns without a value and this method returns a
        // reference. A process that did not start is stored all the same, and the wait that
        // follows in the test fails.
        EXPECT_TRUE(p->waitForStarted(10000));
        m_processes.push_back(std::move(p));
        return *m_processes.back();
    }

    // Gives an empty text while there is no log, so that waits can poll it before the first
    // instance has made the file.
    std::string logText() const
    {
        return exists("state/vardale/vardale.log") ? m_dir.readFile("state/vardale/vardale.log") : std::string();
    }

    // How many starts the log has told of.
    size_t startsLogged() const
    {
        // Read once, so that the whole count rests on one state of a file that a running instance
        // may still extend.
        const std::string log = logText();
        size_t count = 0;
        // The line written at the end, "] [info] Vardale stopped", begins the same way, so "
        // started" must follow on the same line. A log with one start and one stop gives 1.
        for (size_t at = log.find("] [info] Vardale "); at != std::string::npos;
             at = log.find("] [info] Vardale ", at + 1)) {
            // On a last line without a newline, end is npos; the length is then larger than the
            // rest, and substr cuts it at the end of the text.
            const size_t end = log.find('\n', at);
            if (log.substr(at, end - at).find(" started") != std::string::npos)
                ++count;
        }
        return count;
    }

    // Waits until p, started after every other, has logged its start: it listens
    // for later starts by then.
    bool waitUntilFirst(const QProcess& p)
    {
        // qWaitFor handles events while it waits, so the state of p asked for below is up to date.
        // With m_starts at 0 it waits for the first start in the log, with 1 for the second.
        const bool started = QTest::qWaitFor([&] { return startsLogged() > m_starts; }, kWaitMs);
        // Moves the mark to the present count, so that the next call waits for a start later than
        // this one.
        m_starts = startsLogged();
        return started && p.state() == QProcess::Running;
    }

    // A folder made for the test, readable by its user alone, as runtime folders are.
    QString privateFolder(const std::string& name) const
    {
        // An existing folder is accepted as it is. The permissions are set in a step of their own
        // because those of a new folder depend on the umask.
        std::filesystem::create_directories(m_dir.filePath(name));
        std::filesystem::permissions(m_dir.filePath(name), std::filesystem::perms::owner_all);
        return QString::fromStdString(m_dir.filePath(name));
    }

    bool exists(const std::string& name) const { return m_dir.exists(name); }

    // Declared before the processes, hence destroyed after them: members go in reverse order.
    TempDir m_dir;
    QString m_program;
    // Keeps ended processes too, so the references handed out by start hold until the test is
    // over.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    // The number of starts in the log when waitUntilFirst last returned. A test that removes the
    // log must set it back to 0.
    size_t m_starts = 0;
};

// Whether the process has ended: no longer there, or exited and waiting to be collected.
bool processGone(qint64 pid)
{
    // On Linux this file exists as long as the process has an entry, which includes a child that
    // has exited and that its parent, here the test, has not collected yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The line reads "pid (name) state ...", and the name may hold spaces and brackets itself, so
    // the last bracket counts: in "12 (a) b) Z 1" the character two places after it is Z.
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && (line[state] == 'Z' || line[state] == 'X');
}

// Sends a signal by name ("STOP", "CONT") to a process.
void sendSignal(qint64 pid, const char* name)
{
    // execute returns when the shell has ended, so the signal has been sent by then. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", QStringLiteral("kill -%1 %2").arg(name).arg(pid)}), 0);
}

TEST_F(VardaleProcess, ConvertsTheCollectionFolderAndClosesCleanlyOnTerm)
{
    writeConfig("PollInterval=1\n");
    testsupport::WriteFileBytes(m_dir.filePath("in/fax1.FAX"), BilevelTiff(3));
    // Shows two rules at once: the suffix matches in lower case too, and only the last suffix is
    // replaced, so memo.draft.fax becomes memo.draft.tif.
    testsupport::WriteFileBytes(m_dir.filePath("in/memo.draft.fax"), BilevelTiff(1));
    // This file and the next must both stay: one has the right suffix but no usable content, the
    // other is not a source at all.
    m_dir.writeFile("in/junk.FAX", "no TIFF at all");
    m_dir.writeFile("in/notes.txt", "other suffix");
    // Stays false without the corpus, and the checks on received.FAX are then left out instead of
    // failing.
    bool haveCorpus = false;
    if (const char* corpus = std::getenv("VARDALE_CORPUS")) {
        // A real fax nobody here wrote, when the corpus is at hand.
        const std::string fax = std::string(corpus) + "/commons-imaging/1pagefax.tif";
        if (std::filesystem::exists(fax)) {
            std::filesystem::copy_file(fax, m_dir.filePath("in/received.FAX"));
            haveCorpus = true;
        }
    }

    QProcess& vardale = start();
    // A source is deleted only after its output is in place.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Because deletion comes last, the outputs can be read after this wait without waiting
            // for them too.
            return !exists("in/fax1.FAX") && !exists("in/memo.draft.fax") &&
                   (!haveCorpus || !exists("in/received.FAX"));
        },
        kWaitMs))
        << vardale.readAllStandardError().toStdString();

    const auto fax1 = ReadFileBytes(m_dir.filePath("out/fax1.tif"));
    // Fatal, since the loop below reads a tag from each of three pages.
    ASSERT_EQ(CountPages(fax1), 3u);
    for (uint32_t page = 0; page < 3; ++page) {
        uint16_t compression = 0;
        // Tag 259 is Compression in TIFF, and 4 means CCITT Group 4, the default here because the
        // settings name no output type. Each page has its own directory, so each is asked.
        ASSERT_TRUE(ReadTagU16(fax1, page, 259, compression));
        EXPECT_EQ(compression, 4) << "page " << page;
    }
    EXPECT_EQ(CountPages(ReadFileBytes(m_dir.filePath("out/memo.draft.tif"))), 1u);
    if (haveCorpus) {
        EXPECT_EQ(CountPages(ReadFileBytes(m_dir.filePath("out/received.tif"))), 1u);
    }
    EXPECT_TRUE(exists("in/junk.FAX"));
    EXPECT_TRUE(exists("in/notes.txt"));

    // Sends SIGTERM. A normal exit with code 0 shows that the program handled it; a process ended
    // by the signal itself would be reported as CrashExit.
    vardale.terminate();
    ASSERT_TRUE(vardale.waitForFinished(kWaitMs));
    EXPECT_EQ(vardale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vardale.exitCode(), 0);
    // The failing source left nothing in the destination folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.filePath("out")))
        EXPECT_NE(entry.path().filename().string().rfind(kWorkPrefix, 0), 0u) << entry.path();
}

TEST_F(VardaleProcess, ASecondStartEndsAtOnceWithOneLineAndTheFirstRunsOn)
{
    // An hour between polls keeps conversion work out of a test that is about instances.
    writeConfig("PollInterval=3600\n");
    QProcess& first = start();
    // Without this wait the two starts would race, and either could become the running instance.
    ASSERT_TRUE(waitUntilFirst(first));

    QProcess& second = start();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Compared as a whole, so an additional warning fails the test as well.
    EXPECT_EQ(second.readAllStandardError().toStdString(),
              "vardale: Vardale is already running; this start ends (vardale --quit stops it)\n");
    EXPECT_EQ(second.readAllStandardOutput().toStdString(), "");

    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(VardaleProcess, ALockLeftByAKilledInstanceDoesNotStopTheNextStart)
{
    writeConfig("PollInterval=3600\n");
    QProcess& killed = start();
    ASSERT_TRUE(waitUntilFirst(killed));
    // SIGKILL cannot be handled, so the instance has no chance to tidy up, and what it held on
    // disk stays as it was.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(kWaitMs));

    QProcess& next = start();
    // The log still holds the killed instance's start, so this waits for a second one.
    ASSERT_TRUE(waitUntilFirst(next)) << next.readAllStandardError().toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);

    // It is the instance now: a further start ends at once.
    QProcess& third = start();
    ASSERT_TRUE(third.waitForFinished(kWaitMs));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(next.state(), QProcess::Running);
}

TEST_F(VardaleProcess, AStoredListEndsTheStartWithTheStoresErrorAndStatusOne)
{
    // QSettings reads an unquoted text with a comma as a list of strings, which the store refuses
    // for a single value.
    writeConfig("PollInterval=a, b\n");
    // A source ready for conversion: it would disappear if the program went on in spite of the
    // error.
    testsupport::WriteFileBytes(m_dir.filePath("in/fax1.FAX"), BilevelTiff(1));
    QProcess& vardale = start();
    ASSERT_TRUE(vardale.waitForFinished(kWaitMs));
    EXPECT_EQ(vardale.exitCode(), 1);
    const std::string err = vardale.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Brenlow Vado zez Ezu Zavedidod: Invalid data type for 'PollInterval'"), std::string::npos)
        << err;
    EXPECT_TRUE(exists("in/fax1.FAX"));
}

TEST_F(VardaleProcess, CommandLinesThatEndAtOnce)
{
    // The codes tell three outcomes apart: 0 for a question answered, 2 for a command line that is
    // not accepted, 1 for --quit with nothing to close.
    const struct {
        const char* name;
        QStringList args;
        int exitCode;
        const char* out;  // a text standard output holds; "" means empty
        const char* err;  // a text standard error holds; "" means empty
    } cases[] = {
        {"help", {"--help"}, 0, "--headless", ""},
        {"short help", {"-h"}, 0, "--quit", ""},
        {"version", {"--version"}, 0, "vardale ", ""},
        {"unknown option", {"--bogus"}, 2, "", "vardale: Unknown option 'bogus'."},
        {"an argument", {"file.FAX"}, 2, "", "vardale: unexpected argument 'file.FAX'"},
        {"quit with none running", {"--quit"}, 1, "", "vardale: Vardale is not running\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without any platform named: none of these may need a display.
        QProcess& p = start(c.args, false);
        ASSERT_TRUE(p.waitForFinished(kWaitMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const std::string out = p.readAllStandardOutput().toStdString();
        const std::string err = p.readAllStandardError().toStdString();
        // An empty expectation needs a branch of its own, because a search for "" succeeds in any
        // text and would prove nothing.
        if (*c.out == '\0') {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        }
        if (*c.err == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        if (c.exitCode == 2) {
            EXPECT_NE(err.find("--headless"), std::string::npos) << "usage follows the error";
        }
    }
    QProcess& version = start({"--version"});
    ASSERT_TRUE(version.waitForFinished(kWaitMs));
    EXPECT_EQ(version.readAllStandardOutput().toStdString(), std::string("vardale ") + kVardaleVersion + "\n");
    // None of the starts above, which share one state folder, has made a log.
    EXPECT_FALSE(exists("state/vardale/vardale.log"));
}

TEST_F(VardaleProcess, HelpNamesTheSettingsAndLogFilesWhereTheEnvironmentPutsThem)
{
    QProcess& p = start({"--help"});
    ASSERT_TRUE(p.waitForFinished(kWaitMs));
    const std::string out = p.readAllStandardOutput().toStdString();
    // Both paths lie in this test's folder, so they match only if the program follows
    // XDG_CONFIG_HOME and XDG_STATE_HOME.
    EXPECT_NE(out.find("Settings: " + m_dir.filePath("config/Vardale.conf") + ". Log: " +
                       m_dir.filePath("state/vardale/vardale.log") + " and standard error."),
              std::string::npos)
        << out;
    // LoadSettings creates a missing settings file, so its absence shows that --help ends before
    // settings are loaded.
    EXPECT_FALSE(exists("config/Vardale.conf"));
}

TEST_F(VardaleProcess, QuitClosesTheRunningInstanceAsItsMenuDoes)
{
    writeConfig("PollInterval=3600\n");
    // What a job of this host that was killed left is removed; so is its claim.
    const JobTag killed{JobTag::Next().host, 0x7ffffff0u, 1};
    const std::string leftWork = "out/" + std::string(kWorkPrefix) + killed.Text() + ".in";
    m_dir.writeFile(leftWork, "left by a job");
    QProcess& first = start();
    ASSERT_TRUE(waitUntilFirst(first));
    // Taken while the process runs; QProcess gives 0 as the id once it has ended.
    const qint64 pid = first.processId();

    QElapsedTimer clock;
    clock.start();
    QProcess& quit = start({"--quit"});
    ASSERT_TRUE(quit.waitForFinished(kWaitMs));
    // It returns once the instance has ended, and not before.
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(quit.exitCode(), 0);
    EXPECT_EQ(quit.readAllStandardError().toStdString(), "");
    std::cout << "vardale --quit took " << clock.elapsed() << " ms\n";

    // processGone looks past QProcess; the exit status and code are known only after this wait has
    // collected the child.
    ASSERT_TRUE(first.waitForFinished(kWaitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(exists(leftWork));
    EXPECT_NE(logText().find("] [info] Vardale stopped"), std::string::npos) << logText();
}

TEST_F(VardaleProcess, QuitGivesUpOnAStoppedInstanceAfterTenSecondsAndTheRequestStands)
{
    writeConfig("PollInterval=3600\n");
    QProcess& first = start();
    ASSERT_TRUE(waitUntilFirst(first));
    const qint64 pid = first.processId();
    // SIGSTOP freezes the instance without ending it: it keeps its open files but can answer
    // nothing.
    sendSignal(pid, "STOP");

    QElapsedTimer clock;
    clock.start();
    QProcess& quit = start({"--quit"});
    ASSERT_TRUE(quit.waitForFinished(kWaitMs));
    EXPECT_EQ(quit.exitCode(), 1);
    EXPECT_EQ(quit.readAllStandardError().toStdString(), "vardale: Vardale did not close within 10 s\n");
    // Half a second below the announced 10 s leaves room for differences between the two clocks.
    EXPECT_GE(clock.elapsed(), 9500);
    // A stopped process has the state T, which processGone does not count as ended, so this also
    // shows that --quit does not kill.
    EXPECT_FALSE(processGone(pid));

    // Once it runs again it reads the request and closes.
    sendSignal(pid, "CONT");
    // No second --quit is sent, so the request made during the stop has to be what ends the
    // instance.
    ASSERT_TRUE(first.waitForFinished(kWaitMs));
    EXPECT_EQ(first.exitCode(), 0);
}

// Whatever the runtime and temporary folders, one instance runs per user and
// settings file, later starts end at once, and --quit reaches it; another settings
// file has an instance of its own.
TEST_F(VardaleProcess, OneInstancePerSettingsFileWhateverTheRuntimeFolder)
{
    writeConfig("PollInterval=3600\n");
    // The copy has the same content, so only its path can make the second instance a separate one.
    std::filesystem::create_directories(m_dir.filePath("config2"));
    std::filesystem::copy_file(m_dir.filePath("config/Vardale.conf"), m_dir.filePath("config2/Vardale.conf"));
    // Nearly 100 characters: too long for a socket's path beside the runtime folder's.
    const std::string longName = "runtime-" + std::string(100 - m_dir.path().size() - 9, 'r');
    const QString longRuntime = privateFolder(longName);
    // With a test folder of 20 characters: 20, a slash, 8 for "runtime-" and 71 times r make 100.
    // A Linux socket path has 108 bytes with its closing zero, which leaves 7 for a slash and a
    // name.
    ASSERT_EQ(longRuntime.size(), 100);
    using Env = std::map<QString, QString>;
    const struct {
        const char* name;
        Env first;
        Env second;  // also of the --quit that follows
        bool secondRuns;
    } cases[] = {
        {"another runtime folder", {}, {{"XDG_RUNTIME_DIR", privateFolder("runtime2")}}, false},
        {"no runtime folder, another temporary folder",
         {},
         {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", privateFolder("tmp2")}},
         false},
        {"a runtime folder of 100 characters",
         {{"XDG_RUNTIME_DIR", longRuntime}},
         {{"XDG_RUNTIME_DIR", longRuntime}},
         false},
        {"another settings file", {}, {{"XDG_CONFIG_HOME", QString::fromStdString(m_dir.filePath("config2"))}}, true},
    };
    // Every round must end with no instance left, since the next one starts again with the first
    // settings file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess& first = start({}, true, c.first);
        ASSERT_TRUE(waitUntilFirst(first)) << first.readAllStandardError().toStdString();
        QProcess& second = start({}, true, c.second);
        // Needed only where the second start keeps running, and read before --quit for the sake of
        // a valid id.
        const qint64 secondPid = second.processId();
        if (c.secondRuns) {
            ASSERT_TRUE(waitUntilFirst(second)) << second.readAllStandardError().toStdString();
        } else {
            ASSERT_TRUE(second.waitForFinished(kWaitMs));
            EXPECT_EQ(second.exitCode(), 0);
            // Without a runtime folder Qt itself says where it would have one, first.
            const std::string err = second.readAllStandardError().toStdString();
            const std::string line = "vardale: Vardale is already running; this start ends (vardale --quit stops it)\n";
            // Compares the tail only: with 120 characters of output and a line of 80, from
            // position 40. The size test comes first because the unsigned subtraction would wrap
            // around for a shorter output.
            EXPECT_TRUE(err.size() >= line.size() && err.compare(err.size() - line.size(), line.size(), line) == 0)
                << err;
        }

        // Sent with the second start's environment: it must reach the first instance where the
        // second ended at once, and the second where that one runs.
        QProcess& quit = start({"--quit"}, true, c.second);
        ASSERT_TRUE(quit.waitForFinished(kWaitMs));
        EXPECT_EQ(quit.exitCode(), 0) << quit.readAllStandardError().toStdString();
        if (c.secondRuns) {
            EXPECT_TRUE(processGone(secondPid));
            // Shows that the request stayed with its own settings file; the first instance then
            // needs a --quit with its own environment.
            EXPECT_EQ(first.state(), QProcess::Running);
            QProcess& quitFirst = start({"--quit"}, true, c.first);
            ASSERT_TRUE(quitFirst.waitForFinished(kWaitMs));
            EXPECT_EQ(quitFirst.exitCode(), 0);
        }
        ASSERT_TRUE(first.waitForFinished(kWaitMs));
        EXPECT_EQ(first.exitCode(), 0);
        // The log is kept from round to round, so this covers the rounds before as well.
        EXPECT_EQ(logText().find("no single-instance guard"), std::string::npos) << logText();
    }
}

// No display and no platform named: headless, said on standard error; --headless says
// nothing. Both make the default folders, poll at once, and log to the state folder.
TEST_F(VardaleProcess, HeadlessRunsThePollerAloneAndLogsWhatItDoes)
{
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "--headless" : "no display");
        // Both rounds use the same folder: a late.tif left by the first would satisfy the second's
        // wait at once, and old log lines would pass its checks.
        std::filesystem::remove_all(m_dir.filePath("tifs"));
        std::filesystem::remove_all(m_dir.filePath("state"));
        // The log was just removed. With a mark of 1 kept from the first round, the single start
        // in the new log would never exceed it.
        m_starts = 0;
        // The default folders, ~/tifs/in and ~/tifs/out; a short poll interval.
        m_dir.writeFile("config/Vardale.conf", "[Settings]\nPollInterval=1\n");
        QProcess& vardale = start(asked ? QStringList{"--headless"} : QStringList{}, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return exists("tifs/in") && exists("tifs/out"); }, kWaitMs))
            << vardale.readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntilFirst(vardale));
        testsupport::WriteFileBytes(m_dir.filePath("tifs/in/late.FAX"), BilevelTiff(2));
        m_dir.writeFile("tifs/in/junk.FAX", "no TIFF at all");
        ASSERT_TRUE(QTest::qWaitFor([&] { return exists("tifs/out/late.tif"); }, kWaitMs))
            << vardale.readAllStandardError().toStdString();
        // A failed source leaves no output to wait for, so the log has to tell that it was tried.
        ASSERT_TRUE(QTest::qWaitFor([&] { return logText().find("failed junk.FAX") != std::string::npos; }, kWaitMs));

        vardale.terminate();
        ASSERT_TRUE(vardale.waitForFinished(kWaitMs));
        EXPECT_EQ(vardale.exitCode(), 0);
        // Still the whole stream: the messages after the assertions above are evaluated only when
        // one fails, so nothing has been read from it before.
        const std::string err = vardale.readAllStandardError().toStdString();
        const std::string log = logText();
        for (const char* line : {"] [info] Vardale 3.1", "] [info] converted late.FAX: 2 pages into late.tif in ",
                                 "] [error] failed junk.FAX: ", "] [info] Vardale stopped"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
            EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        }
        // One comparison serves both rounds: the notice must be there when nobody asked for
        // headless, and must be missing with --headless.
        EXPECT_EQ(err.find("running headless") != std::string::npos, !asked) << err;
        // rfind from position 0 can match only at the very beginning, so this asks whether the
        // stream starts with the notice.
        EXPECT_EQ(err.rfind("vardale: no display", 0) == 0, !asked) << err;
    }
}

}  // namespace
