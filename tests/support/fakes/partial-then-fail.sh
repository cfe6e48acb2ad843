#!/bin/sh
# Writes half of the working copy, complains and fails, as ImageMagick does on a full disk.
size=$(wc -c < "$1")
head -c $((size / 2 + 1)) -- "$1" > "$4"
echo "convert: cache resources exhausted \`$1' @ error/cache.c/OpenPixelCache/4095." >&2
exit 1
