// Runs two commands alternately, each `runs` times with standard output
// going to /dev/null, and prints for each the least and the median CPU time
// (user plus system) of one run in microseconds and its peak resident
// memory in KiB:
//   cpu_time runs command_a... --- command_b...
//   -> a_min_us a_median_us a_peak_kib b_min_us b_median_us b_peak_kib
// Alternating means a busy moment of the machine hits both alike.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct sample {
  long cpu_us;
  long peak_kib;
};

// One run of argv with standard output on /dev/null, or cpu_us -1.
sample run_once(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return {-1, 0};
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {-1, 0};
  const long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return {us, usage.ru_maxrss};
}

void print(std::vector<long>& times, long peak) {
  std::sort(times.begin(), times.end());
  std::printf("%ld %ld %ld", times.front(), times[times.size() / 2], peak);
}

}  // namespace

int main(int argc, char** argv) {
  int split = 2;
  while (split < argc && std::strcmp(argv[split], "---") != 0) ++split;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (runs < 1 || split <= 2 || split >= argc - 1) {
    std::fputs("usage: cpu_time runs command_a... --- command_b...\n", stderr);
    return 2;
  }
  argv[split] = nullptr;
  char** commands[2] = {argv + 2, argv + split + 1};
  std::vector<long> times[2];
  long peak[2] = {0, 0};
  for (int r = 0; r < runs; ++r) {
    for (int c = 0; c < 2; ++c) {
      const sample s = run_once(commands[c]);
      if (s.cpu_us < 0) {
        std::fprintf(stderr, "cpu_time: %s failed\n", commands[c][0]);
        return 1;
      }
      times[c].push_back(s.cpu_us);
      peak[c] = std::max(peak[c], s.peak_kib);
    }
  }
  print(times[0], peak[0]);
  std::putchar(' ');
  print(times[1], peak[1]);
  std::putchar('\n');
  return 0;
}
