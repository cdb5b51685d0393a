// Test main of the Qt test executables: offscreen unless told otherwise, one QApplication, imaging library started.
#include "tiff/ImagingLibrary.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Tests run without a display unless the caller chose a platform (Xvfb, a desktop).
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const ImagingLibrary imaging;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
