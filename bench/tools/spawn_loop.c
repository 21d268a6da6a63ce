/* The bare spawn loop: runs PROGRAM COUNT times, one after another, with posix_spawn and
 * waitpid, the same file actions and signal attributes as hostprep's runner and nothing else.
 * Usage: spawn-loop COUNT PROGRAM [ARG...]   (PROGRAM is a path; nothing searches PATH) */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spawn-loop COUNT PROGRAM [ARG...]\n");
        return 2;
    }
    long count = strtol(argv[1], NULL, 10);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char** childArgv = argv + 2;
    for (long i = 0; i < count; ++i) {
        pid_t pid;
        int error = posix_spawn(&pid, argv[2], &actions, &attributes, childArgv, environ);
        if (error != 0) {
            fprintf(stderr, "spawn-loop: posix_spawn %s: %s\n", argv[2], strerror(error));
            return 1;
        }
        int status;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                perror("spawn-loop: waitpid");
                return 1;
            }
        }
    }
    return 0;
}
