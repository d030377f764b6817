// A guard that fails a test when the code it watches allocates, locks or
// makes a system call. The host tests' executable defines the C library's
// allocation, lock and system-call entry points itself (the dynamic linker
// binds every library's calls to them), forwards each to the C library, and
// records the first one made while a RealtimeGuard is alive on this thread.
#pragma once

namespace air::test {

class RealtimeGuard {
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    // The first forbidden call made while the guard was alive, or nullptr.
    const char* first_forbidden_call() const;
    // False in builds where the entry points cannot be replaced (sanitizers
    // bring their own allocator).
    static bool available();
};

}  // namespace air::test
