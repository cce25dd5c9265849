// Threads, sleeping, the millisecond counter and the end of the process.
#pragma once

#include <cstdint>

typedef struct PlatThreadRec* PlatThread;
typedef uint32_t (*PlatThreadRoutine)(void* argument);

// Starts `routine(argument)` at once on a new thread; null on failure.
// The thread's handle is kept until the process ends (never joined).
PlatThread PlatStartThread(PlatThreadRoutine routine, void* argument);

// 1 when the thread has ended, with its exit code in *exitCode (any value,
// the Windows still-active code 259 included); 0 while it runs.
int PlatThreadHasEnded(PlatThread thread, uint32_t* exitCode);

// 1 when called from the thread that started the process.
int PlatIsMainThread(void);

void PlatSleep(uint32_t milliseconds);

// 32-bit millisecond counter that wraps to 0 after 2^32 ms.
uint32_t PlatMilliseconds(void);

// How long `milliseconds` of that counter (and a PlatSleep of them) last in
// real time, in microseconds: a thousand times as many, fewer under the
// test's clock double (platform/testing.h), which runs the counter faster.
// At most 2^32 - 1. Does not block.
uint32_t PlatRealMicrosOf(uint32_t milliseconds);

// A seed for the random numbers of this process: the real time mixed with
// the process id, so that processes started in the same millisecond differ.
// Does not block.
uint32_t PlatProcessSeed(void);

// The standard exit: runs the end-of-process handlers and ends every thread.
// Callable from any thread at any moment, while others wait anywhere: the
// layer destroys no object that threads share (each is made once and kept
// for the life of the process), so the handlers never wait for another
// thread. A second caller waits here for the first one's end.
[[noreturn]] void PlatExitProcess(int status);
