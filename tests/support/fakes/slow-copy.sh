#!/bin/sh
# Takes its time, then writes the working copy.
sleep "${VELMORA_FAKE_SECONDS:-0.4}"
cp -- "$1" "$4"
