// Filling in the pages of a large buffer before it is written.
#ifndef KBCYCLE_PAGE_PREFAULT_H_
#define KBCYCLE_PAGE_PREFAULT_H_

#include <cstddef>

// Has the kernel back the untouched buffer [data, data + size) with memory in
// one request, where it is large, instead of one page fault per page as it is
// first written: for a configuration of tens of megabytes the faults cost more
// than reading the file (70.4 to 60.6 ms for 1,000,000 lines, BENCHMARKS.md).
// Only advice; a system that does not take it faults the pages in as usual.
void prefaultPages(char* data, std::size_t size);

#endif  // KBCYCLE_PAGE_PREFAULT_H_
