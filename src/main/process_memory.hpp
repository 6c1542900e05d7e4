// How the process's allocator keeps memory between calls.
#pragma once

namespace vexorant::main {

// Makes memory freed by one call ready for the next: every thread allocates from one
// arena, blocks up to 32 MiB come from it rather than from maps of their own, the heap
// grows 16 MiB at a time, and free memory is given back to the system only beyond
// 128 MiB. A call that builds a large answer (the cues of a long subtitle file are
// megabytes of text) runs on whichever worker is free; with an arena per thread, and with
// large blocks mapped and unmapped per use, it would touch fresh pages every time, and on
// virtual machines each first touch of a page costs more than the work done on it.
// Called first thing in `main`, before any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace vexorant::main
