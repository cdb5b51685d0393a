// Test main of the Qt test executables: without a display unless told otherwise, one QApplication, imaging library started.
#include "tiff/ImagingLibrary.h"

#include <QApplication>

#include <gtest/gtest.h>

// The platform without a display; the build may name another.
#ifndef VARDALE_TEST_PLATFORM
#define VARDALE_TEST_PLATFORM "offscreen"
#endif

int main(int argc, char** argv)
{
    // Tests run without a display unless the caller chose a platform (Xvfb, a desktop).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", VARDALE_TEST_PLATFORM);
    const ImagingLibrary imaging;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
