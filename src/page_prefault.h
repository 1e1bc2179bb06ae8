// Filling in the pages of a large buffer before it is written.
#ifndef KBCYCLE_PAGE_PREFAULT_H_
#define KBCYCLE_PAGE_PREFAULT_H_

#include <cstddef>

// Has the kernel back the untouched buffer [data, data + size) with memory in
// one request, where it is large, instead of one page fault per page as it is
// first written: for a configuration of tens of megabytes the faults cost more
// than reading the file (BENCHMARKS.md, "Changes made to the program for
// speed").
// Only advice; a system that does not take it faults the pages in as usual.
void prefaultPages(char* data, std::size_t size);

#endif  // KBCYCLE_PAGE_PREFAULT_H_
