// A small program carrying the crash reporter's data (written by dztool embed after
// linking), the starting point of the tests that damage programs on purpose.
#include <cstdio>
#include <cstring>

namespace {
int Twice(int v) { return 2 * v; }
int Sum(const char* text) {
  int sum = 0;
  for (std::size_t i = 0; i < std::strlen(text); ++i) sum += Twice(text[i]);
  return sum;
}
}  // namespace

int main(int argc, char** argv) {
  std::printf("%d\n", argc > 1 ? Sum(argv[1]) : 0);
  return 0;
}
