// A guard that fails a test when the code it watches allocates, locks,
// sleeps, does I/O or makes a system call: the first such call made on this
// thread while a RealtimeGuard is alive, as realtime_interposer.c (linked
// into the test executable) records it.
#pragma once

extern "C" {
void air_rt_watch(int on);
const char* air_rt_first_forbidden(void);
int air_rt_available(void);
}

namespace air::test {

class RealtimeGuard {
public:
    RealtimeGuard() { air_rt_watch(1); }
    ~RealtimeGuard() { air_rt_watch(0); }
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    // The first forbidden call made while the guard was alive, or nullptr.
    const char* first_forbidden_call() const { return air_rt_first_forbidden(); }
    // False in builds where the entry points cannot be replaced (sanitizers
    // bring their own allocator).
    static bool available() { return air_rt_available() != 0; }
};

}  // namespace air::test
