// What to undo when the program is stopped by a signal: temporary files and
// folders to remove, child processes to stop.
//
// A render or a plot registers what it creates while it creates it and
// withdraws it once it is renamed into place or removed; a signal handler
// calls clean_up_now(), which touches only fixed static tables and calls
// only async-signal-safe functions (kill, waitpid, unlink, rmdir). Safe
// from several threads at once.
#pragma once

#include <sys/types.h>

namespace air::host {

// Room in the tables; a render holds one file, a plot a folder, its files
// and one child.
inline constexpr int k_cleanup_slots = 128;
inline constexpr int k_cleanup_path_max = 4096;

// Registers a file (or, with folder = true, an empty folder) to remove.
// Returns the slot for withdraw(), or -1 when the path does not fit or
// every slot is taken.
int register_path(const char* path, bool folder = false);
// Registers a child process to stop with SIGTERM and reap.
int register_child(pid_t pid);
// The slot is done with: its file was renamed or removed, its child reaped.
void withdraw(int slot);

// Stops the children, removes the files, then the folders. For a signal
// handler: async-signal-safe, no allocation, no lock.
void clean_up_now();

}  // namespace air::host
