// The launcher program "QozPatch". The game folder is the folder above the
// executable's (or QOZ_GAME_FOLDER).
#include <memory>

#include "launcher/gui/QozPatchApp.h"
#include "launcher/QozPatchDlg.h"
#include "launcher/gui/QozPatchDlgWnd.h"
#include "platform/os.h"

int main() {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    // The launcher dialog's windows run the dialog's logic.
    launcher::setPatchDlgLogicFactory([](launcher::IPatchDlgView& view) -> std::unique_ptr<launcher::IPatchDlgEvents> {
        return std::make_unique<CQozPatchDlg>(&view);
    });
    CQozPatchApp app;
    app.InitInstance();
    return app.exitCode();
}
