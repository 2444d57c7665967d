#include "transport/WebAddress.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "platform/Text.h"

namespace dz {

namespace {
bool NamePart(const std::string& text) {
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

// Cuts `text` at the first `separator`: the part before it, removed with the separator.
// Nothing happens when there is no separator, or the part fails `accept`.
template <typename Accept>
std::string CutBefore(std::string& text, const std::string& separator, Accept accept) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return {};
  std::string part = text.substr(0, at);
  if (!accept(part)) return {};
  text.erase(0, at + separator.size());
  return part;
}
}  // namespace

std::string ComposeAddress(const std::string& address, const std::string& user, const std::string& password,
                           std::int32_t port) {
  std::string text = address;
  const auto low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
  if (low != 0) text += ":" + std::to_string(low);
  if (!user.empty() || !password.empty()) {
    const std::size_t scheme = text.find("://");
    text.insert(scheme == std::string::npos ? 0 : scheme + 3, user + ":" + password + "@");
  }
  return text;
}

bool SplitAddress(const std::string& input, TWebAddressParts& parts) {
  parts = TWebAddressParts{};
  std::string text = TrimBlanks(input);
  if (!text.empty() && text.back() != '/') text += '/';
  // The port: digits just before the final "/", after a ":".
  if (text.size() >= 2) {
    std::size_t at = text.size() - 1;
    while (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]))) --at;
    if (at > 0 && text[at - 1] == ':') {
      const std::string digits = text.substr(at, text.size() - 1 - at);
      if (!digits.empty()) {
        if (digits.size() > 10 || std::stoull(digits) > 0x7FFFFFFFull) return false;
        parts.Port = static_cast<std::uint16_t>(std::stoul(digits) & 0xFFFFu);
      }
      text.erase(at - 1, digits.size() + 1);
    }
  }
  parts.Scheme = CutBefore(text, "://", NamePart);
  const auto any = [](const std::string&) { return true; };
  parts.User = CutBefore(text, ":", any);
  parts.Password = CutBefore(text, "@", any);
  parts.Host = CutBefore(text, "/", NamePart);
  parts.BasePath = text.empty() ? text : text.substr(0, text.size() - 1);
  return true;
}

TPathParts SplitPath(const std::string& path) {
  TPathParts parts;
  const std::size_t question = path.find('?');
  const std::string before = question == std::string::npos ? path : path.substr(0, question);
  if (question != std::string::npos) parts.Query = path.substr(question);
  const std::size_t slash = before.rfind('/');
  if (slash == std::string::npos) {
    parts.Page = before;
    return parts;
  }
  parts.Directory = before.substr(0, slash + 1);
  parts.Page = before.substr(slash + 1);
  if (const std::size_t scheme = parts.Directory.find("://"); scheme != std::string::npos) {
    const std::size_t first = parts.Directory.find('/', scheme + 3);
    parts.Directory = first == std::string::npos ? std::string() : parts.Directory.substr(first);
  }
  return parts;
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) && b < 128) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    }
  }
  return out;
}

std::string MakeBoundary() {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> number(0, 65534);
  char tail[16];
  std::snprintf(tail, sizeof tail, "%04X%04X%04X", number(random), number(random), number(random));
  return std::string(27, '-') + tail;
}

}  // namespace dz
