#!/bin/sh
# The program that the demo's F5 starts: it says so on the terminal and in the file named by its
# argument, which the demo waits for.
echo "started.sh: started by F5 (pid $$, parent $PPID)"
[ -n "$1" ] && echo "started by F5 (pid $$, parent $PPID)" >> "$1"
exit 0
