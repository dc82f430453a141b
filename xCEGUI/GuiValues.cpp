/*
 * Holds the host's running time and link-highlight mode in file-local globals, reached only
 * through these functions.
 */
#include "xCEGUI/GuiValues.h"

namespace xcegui {

namespace {
float g_runningTime = 0.0f;
int g_linkHighlightMode = 0;
} // namespace

float runningTime() { return g_runningTime; }
void setRunningTime(float seconds) { g_runningTime = seconds; }
// Accumulates across calls; only setRunningTime replaces the total.
void advanceRunningTime(float elapsed) { g_runningTime += elapsed; }

int linkHighlightMode() { return g_linkHighlightMode; }
void setLinkHighlightMode(int mode) { g_linkHighlightMode = mode; }

} // namespace xcegui
