// dux-upgrade-batch: the program's entry.
#pragma once

// Parses the command line, runs every device and returns the exit status.
// Starts no thread: each device runs in a process of its own.
int BatchMain(int argc, char** argv);
