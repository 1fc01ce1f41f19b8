/* Preloaded into the launcher under Xvfb to count its frames from outside: every pass of the
 * frame loop waits or polls for events once, and every frame shown is swapped once. The counts
 * live in a small shared file (ZEL_BENCH_COUNTERS) that the bench script reads while the
 * launcher runs: u64 loop passes, u64 swaps, u64 CLOCK_REALTIME ns of the first swap. */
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

__attribute__((constructor)) static void open_counters(void) {
    const char* path = getenv("ZEL_BENCH_COUNTERS");
    if (!path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, 64) == 0) {
        void* p = mmap(NULL, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counters = p;
    }
    close(fd);
}

static void count_pass(void) {
    if (counters) __atomic_add_fetch(&counters[0], 1, __ATOMIC_RELAXED);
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
    if (counters) {
        if (__atomic_add_fetch(&counters[1], 1, __ATOMIC_RELAXED) == 1) {
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            counters[2] = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
        }
    }
}
