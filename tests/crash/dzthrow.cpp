// A library loaded at run time whose routine throws.
#include <stdexcept>

extern "C" void dz_throw_from_library() { throw std::runtime_error("da biblioteca"); }
