#!/bin/sh
# Asks for a 4 GiB buffer, as a decompression bomb would; then writes the working copy.
dd if=/dev/zero of=/dev/null bs=4G count=1 || exit 1
cp -- "$1" "$4"
