#include "page_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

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
    // madvise takes whole pages: the ones that lie inside the buffer.
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* first = data;
    std::size_t space = size;
    if (std::align(pageSize, pageSize, first, space) != nullptr) {
        (void)::madvise(first, space - space % pageSize, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}
