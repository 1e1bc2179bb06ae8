/* The physical floor of one run: read the configuration file whole and write
 * the same bytes back over it, in one request each, with no parsing at all.
 * Built -O2 -static so that it loads nothing. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        return 1;
    }
    size_t size = (size_t)status.st_size;
    char* bytes = malloc(size + 1);
    if (bytes == NULL) {
        return 1;
    }
    ssize_t count = read(fd, bytes, size + 1);
    if (count < 0 || pwrite(fd, bytes, (size_t)count, 0) != count) {
        return 1;
    }
    close(fd);
    return 0;
}
