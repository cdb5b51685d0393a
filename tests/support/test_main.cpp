// Test main of the non-GUI test executables: starts the imaging library, runs every test.
#include "tiff/ImagingLibrary.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Nothing of libtiff's may reach the console, also from fixture builders: the
    // library silences libtiff's process-wide handlers.
    const ImagingLibrary imaging;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
