#pragma once
// Writing all of a text to a file descriptor that may be a pipe whose reader is gone
// (a web server that dropped the request, a closed terminal pipe): the write then
// fails with EPIPE instead of ending the process by SIGPIPE.
#include <cstddef>
#include <string>

namespace dz {

// True when every byte was written; otherwise `error` holds the errno of the failure.
bool WriteAllTo(int fd, const char* bytes, std::size_t count, int& error);
inline bool WriteAllTo(int fd, const std::string& text, int& error) { return WriteAllTo(fd, text.data(), text.size(), error); }

}  // namespace dz
