#!/usr/bin/env bash
# Screenshots of the correction window under Xvfb against the demo database: at
# start, with each picker open, filled in, after a batch correction (which changes the
# demo data) and with the wait notice shown; then the crash reporter's dialogs with a
# sample failure: the classic dialog with and without the send option, the message box
# and the steps request (also with its own colours and painted caption), and the
# detailed dialog compact and unfolded, with sample texts and then with a real report of
# dzcrash on each of its pages; and the send progress window, centred and in the corner.
#   scripts/screenshots.sh [FOLDER]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}

scripts/install-deps.sh
scripts/build.sh
scripts/demo-db.sh
mkdir -p "$out"
LC_TIME=pt_BR.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24" build/bin/form1shots "$out"
for dialog in classic classic-nosend message steps steps-own detailed detailed-expanded progress progress-corner; do
  xvfb-run -a -s "-screen 0 1024x768x24" build/bin/dzdialog --preview "$dialog" --save "$out/dialog-$dialog.png" >/dev/null
done
/usr/bin/python3 scripts/detailed-shots.py build/bin/dzcrash "$out"
ls -1 "$out"/*.png
