// A library importing dz_lib_target: two call sites through its PLT slot and one
// through a GOT load of its address.
extern "C" int dz_lib_target(int x);

extern "C" int dz_call_one(int x) { return dz_lib_target(x) + 1; }
extern "C" int dz_call_two(int x) { return dz_lib_target(x) + 2; }
extern "C" int dz_call_pointer(int x) {
  int (*volatile routine)(int) = &dz_lib_target;
  return routine(x);
}
