#include "airhost/cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace air::host {
namespace {

enum SlotState : int { k_free, k_filling, k_file, k_folder, k_child };

struct Slot {
    std::atomic<int> state{k_free};
    pid_t pid = 0;
    char path[k_cleanup_path_max] = {};
};

Slot g_slots[k_cleanup_slots];

// Claims a free slot, fills it and publishes it as `kind`.
int claim(int kind, const char* path, pid_t pid) {
    for (int i = 0; i < k_cleanup_slots; ++i) {
        int expected = k_free;
        if (!g_slots[i].state.compare_exchange_strong(expected, k_filling)) continue;
        if (path) std::memcpy(g_slots[i].path, path, std::strlen(path) + 1);
        g_slots[i].pid = pid;
        g_slots[i].state.store(kind, std::memory_order_release);
        return i;
    }
    return -1;
}

// Each slot is removed once: whoever swaps it to free owns the cleanup.
bool take(int i, int kind) {
    int expected = kind;
    return g_slots[i].state.compare_exchange_strong(expected, k_filling);
}

}  // namespace

int register_path(const char* path, bool folder) {
    if (std::strlen(path) >= k_cleanup_path_max) return -1;
    return claim(folder ? k_folder : k_file, path, 0);
}

int register_child(pid_t pid) { return claim(k_child, nullptr, pid); }

void withdraw(int slot) {
    if (slot >= 0 && slot < k_cleanup_slots) g_slots[slot].state.store(k_free, std::memory_order_release);
}

void clean_up_now() {
    // Children first: a drawing program still writing would recreate a file.
    for (int i = 0; i < k_cleanup_slots; ++i)
        if (take(i, k_child)) {
            kill(g_slots[i].pid, SIGTERM);
            waitpid(g_slots[i].pid, nullptr, 0);
        }
    for (int i = 0; i < k_cleanup_slots; ++i)
        if (take(i, k_file)) unlink(g_slots[i].path);
    for (int i = 0; i < k_cleanup_slots; ++i)
        if (take(i, k_folder)) rmdir(g_slots[i].path);
}

}  // namespace air::host
