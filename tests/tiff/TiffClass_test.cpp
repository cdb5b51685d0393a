// Tests of the TIFF page class in the family of page images: registration and copying.
#include "tiff/EnTifGr.h"

#include <gtest/gtest.h>

// The test main has started the TIFF unit with the rest of the imaging library.
TEST(TiffClass, FoundUnderTifAndTiffAndMadeByName)
{
    for (const char* name : {"a.tif", "b.TIF", "c.tiff", "C:\\in\\page.Tiff"}) {
        SCOPED_TRACE(name);
        const TDibGraphicClass* found = FindDibGraphicClass(name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &DibGraphicClassOf<TTiffGraphic>());
    }
    const auto made = NewDibGraphic("scan.tiff");
    const auto* tiff = dynamic_cast<const TTiffGraphic*>(made.get());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(tiff->GetRowsPerStrip(), 16);
    EXPECT_EQ(tiff->GetCompression(), tcNone);
    EXPECT_EQ(TTiffGraphic().NewInstance()->ClassName(), "TTiffGraphic");
}

TEST(TiffClass, StartingTheUnitAgainRegistersNothingTwice)
{
    EnTifGrStartup();
    EnTifGrStartup();
    EnTifGrShutdown();
    EXPECT_EQ(FindDibGraphicClass("x.tif"), &DibGraphicClassOf<TTiffGraphic>());
}

TEST(TiffClass, AssignCopiesRowsPerStripButNeverCompression)
{
    TTiffGraphic source;
    source.NewImage(10, 4, ifBlackWhite, nullptr, 200, 100);
    source.SetPaletteIndex(3, 2, 1);
    source.SetCompression(tcNone);
    source.SetRowsPerStrip(64);

    TTiffGraphic copy;
    copy.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
    copy.SetRowsPerStrip(5);
    copy.Assign(&source);
    EXPECT_EQ(copy.GetRowsPerStrip(), 64);
    EXPECT_EQ(copy.GetCompression(), tcGroup4);
    EXPECT_EQ(copy.GetWidth(), 10);
    EXPECT_EQ(copy.GetPaletteIndex(3, 2), 1);
    EXPECT_EQ(copy.GetYDotsPerInch(), 100);

    // From a plain page image: RowsPerStrip stays, Compression follows the format.
    TDibGraphic plain;
    plain.NewImage(3, 3, ifTrueColor, nullptr, 0, 0);
    copy.Assign(&plain);
    EXPECT_EQ(copy.GetRowsPerStrip(), 64);
    EXPECT_EQ(copy.GetCompression(), tcPackbits);
}

TEST(TiffClass, AssignCopiesAReadersUnboundedRowsPerStrip)
{
    // A value the reader stored (here 10000, outside SetRowsPerStrip's bounds) is
    // copied as it is. Only a load can store it, so load a page that has it.
    TTiffGraphic source;
    source.NewImage(4, 2, ifGray256, nullptr, 0, 0);
    // PackBits: an uncompressed single strip would be divided by the library.
    source.SetCompression(tcPackbits);
    source.SetRowsPerStrip(4096);
    TMemoryStream file;
    source.SaveToStream(file);
    // Patch RowsPerStrip 4096 into 10000 in the directory.
    uint8_t* b = file.Memory();
    const uint32_t dir = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24);
    const uint16_t n = uint16_t(b[dir] | b[dir + 1] << 8);
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t* e = b + dir + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == 278) {
            e[2] = 4;  // LONG
            e[3] = 0;
            const uint32_t v = 10000;
            for (int k = 0; k < 4; ++k)
                e[8 + k] = uint8_t(v >> (8 * k));
        }
    }
    file.SetPosition(0);
    TTiffGraphic loaded;
    loaded.SingleLoadFromStream(file, 1);
    ASSERT_EQ(loaded.GetRowsPerStrip(), 10000);
    TTiffGraphic copy;
    copy.Assign(&loaded);
    EXPECT_EQ(copy.GetRowsPerStrip(), 10000);
}
