#!/bin/sh
# Exits with 0 after writing a WebP picture with a stray chunk after the end of its container, as
# ImageMagick 6 does with animations.
printf 'RIFF\034\000\000\000WEBPVP8L\017\000\000\000\057\000\000\000\000\007\020\375\217\376\007\042\242\377\001\000JUNK\004\000\000\000abcd' > "$4"
