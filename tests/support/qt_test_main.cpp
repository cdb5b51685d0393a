// Test main of the Qt test executables: offscreen unless told otherwise, one QApplication, imaging units started.
#include "imaging/EnDiGrph.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Tests run without a display unless the caller chose a platform (Xvfb, a desktop).
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    EnDiGrphStartup();
    const int result = RUN_ALL_TESTS();
    EnDiGrphShutdown();
    return result;
}
