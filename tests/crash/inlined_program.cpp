// A small program whose functions are inlined into each other, two levels deep: the
// compact debug data tests read its DWARF. The marker comments name the lines the tests
// look for.
#include <cstdio>
#include <cstdlib>

namespace pharmacy {
struct Stock {
  int units;
  __attribute__((always_inline)) inline int Twice(int v) const {
    return v * units + std::rand();  // LINE-TWICE
  }
};

__attribute__((always_inline)) inline int Dose(const Stock& s, int v) {
  const int r = s.Twice(v);  // CALL-TWICE
  return r + std::rand();
}

__attribute__((noinline)) int Prescribe(int v) {
  Stock s{v};
  return Dose(s, v) * 3;  // CALL-DOSE
}
}  // namespace pharmacy

int main(int argc, char**) {
  std::printf("%d\n", pharmacy::Prescribe(argc));  // CALL-PRESCRIBE
  return 0;
}
