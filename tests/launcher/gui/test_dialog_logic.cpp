// The launcher dialog's windows with the dialog's real logic in them (as the program
// runs them): the single-instance lock the process mode took is carried on by the
// dialog, and the enter-game button the window creates is hidden by the logic.
#include <gtest/gtest.h>

#include "dovo/xCore.h"
#include "dovo/xFileSystem.h"
#include "gui_fixture.h"
#include "launcher/gui/QozBgDlg.h"
#include "launcher/QozPatchDlg.h"

namespace {

class DialogLogicTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        launcher::setPatchDlgLogicFactory([](launcher::IPatchDlgView& v) -> std::unique_ptr<launcher::IPatchDlgEvents> {
            return std::make_unique<CQozPatchDlg>(&v);
        });
    }
    void TearDown() override {
        instanceMutex.close();
        GuiTest::TearDown();
    }
    static std::string lockName() {
        std::string name = resPath("QozPatcher");
        toObjectName(name);
        return name;
    }
};

TEST_F(DialogLogicTest, OwnerOfTheLockCarriesOnAndTheEnterGameButtonStartsHidden) {
    // The process mode takes the lock before the windows exist, as the launcher does.
    ASSERT_TRUE(instanceMutex.create(lockName()));
    ASSERT_TRUE(instanceMutex.wait(0));
    {
        CQozBgDlg bg;
        ASSERT_TRUE(bg.OnCreate()) << "the owner's own dialog must not take it for a second launcher";
        EXPECT_FALSE(bg.dialog()->enterGameButton.visible());
        EXPECT_TRUE(bg.dialog()->browser.visible());
        bg.OnDestroy();
    }
    // The dialog let the lock go with its end: a next launcher gets it.
    xMutex next;
    ASSERT_TRUE(next.create(lockName()));
    EXPECT_TRUE(next.wait(0));
    next.close();
}

TEST_F(DialogLogicTest, DialogOfASecondLauncherIsRefused) {
    xMutex other;  // another launcher of the same game folder
    ASSERT_TRUE(other.create(lockName()));
    ASSERT_TRUE(other.wait(0));
    CQozBgDlg bg;
    EXPECT_FALSE(bg.OnCreate());
    bg.OnDestroy();
    other.close();
}

} // namespace
