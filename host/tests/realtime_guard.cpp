/*
 * Notices when a thread under a RealtimeGuard allocates, locks or makes a system call through one
 * of the functions defined here. Definitions in the executable take precedence over the C
 * library's, so calls arrive here first, are noted and are then passed on to the real function.
 * The guard's constructor and destructor switch the noting on and off, through state that each
 * thread has for itself. Sanitizer builds bring their own versions of such functions, so there the
 * definitions are left out and available() says so.
 */
#include "realtime_guard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>

namespace {

// Per thread, so that other threads may allocate and lock freely while one is watched.
thread_local bool t_watching = false;
// Points to a string literal, so recording a name needs no memory of its own. It outlives the
// guard and is cleared when the next one starts on this thread.
thread_local const char* t_first_forbidden = nullptr;

// Unused in the sanitizer builds, where the entries are the sanitizers' own.
[[maybe_unused]] void note(const char* name) {
    // Keeps the first name only. Calls made while forwarding, such as an allocation inside dlsym,
    // therefore don't hide the function that was called first.
    if (t_watching && !t_first_forbidden) t_first_forbidden = name;
}

// The C library's own entry, found past this executable's definition.
template <class F>
F next(const char* name) {
    // RTLD_NEXT starts the search after the object that contains this code; a plain lookup by name
    // could find the definition below, which would then call itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace air::test {

// Forgets what an earlier guard on this thread found. The state is one flag and not a count, so
// use one guard at a time on a thread: the end of an inner one would also stop the outer.
RealtimeGuard::RealtimeGuard() {
    t_first_forbidden = nullptr;
    t_watching = true;
}
RealtimeGuard::~RealtimeGuard() { t_watching = false; }
const char* RealtimeGuard::first_forbidden_call() const { return t_first_forbidden; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Nothing calls note() in these builds, so first_forbidden_call() would stay null whatever the
// code did; tests must ask here before they rely on it.
bool RealtimeGuard::available() { return false; }
#else
bool RealtimeGuard::available() { return true; }
#endif

}  // namespace air::test

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The allocator's public names forward to glibc's internal ones, which
// need no lookup (dlsym itself allocates).
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    note("malloc");
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note("calloc");
    return __libc_calloc(n, size);
}
// Noted even when the block could grow or shrink in place, since the caller can't know that
// beforehand.
void* realloc(void* p, std::size_t n) {
    note("realloc");
    return __libc_realloc(p, n);
}
void free(void* p) {
    // Freeing null does nothing, so it is not held against the caller.
    if (p) note("free");
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) {
    note("memalign");
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    note("aligned_alloc");
    return __libc_memalign(alignment, n);
}
// Reports failure by its return value, as POSIX wants, and leaves *out untouched then.
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    note("posix_memalign");
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    // Noted before the lookup below, which on the first call may itself allocate: the name
    // recorded is then this one and not "malloc". The static keeps the address, so later calls
    // skip the lookup. The functions below follow the same pattern.
    note("pthread_mutex_lock");
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note("pthread_mutex_trylock");
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note("pthread_rwlock_rdlock");
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note("pthread_rwlock_wrlock");
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    return real(l);
}

ssize_t write(int fd, const void* buf, std::size_t n) {
    note("write");
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(fd, buf, n);
}
ssize_t read(int fd, void* buf, std::size_t n) {
    note("read");
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    return real(fd, buf, n);
}
void* mmap(void* addr, std::size_t n, int prot, int flags, int fd, off_t offset) {
    note("mmap");
    static const auto real = next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap");
    return real(addr, n, prot, flags, fd, offset);
}
int munmap(void* addr, std::size_t n) {
    note("munmap");
    static const auto real = next<int (*)(void*, std::size_t)>("munmap");
    return real(addr, n);
}
long syscall(long number, ...) {
    note("syscall");
    static const auto real = next<long (*)(long, long, long, long, long, long, long)>("syscall");
    va_list args;
    va_start(args, number);
    // Variable arguments can't be handed on as they are, so they are read into an array. Six is
    // the most a Linux system call takes; the kernel ignores those that `number` doesn't use.
    long a[6];
    for (long& x : a) x = va_arg(args, long);
    va_end(args);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}
#endif
