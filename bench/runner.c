/* Times one run of a command and reports its peak memory:
 *
 *   runner [-r PRISTINE TARGET] -- COMMAND [ARGUMENT...]
 *
 * With -r, TARGET is first overwritten with the bytes of PRISTINE (untimed),
 * so that every run starts from the same file content. Prints one line:
 * wall seconds, maximum resident set in KiB, exit status.
 *
 * The kernel counts the resident set of the process from before the exec in
 * the child's maximum, so this program keeps its own small: it is built
 * static and copies through a fixed buffer. */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int restore(const char* pristine, const char* target) {
    static char buffer[1 << 16];
    int in = open(pristine, O_RDONLY | O_CLOEXEC);
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        perror("runner: restore");
        return -1;
    }
    for (;;) {
        ssize_t count = read(in, buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0 || write(out, buffer, (size_t)count) != count) {
            perror("runner: restore");
            return -1;
        }
    }
    close(in);
    close(out);
    return 0;
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 3 && strcmp(argv[1], "-r") == 0) {
        if (restore(argv[2], argv[3]) != 0) {
            return 1;
        }
        first = 4;
    }
    if (first < argc && strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc) {
        fputs("usage: runner [-r PRISTINE TARGET] -- COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }

    /* Standard output of the command is not part of its cost to a key
     * daemon; it goes nowhere, as under a key binding. */
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child;
    int failure = posix_spawnp(&child, argv[first], &actions, NULL, argv + first, environ);
    if (failure != 0) {
        fprintf(stderr, "runner: %s: %s\n", argv[first], strerror(failure));
        return 1;
    }
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("runner: wait4");
            return 1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.9f %ld %d\n", seconds, usage.ru_maxrss, code);
    return 0;
}
