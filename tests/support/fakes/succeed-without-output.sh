#!/bin/sh
# Exits as if all went well but writes nothing.
exit 0
