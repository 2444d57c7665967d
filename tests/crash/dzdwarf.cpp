// A plugin with DWARF and none of the crash reporter's own debug data. Each function
// calls back into the test, so that the test holds a return address inside it; the
// MARK comments tell the test which line each call is on.
using TCallback = void (*)();

namespace dwarfprobe {
struct Probe {
  __attribute__((noinline)) static int Method(TCallback callback);
};

int Probe::Method(TCallback callback) {
  callback();  // MARK:method
  return 1;
}
}  // namespace dwarfprobe

namespace {
inline __attribute__((always_inline)) int Inner(TCallback callback) {
  callback();  // MARK:inner
  return 2;
}
}  // namespace

extern "C" {
__attribute__((noinline, visibility("default"))) int dzdwarf_plain(TCallback callback) {
  callback();  // MARK:plain
  return 3;
}

__attribute__((noinline, visibility("default"))) int dzdwarf_inlined(TCallback callback) {
  const int r = Inner(callback);  // MARK:outer
  return r + 1;
}

__attribute__((noinline, visibility("default"))) int dzdwarf_method(TCallback callback) {
  return dwarfprobe::Probe::Method(callback) + 1;
}
}
