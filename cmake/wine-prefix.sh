#!/usr/bin/env bash
# Makes the Wine prefix named by WINEPREFIX ready for the tests.
set -euo pipefail
wineboot -i >/dev/null 2>&1 || true
# Xvfb runs no window manager, and Wine waits two seconds for one to confirm
# every hiding of a window it lets a manager handle; the tests' windows hide
# and close often, so Wine handles them itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
# Wait for the Wine server to end: one kept alive from here would keep a
# desktop made without the tests' display, where no window can be created.
wineserver -w
