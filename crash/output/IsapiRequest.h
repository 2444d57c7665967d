#pragma once
// The extension control block through which a web server that loads a library (the
// ISAPI convention) hands it one request, and the block of the request in hand. No
// web server on this system loads such a library; the layout follows the convention
// so that one that does (or a test acting as one) can.
#include <cstdint>

namespace dz {

using THttpConnection = void*;
using TIsapiBool = int;

constexpr std::uint32_t HseReqSendResponseHeader = 3;
constexpr std::uint32_t HseIoSync = 1;

struct TExtensionControlBlock {
  std::uint32_t cbSize;
  std::uint32_t dwVersion;
  THttpConnection ConnID;
  std::uint32_t dwHttpStatusCode;
  char lpszLogData[80];
  char* lpszMethod;
  char* lpszQueryString;
  char* lpszPathInfo;
  char* lpszPathTranslated;
  std::uint32_t cbTotalBytes;
  std::uint32_t cbAvailable;
  std::uint8_t* lpbData;
  char* lpszContentType;
  TIsapiBool (*GetServerVariable)(THttpConnection, char* name, void* buffer, std::uint32_t* size);
  TIsapiBool (*WriteClient)(THttpConnection, void* buffer, std::uint32_t* bytes, std::uint32_t reserved);
  TIsapiBool (*ReadClient)(THttpConnection, void* buffer, std::uint32_t* size);
  TIsapiBool (*ServerSupportFunction)(THttpConnection, std::uint32_t request, void* buffer, std::uint32_t* size,
                                      std::uint32_t* dataType);
};

// The block of the request being served, kept by the hook on the library's
// HttpExtensionProc; null when none was seen.
void SetServerEcb(TExtensionControlBlock* ecb);
TExtensionControlBlock* ServerEcb();

}  // namespace dz
