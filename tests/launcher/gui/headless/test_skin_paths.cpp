// Skin picture paths and the window's place, without a display.
#include <gtest/gtest.h>

#include "launcher/gui/QozBgDlg.h"
#include "launcher/gui/SkinControls.h"
#include "launcher/app_fixture.h"

namespace {

class SkinPathTest : public LauncherFolderTest {};

TEST_F(SkinPathTest, ResourcePathsMadeFullAndCutAt255Units) {
    EXPECT_EQ(toSkinImagePath(nullptr), "");
    EXPECT_EQ(toSkinImagePath("res\\Closept2.png"), game.path("res\\Closept2.png"));
    // A long game folder: the full path is cut to 255 UTF-16 units, a Chinese
    // character being one unit (two bytes here).
    const std::string folder = game.path(std::string(200, 'a') + "\\" + gbk("皮肤") + "\\");
    xFileSystem::instance().setGameFolder(folder);
    const std::string full = resPath("res\\" + std::string(100, 'b') + ".png");
    std::u16string units;
    ASSERT_TRUE(plat::toUtf16(plat::CodePage::Gbk, full.data(), full.size(), units));
    ASSERT_GT(units.size(), 255u);
    const std::string cut = toSkinImagePath(("res\\" + std::string(100, 'b') + ".png").c_str());
    std::u16string cutUnits;
    ASSERT_TRUE(plat::toUtf16(plat::CodePage::Gbk, cut.data(), cut.size(), cutUnits));
    EXPECT_EQ(cutUnits, units.substr(0, 255));
}

TEST(BackgroundWindow, CentredWithTruncatingHalves) {
    struct Case {
        int sw, sh, x, y;
    } cases[] = {
        {1280, 1024, 190, 242},
        {900, 539, 0, 0},
        {799, 500, -50, -19},  // truncated toward zero, not rounded down
        {1920, 1080, 510, 270},
    };
    for (const Case& c : cases) {
        int x = 0, y = 0;
        CQozBgDlg::centredOrigin(c.sw, c.sh, x, y);
        EXPECT_EQ(x, c.x) << c.sw;
        EXPECT_EQ(y, c.y) << c.sh;
    }
}

TEST(BackgroundWindow, TitlePictureForTheOperator) {
    EXPECT_EQ(CQozBgDlg::titleImagePath("zivoz"), "res\\title_zivoz.png");
    EXPECT_EQ(CQozBgDlg::titleImagePath("Zivoz"), "res\\title.png");  // exact case only
    EXPECT_EQ(CQozBgDlg::titleImagePath(""), "res\\title.png");
}

}  // namespace
