#!/bin/sh
# The desktop's web browser in a test session: each address the launcher hands to the
# desktop's URL opener is written as one line of the file named by the first argument.
printf '%s\n' "$2" >> "$1"
