/* The real-time interposer of the host, SDK and plugin suites: linked into
 * a test executable (which exports its symbols, so that every library the
 * process loads binds to them), its allocation, lock, sleep, I/O and
 * system-call entries record the first call made on a thread while that
 * thread watches (air_rt_watch(1)), then forward to the C library. The test
 * reads the record with air_rt_first_forbidden(); realtime_guard.h wraps
 * both. Under the sanitizers, which bring their own allocator, nothing is
 * replaced and air_rt_available() is 0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static __thread int t_watching;
static __thread const char* t_first;

EXPORT void air_rt_watch(int on) {
    if (on) t_first = NULL;
    t_watching = on;
}
EXPORT const char* air_rt_first_forbidden(void) { return t_first; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
EXPORT int air_rt_available(void) { return 0; }
#else
EXPORT int air_rt_available(void) { return 1; }

static void note(const char* name) {
    if (t_watching && !t_first) t_first = name;
}

/* The allocator forwards to glibc's internal names, which need no lookup
 * (dlsym itself allocates). */
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

EXPORT void* malloc(size_t n) {
    note("malloc");
    return __libc_malloc(n);
}
EXPORT void* calloc(size_t n, size_t size) {
    note("calloc");
    return __libc_calloc(n, size);
}
EXPORT void* realloc(void* p, size_t n) {
    note("realloc");
    return __libc_realloc(p, n);
}
EXPORT void free(void* p) {
    if (p) note("free");
    __libc_free(p);
}
EXPORT void* memalign(size_t alignment, size_t n) {
    note("memalign");
    return __libc_memalign(alignment, n);
}
EXPORT void* aligned_alloc(size_t alignment, size_t n) {
    note("aligned_alloc");
    return __libc_memalign(alignment, n);
}
EXPORT int posix_memalign(void** out, size_t alignment, size_t n) {
    note("posix_memalign");
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

/* Every other entry: its name is noted, then the C library's own runs. */
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define FORWARD(ret, name, params, args) \
    EXPORT ret name params {             \
        note(#name);                     \
        static __typeof__(&name) real;   \
        if (!real) real = NEXT(name);    \
        return real args;                \
    }

FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
FORWARD(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
FORWARD(int, pthread_cond_signal, (pthread_cond_t * c), (c))
FORWARD(int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
FORWARD(int, pthread_once, (pthread_once_t * o, void (*f)(void)), (o, f))
FORWARD(int, sem_wait, (sem_t * s), (s))
FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
FORWARD(int, sem_post, (sem_t * s), (s))
FORWARD(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
FORWARD(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
FORWARD(int, close, (int fd), (fd))
FORWARD(void*, mmap, (void* a, size_t n, int prot, int flags, int fd, off_t o), (a, n, prot, flags, fd, o))
FORWARD(int, munmap, (void* a, size_t n), (a, n))
FORWARD(int, mprotect, (void* a, size_t n, int prot), (a, n, prot))
FORWARD(int, madvise, (void* a, size_t n, int advice), (a, n, advice))
FORWARD(void*, sbrk, (intptr_t n), (n))
FORWARD(int, nanosleep, (const struct timespec* t, struct timespec* left), (t, left))
FORWARD(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* t, struct timespec* left), (c, f, t, left))
FORWARD(int, usleep, (useconds_t u), (u))
FORWARD(unsigned, sleep, (unsigned s), (s))
FORWARD(int, sched_yield, (void), ())
FORWARD(int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
FORWARD(int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
FORWARD(size_t, fwrite, (const void* p, size_t size, size_t n, FILE* f), (p, size, n, f))
FORWARD(int, fputs, (const char* s, FILE* f), (s, f))
FORWARD(int, fputc, (int c, FILE* f), (c, f))
FORWARD(int, fflush, (FILE * f), (f))
FORWARD(int, vfprintf, (FILE * f, const char* format, va_list a), (f, format, a))

EXPORT long syscall(long number, ...) {
    note("syscall");
    static long (*real)(long, long, long, long, long, long, long);
    if (!real) real = (long (*)(long, long, long, long, long, long, long))dlsym(RTLD_NEXT, "syscall");
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
    va_end(args);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

EXPORT int fprintf(FILE* f, const char* format, ...) {
    note("fprintf");
    va_list args;
    va_start(args, format);
    static __typeof__(&vfprintf) real;
    if (!real) real = NEXT(vfprintf);
    const int n = real(f, format, args);
    va_end(args);
    return n;
}
#endif
