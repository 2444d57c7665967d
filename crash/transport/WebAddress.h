#pragma once
// The web channel's text conventions: one text that carries an address with its
// credentials and port, the split of a request path, URL encoding and the multipart
// boundary. Pure functions.
#include <cstdint>
#include <string>

namespace dz {

// scheme://user:password@host/path:port — the port stands after the path.
std::string ComposeAddress(const std::string& address, const std::string& user, const std::string& password,
                           std::int32_t port);

struct TWebAddressParts {
  std::string Scheme, User, Password, Host, BasePath;
  std::uint16_t Port = 0;
  bool operator==(const TWebAddressParts&) const = default;
};
// False when the port text does not fit a 32-bit number; its low 16 bits are the port.
bool SplitAddress(const std::string& text, TWebAddressParts& parts);

struct TPathParts {
  std::string Directory, Page, Query;  // the query keeps its "?"
  bool operator==(const TPathParts&) const = default;
};
TPathParts SplitPath(const std::string& path);

// Letters and digits stay; every other byte becomes "%" and two upper-case hex digits.
std::string UrlEncode(const std::string& text);

// 27 hyphens and three random numbers below 65535 as four upper-case hex digits each.
std::string MakeBoundary();

}  // namespace dz
