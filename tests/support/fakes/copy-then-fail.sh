#!/bin/sh
# Writes the working copy, then exits with an error status.
cp -- "$1" "$4"
exit 3
