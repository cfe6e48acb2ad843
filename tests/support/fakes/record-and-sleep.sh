#!/bin/sh
# Notes its start (with its process id) and end in $VELMORA_FAKE_LOG, sleeping as long as the
# source's first line says (in seconds) in between, in a child process of its own whose id it
# notes too; a source whose first line is "fail" fails without output. What it writes is a whole
# WebP picture of one pixel.
first=$(head -n 1 -- "$1")
echo "start $first $$" >> "$VELMORA_FAKE_LOG"
if [ "$first" = fail ]; then
    echo "end $first" >> "$VELMORA_FAKE_LOG"
    echo "no picture in $1" >&2
    exit 2
fi
sleep "$first" &
echo "sleeper $first $!" >> "$VELMORA_FAKE_LOG"
wait $!
printf 'RIFF\034\000\000\000WEBPVP8L\017\000\000\000\057\000\000\000\000\007\020\375\217\376\007\042\242\377\001\000' > "$4"
echo "end $first" >> "$VELMORA_FAKE_LOG"
