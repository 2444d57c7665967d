#!/bin/sh
# add-dzdata.sh OBJCOPY FILE: gives FILE a .dzdata section with the data header of a
# module built with the crash reporter (magic 0x100FAB10, version 6101, default
# options), so that the crash reporter in it switches on.
set -e
objcopy=$1
file=$2
data=$(mktemp)
# magic, version, build time (8), leak bytes 30 and 0, no symbol table, no options,
# password check block
printf '\020\253\017\020\325\027\000\000\000\000\000\000\000\000\036\000\000\000\000\000\000\000\000\000\000\000\000\000' > "$data"
"$objcopy" --remove-section .dzdata "$file" 2>/dev/null || true
"$objcopy" --add-section .dzdata="$data" --set-section-flags .dzdata=noload,readonly "$file"
rm -f "$data"
