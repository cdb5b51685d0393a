// Test main of the Qt test executables: offscreen unless told otherwise, one QApplication, imaging library started.
#include "tiff/ImagingLibrary.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Tests run without a display unless the caller chose a platform (Xvfb, a desktop).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const ImagingLibrary imaging;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
