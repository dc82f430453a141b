// The launcher program "QozPatch". The game folder is the folder above the
// executable's (or QOZ_GAME_FOLDER).
#include "launcher/QozPatchApp.h"

int main() {
    CQozPatchApp app;
    app.InitInstance();
    return app.exitCode();
}
