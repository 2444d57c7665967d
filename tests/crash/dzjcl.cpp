// A library whose "JCLDEBUG" section is loaded with it: the tests write JEDI debug data
// into it and read it where it lies.
extern "C" {
__attribute__((section("JCLDEBUG"), used, visibility("default"))) unsigned char dz_jcl_data[4096];
}
