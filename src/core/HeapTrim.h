#pragma once
// Hands free heap memory back to the system. The C library keeps memory freed by the many
// threads of the browser engine in its arenas; after windows come and go, tens of megabytes
// can sit there unused for the rest of the run.

#include <cstddef>

// Bytes the C library holds free in its arenas (0 where that is not known).
size_t FreeHeapBytes();

// Returns the free memory to the system when at least `minFree` bytes are free; true if it
// tried. A no-op without the GNU C library.
bool ReleaseFreeHeap(size_t minFree);
