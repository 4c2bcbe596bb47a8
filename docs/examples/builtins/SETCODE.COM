#!/bin/sh
# A small program of the example disk: it ends with the exit code it is given.
exit "${1:-0}"
