/*
 * Asks glibc to trim its heap once enough of it is free.
 */
#include "core/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

size_t FreeHeapBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().fordblks;  // free chunks, summed over every arena
#else
    return 0;
#endif
}

bool ReleaseFreeHeap(size_t minFree) {
#if defined(__GLIBC__)
    // Before glibc 2.33 the count is 0, so only minFree 0 passes.
    if (FreeHeapBytes() < minFree) return false;
    malloc_trim(0);
    return true;
#else
    (void)minFree;
    return false;
#endif
}
