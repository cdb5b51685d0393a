// Tests of the image class registry: lookups by file name, making images by name, unit start-up and shutdown.
#include "imaging/EnDiGrph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class PageGraphic : public TDibGraphic {
public:
    std::string ClassName() const override { return "TPageGraphic"; }
    const TDibGraphicClass& ClassType() const override { return DibGraphicClassOf<PageGraphic>(); }
};

class LateGraphic : public TDibGraphic {
public:
    std::string ClassName() const override { return "TLateGraphic"; }
    const TDibGraphicClass& ClassType() const override { return DibGraphicClassOf<LateGraphic>(); }
};

const TDibGraphicClass* const kPage = &DibGraphicClassOf<PageGraphic>();
const TDibGraphicClass* const kLate = &DibGraphicClassOf<LateGraphic>();

std::string nameOf(const TDibGraphicClass* c)
{
    return c ? c->Name : std::string("nil");
}

// The registry lives for the whole process: the rows are made once, in the order
// that the tests rely on (the later class comes second under an existing key). The
// keys are the tests' own: the test main has registered the TIFF class under its.
class Registry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterDibGraphic("PIC", "Page file", *kPage);
        RegisterDibGraphic("pict", "Page file", *kPage);
        RegisterDibGraphic("pic", "Late file", *kLate);
        RegisterDibGraphic("pgl", "Late file", *kLate);
    }
};

TEST_F(Registry, FindsTheClassByTheExtensionOfTheLastComponent)
{
    struct Case {
        const char* fileName;
        const TDibGraphicClass* expected;
    };
    const Case cases[] = {
        {"C:\\in\\page.pic", kPage},
        {"scan.PICT", kPage},
        {"archive.tar.pic", kPage},
        {"/home/u/in.d/page.Pic", kPage},
        {".pic", kPage},
        {"a.pgl", kLate},
        // A bare extension, in any case.
        {"pic", kPage},
        {"PiCt", kPage},
        {"PGL", kLate},
        {"page.xyz", nullptr},
        {"archive.pic.gz", nullptr},
        // The dot lies in a folder or drive part: the name has no extension.
        {"C:\\in.pic\\page", nullptr},
        {"/home/u/in.pic/page", nullptr},
        {"x.pic:page", nullptr},
        {"page.", nullptr},
        {"page", nullptr},
        {"", nullptr},
        {"picx", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(nameOf(FindDibGraphicClass(c.fileName)), nameOf(c.expected));
    }
}

TEST_F(Registry, TheFirstRegistrationOfAKeyWins)
{
    EXPECT_EQ(FindDibGraphicClass("a.pic"), kPage);
    EXPECT_EQ(FindDibGraphicClass("a.PIC"), kPage);
}

TEST_F(Registry, NewDibGraphicMakesAnInstanceOfTheRegisteredClass)
{
    std::unique_ptr<TDibGraphic> g = NewDibGraphic("C:\\in\\scan.pict");
    ASSERT_NE(g, nullptr);
    EXPECT_NE(dynamic_cast<PageGraphic*>(g.get()), nullptr);
    EXPECT_TRUE(g->GetEmpty());
    EXPECT_NE(dynamic_cast<LateGraphic*>(NewDibGraphic("b.PGL").get()), nullptr);
}

TEST_F(Registry, NewDibGraphicNamesTheExtensionItCannotServe)
{
    struct Case {
        const char* fileName;
        const char* message;
    };
    const Case cases[] = {
        {"x.bmp", "Graphic files of .bmp format are not supported or not registered"},
        {"C:\\in\\Scan.BmP", "Graphic files of .BmP format are not supported or not registered"},
        // No extension: two blanks in a row.
        {"page", "Graphic files of  format are not supported or not registered"},
        {"C:\\in.tif\\page", "Graphic files of  format are not supported or not registered"},
        {"page.", "Graphic files of . format are not supported or not registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        try {
            NewDibGraphic(c.fileName);
            ADD_FAILURE() << "no exception";
        } catch (const EReviriduError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(DibGraphicClass, VirtualConstructionMakesTheObjectsOwnClass)
{
    EXPECT_EQ(DibGraphicClassOf<TDibGraphic>().Name, "TDibGraphic");
    EXPECT_EQ(kPage->Name, "TPageGraphic");

    PageGraphic page;
    const TDibGraphic& asBase = page;
    EXPECT_EQ(&asBase.ClassType(), kPage);
    std::unique_ptr<TDibGraphic> made = asBase.NewInstance();
    EXPECT_NE(dynamic_cast<PageGraphic*>(made.get()), nullptr);

    TDibGraphic plain;
    std::unique_ptr<TDibGraphic> other = plain.NewInstance();
    EXPECT_EQ(other->ClassName(), "TDibGraphic");
    EXPECT_EQ(dynamic_cast<PageGraphic*>(other.get()), nullptr);
}

// Start-up and shutdown change process-wide state, so the full cycle runs in a
// child process; the test main has already entered the start-up once.
TEST(EnDiGrphUnit, StartupAndShutdownAreCountedAndOrdered)
{
    EXPECT_EXIT(
        {
            auto check = [](bool ok, int code) {
                if (!ok)
                    std::exit(code);
            };
            RegisterDibGraphic("CYC", "", DibGraphicClassOf<TDibGraphic>());
            const TMaxLogPalette* before = pGray16Palette;

            EnDiGrphStartup();  // entered a second time: nothing new is made
            check(pGray16Palette == before, 10);
            check(FindDibGraphicClass("a.cyc") != nullptr, 11);
            EnDiGrphShutdown();  // balances the second entry only
            check(pGray16Palette == before && FindDibGraphicClass("a.cyc") != nullptr, 12);

            EnDiGrphShutdown();  // the real shutdown: registry and palettes gone
            check(pBlackWhitePalette == nullptr && pColor256Palette == nullptr, 13);
            check(FindDibGraphicClass("a.cyc") == nullptr, 14);
            EnDiGrphShutdown();  // once more does nothing
            check(pBlackWhitePalette == nullptr, 15);

            // A registration before start-up makes the registry; start-up keeps it.
            RegisterDibGraphic("EARLY", "", DibGraphicClassOf<TDibGraphic>());
            EnDiGrphStartup();
            check(pBlackWhitePalette != nullptr, 16);
            check(FindDibGraphicClass("x.early") != nullptr, 17);
            check(FindDibGraphicClass("a.cyc") == nullptr, 18);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
