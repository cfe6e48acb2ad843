#!/bin/sh
# Exits with the status given as its first argument.
exit "$1"
