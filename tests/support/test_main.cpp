// Test main of the non-GUI test executables: starts the imaging unit, runs every test.
#include "imaging/EnDiGrph.h"

#include <gtest/gtest.h>

#include <tiffio.h>

int main(int argc, char** argv)
{
    // Nothing of libtiff's may reach the console, also from fixture builders.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    EnDiGrphStartup();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    EnDiGrphShutdown();
    return result;
}
