// GuiFixture: a temporary settings store, collection and destination folders, and recorders for the program's outward signs.
#pragma once

#include "app/tray/ErrorDisplay.h"
#include "app/tray/Help.h"
#include "app/tray/Main.h"
#include "tests/app/tray/TestStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace guitest {

// A bilevel TIFF of the given number of 16 x 8 pages, each page marked by its number.
inline std::vector<uint8_t> BilevelTiff(uint32_t pages)
{
    std::vector<testsupport::PageSpec> specs;
    for (uint32_t p = 0; p < pages; ++p) {
        testsupport::PageSpec page;
        page.width = 16;
        page.height = 8;
        testsupport::FillPattern(page,
                                 [p](uint32_t x, uint32_t y, uint32_t) { return (x + y + p) % 3 == 0 ? 1u : 0u; });
        specs.push_back(page);
    }
    return testsupport::BuildTiff(specs);
}

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFreshStore(m_dir.filePath("config"));
        m_inDir = m_dir.filePath("in");
        m_outDir = m_dir.filePath("out");
        std::filesystem::create_directories(m_inDir);
        std::filesystem::create_directories(m_outDir);
        m_formerDisplay = SetErrorDisplay([this](const QString& text) { m_errors << text; });
        m_formerOpener = SetHelpOpener([this](const QUrl& url) {
            m_helpUrls.push_back(url);
            return m_helpOpens;
        });
    }

    void TearDown() override
    {
        SetErrorDisplay(m_formerDisplay);
        SetHelpOpener(m_formerOpener);
    }

    // Stores a value as the settings dialog would (text), or any QVariant.
    void store(const QString& key, const QVariant& value) { StoreValue(key, value); }

    // Points the store at the test's folders with the given poll interval.
    void storeFolders(int pollInterval)
    {
        store(QStringLiteral("Settings/TiffInputDir"), QString::fromStdString(m_inDir));
        store(QStringLiteral("Settings/TiffOutputDir"), QString::fromStdString(m_outDir));
        store(QStringLiteral("Settings/PollInterval"), QString::number(pollInterval));
    }

    // Options for a window under test: no settle time, beeps counted.
    MainOptions options(uint32_t firstTickMs)
    {
        MainOptions o;
        o.firstTickMs = firstTickMs;
        o.settleMs = 0;
        o.beep = [this] { ++m_beeps; };
        return o;
    }

    testsupport::TempDir m_dir;
    std::string m_inDir;
    std::string m_outDir;
    QStringList m_errors;
    std::vector<QUrl> m_helpUrls;
    bool m_helpOpens = true;
    int m_beeps = 0;

private:
    ErrorDisplay m_formerDisplay;
    HelpOpener m_formerOpener;
};

}  // namespace guitest
