// Values the hosting GUI system provides to the rich-text extensions: its running time
// (the library keeps none; the host adds each frame's elapsed time) and its
// link-highlight mode (1 draws hovered links in red, any other value in white).
#pragma once

namespace xcegui {

float runningTime();                      // seconds since the host started counting
void setRunningTime(float seconds);
void advanceRunningTime(float elapsed);  // adds one frame's elapsed seconds

int linkHighlightMode();
void setLinkHighlightMode(int mode);

} // namespace xcegui
