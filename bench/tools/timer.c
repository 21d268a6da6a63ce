/* The bench's timer: runs two or more commands in interleaved rounds (each round runs every
 * command once, starting with a different one each round, after one warm-up round that is not
 * counted) and prints, per command, the median wall time and the median peak resident set size
 * that wait4 reports. Commands are found on PATH; their output goes to /dev/null.
 *
 * Usage: bench-timer [--rounds N] [--no-warm-up] [--unlink PATH]... -- LABEL PROGRAM [ARG...] [:: ...]...
 *   --no-warm-up    leaves out the warm-up round (for commands that run for seconds)
 *   --unlink PATH   removes PATH before every run (a status file that each run must start without)
 * Prints one line per command: "LABEL MEDIAN_MICROSECONDS MEDIAN_PEAK_RSS_KIB".
 * Exits 1 when a command cannot start or does not exit with status 0. */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 16, kMaxRounds = 1000, kMaxUnlinks = 8 };

struct Command {
    const char* Label;
    char** Argv;
    double Micros[kMaxRounds];
    double RssKib[kMaxRounds];
};

static double nowMicros(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

static int compareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, compareDoubles);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* Runs one command to its end; stores its wall time and peak RSS. Returns 0 on exit status 0. */
static int runOnce(const struct Command* command, double* micros, double* rssKib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    double start = nowMicros();
    pid_t pid;
    int error = posix_spawnp(&pid, command->Argv[0], &actions, NULL, command->Argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "bench-timer: %s: cannot start %s: %s\n", command->Label, command->Argv[0], strerror(error));
        return -1;
    }
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("bench-timer: wait4");
            return -1;
        }
    }
    *micros = nowMicros() - start;
    *rssKib = (double)usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench-timer: %s: %s ended with %s %d\n", command->Label, command->Argv[0],
                WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return -1;
    }
    return 0;
}

static int usage(void) {
    fprintf(
        stderr,
        "usage: bench-timer [--rounds N] [--no-warm-up] [--unlink PATH]... -- LABEL PROGRAM [ARG...] [:: ...]...\n");
    return 2;
}

int main(int argc, char** argv) {
    int rounds = 11;
    int firstRound = -1;
    const char* unlinks[kMaxUnlinks];
    int unlinkCount = 0;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--no-warm-up") == 0) {
            firstRound = 0;
        } else if (strcmp(argv[i], "--unlink") == 0 && i + 1 < argc && unlinkCount < kMaxUnlinks) {
            unlinks[unlinkCount++] = argv[++i];
        } else {
            return usage();
        }
    }
    if (i == argc || rounds < 1 || rounds > kMaxRounds) {
        return usage();
    }
    static struct Command commands[kMaxCommands];
    int count = 0;
    for (++i; i < argc && count < kMaxCommands; ++count) {
        if (i + 1 >= argc) {
            return usage();
        }
        commands[count].Label = argv[i];
        commands[count].Argv = &argv[i + 1];
        int end = i + 1;
        while (end < argc && strcmp(argv[end], "::") != 0) {
            ++end;
        }
        argv[end < argc ? end : argc] = NULL; /* ends this command's argv; argv[argc] is NULL already */
        i = end + 1;
    }
    if (count == 0) {
        return usage();
    }
    for (int round = firstRound; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            const struct Command* command = &commands[(k + (round < 0 ? 0 : round)) % count];
            for (int u = 0; u < unlinkCount; ++u) {
                if (unlink(unlinks[u]) != 0 && errno != ENOENT) {
                    fprintf(stderr, "bench-timer: unlink %s: %s\n", unlinks[u], strerror(errno));
                    return 1;
                }
            }
            double micros, rssKib;
            if (runOnce(command, &micros, &rssKib) != 0) {
                return 1;
            }
            if (round >= 0) {
                struct Command* stored = &commands[(k + round) % count];
                stored->Micros[round] = micros;
                stored->RssKib[round] = rssKib;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        printf("%s %.1f %.0f\n", commands[k].Label, median(commands[k].Micros, rounds),
               median(commands[k].RssKib, rounds));
    }
    return 0;
}
