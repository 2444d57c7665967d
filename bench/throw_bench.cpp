// throw_bench: the cost of a C++ throw and catch 20 frames deep, in a program that
// carries the crash reporter (its raise hook records every throw) against the same
// program without it (throw_bench_plain, beside this one). Prints nanoseconds per
// throw of both and their ratio.
//   throw_bench [ITERATIONS]      throw_bench_plain --raw [ITERATIONS] prints its own figure
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "BenchProcess.h"

namespace {
volatile int sink = 0;

__attribute__((noinline)) void Dive(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  Dive(depth - 1);
  sink = sink + 1;  // keeps the frame a real call, not a tail call
}

// Nanoseconds per throw and catch, the best of five batches.
double NanosecondsPerThrow(int iterations) {
  double best = 1e18;
  for (int batch = 0; batch < 5; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      try {
        Dive(20);
      } catch (const std::exception&) {
        sink = sink + 1;
      }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / iterations);
  }
  return best;
}

std::string Beside(const char* name) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
  return self.substr(0, self.rfind('/') + 1) + name;
}
}  // namespace

int main(int argc, char** argv) {
  const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
  const int at = raw ? 2 : 1;
  if (argc > at + 1 || (argc == at + 1 && std::atoi(argv[at]) <= 0)) {
    std::fprintf(stderr, "usage: throw_bench [ITERATIONS]\n");
    return 2;
  }
  const int iterations = argc == at + 1 ? std::atoi(argv[at]) : 20000;
  const double own = NanosecondsPerThrow(iterations);
  if (raw) {
    std::printf("%.1f\n", own);
    return 0;
  }
  const std::string plainProgram = Beside("throw_bench_plain");
  int status = -1;
  const std::string answer = RunReadingOutput({plainProgram, "--raw", std::to_string(iterations)}, status);
  const double plain = status == 0 ? std::atof(answer.c_str()) : 0;
  if (plain <= 0) {
    std::fprintf(stderr, "throw_bench: could not run %s\n", plainProgram.c_str());
    return 1;
  }
  std::printf("throw and catch, 20 frames deep, %d iterations (best of 5 batches)\n", iterations);
  std::printf("without the crash reporter: %9.1f ns\n", plain);
  std::printf("with the crash reporter   : %9.1f ns\n", own);
  std::printf("ratio                     : %9.2f\n", own / plain);
  return 0;
}
