#!/bin/sh
# Notes its start and end in $VELMORA_FAKE_LOG, sleeping as long as the source's first line
# says (in seconds) in between; a source whose first line is "fail" fails without output.
first=$(head -n 1 -- "$1")
echo "start $first $$" >> "$VELMORA_FAKE_LOG"
if [ "$first" = fail ]; then
    echo "end $first" >> "$VELMORA_FAKE_LOG"
    echo "no picture in $1" >&2
    exit 2
fi
sleep "$first"
cp -- "$1" "$4"
echo "end $first" >> "$VELMORA_FAKE_LOG"
