// run_timed: runs one program pinned to one core and prints its CPU time and peak RSS.
// Usage: run_timed CORE PROGRAM [ARGS...].  Prints "user_s sys_s maxrss_kib" on standard
// output; the program's own output goes to /dev/null.  Exits with the program's status.
// It is a small program of plain libc calls on purpose: the kernel counts the forked
// child's pages before exec in its peak RSS, so the parent must stay small.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  constexpr int exit_usage = 2;
  constexpr int exit_exec_failed = 127;
  if (argc < 3) {
    std::fputs("usage: run_timed CORE PROGRAM [ARGS...]\n", stderr);
    return exit_usage;
  }
  const int core = std::atoi(argv[1]);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) {
    std::perror("run_timed: sched_setaffinity");
    return exit_usage;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("run_timed: fork");
    return exit_usage;
  }
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execvp(argv[2], argv + 2);
    _exit(exit_exec_failed);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("run_timed: wait4");
    return exit_usage;
  }
  constexpr double micro = 1e-6;
  std::printf("%.6f %.6f %ld\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * micro,
              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * micro, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : exit_usage;
}
