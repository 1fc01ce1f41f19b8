/* Preloaded into the launcher under Xvfb to count its frames from outside: every pass of the
 * frame loop waits or polls for events once, and every frame shown is swapped once. The counts
 * live in a small shared file (ZEL_BENCH_COUNTERS) that the bench script reads while the
 * launcher runs: u64 loop passes, u64 swaps, then CLOCK_REALTIME ns of the first swap, of this
 * library's load (the program's own code has not run yet), of glfwCreateWindow's return and of
 * the first loop pass and of the first glfwSetKeyCallback (the window installs its callbacks
 * right after fonts, theme, session and App are made), which split the start-up into phases. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;

static volatile uint64_t* counters;

enum { kPasses, kSwaps, kFirstSwap, kLoaded, kWindowCreated, kFirstPass, kCallbacks };

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

__attribute__((constructor)) static void open_counters(void) {
    const char* path = getenv("ZEL_BENCH_COUNTERS");
    if (!path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, 64) == 0) {
        void* p = mmap(NULL, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            counters = p;
            counters[kLoaded] = now_ns();
        }
    }
    close(fd);
}

static void count_pass(void) {
    if (counters && __atomic_add_fetch(&counters[kPasses], 1, __ATOMIC_RELAXED) == 1)
        counters[kFirstPass] = now_ns();
}

#define FORWARD(name, params, args)                                   \
    void name params {                                                \
        static void (*real) params;                                   \
        if (!real) real = (void(*) params)dlsym(RTLD_NEXT, #name);    \
        count_pass();                                                 \
        real args;                                                    \
    }

FORWARD(glfwPollEvents, (void), ())
FORWARD(glfwWaitEvents, (void), ())
FORWARD(glfwWaitEventsTimeout, (double timeout), (timeout))

void glfwSwapBuffers(GLFWwindow* window) {
    static void (*real)(GLFWwindow*);
    if (!real) real = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (counters && __atomic_add_fetch(&counters[kSwaps], 1, __ATOMIC_RELAXED) == 1)
        counters[kFirstSwap] = now_ns();
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, void* monitor, void* share) {
    static GLFWwindow* (*real)(int, int, const char*, void*, void*);
    if (!real) real = (GLFWwindow * (*)(int, int, const char*, void*, void*)) dlsym(RTLD_NEXT, "glfwCreateWindow");
    GLFWwindow* w = real(width, height, title, monitor, share);
    if (counters) counters[kWindowCreated] = now_ns();
    return w;
}

typedef void (*KeyCallback)(GLFWwindow*, int, int, int, int);

KeyCallback glfwSetKeyCallback(GLFWwindow* window, KeyCallback callback) {
    static KeyCallback (*real)(GLFWwindow*, KeyCallback);
    if (!real) real = (KeyCallback(*)(GLFWwindow*, KeyCallback))dlsym(RTLD_NEXT, "glfwSetKeyCallback");
    if (counters && counters[kCallbacks] == 0) counters[kCallbacks] = now_ns();
    return real(window, callback);
}
