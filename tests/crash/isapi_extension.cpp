// A web-server extension library: it exports the entry a web server that loads
// libraries calls for each request.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t HttpExtensionProc(void*) { return 1; }
