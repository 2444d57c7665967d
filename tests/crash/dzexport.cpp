// A library exporting the routine that the import-hook test redirects.
extern "C" int dz_lib_target(int x) { return x * 2; }
