// Where the system keeps fonts.
#pragma once
#include <string>

namespace plat {

// The user's fonts folder (user = true: $QOZ_USER_FONTS_DIR, else $XDG_DATA_HOME/fonts,
// else $HOME/.local/share/fonts) or the system's (user = false: $QOZ_SYSTEM_FONTS_DIR,
// else /usr/share/fonts), as a program path (code page 936, backslashes). The
// environment variables let tests and packagers choose; one that is set but empty
// names no folder. False when no folder can be named.
bool fontsFolder(bool user, std::string& out);

}  // namespace plat
