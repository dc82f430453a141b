#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb through xvfb-run, its number
# picked automatically, one screen of 1280 x 1024 at 24 bits.
#
#   virtual_display.sh COMMAND [ARGS...]
#
# The display is never reset. By default the X server resets whenever its last client
# leaves, and a client that connects meanwhile is refused ("cannot open display"): the
# launcher that the game shell starts again after a self-update, or the next of the
# window tests, met that moment now and then on a busy machine.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
