#!/bin/sh
# Writes the working copy at once, as a converter that succeeded.
cp -- "$1" "$4"
