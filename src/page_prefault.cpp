#include "page_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Smaller buffers come from the heap, whose pages are often in place
// already; larger ones are fresh mappings with none.
constexpr std::size_t minimumSize = std::size_t{256} << 10;

}  // namespace

void prefaultPages(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (size < minimumSize) {
        return;
    }
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t last = (begin + size) & ~(pageSize - 1);
    if (first < last) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}
