#include "transport/WebErrors.h"

#include <curl/curl.h>

#include <map>

namespace dz {

namespace {
const std::map<int, const char*>& Table() {
  static const std::map<int, const char*> table = {
      {12001, "No more handles could be generated at this time."},
      {12002, "The request has timed out."},
      {12003, "An extended error was returned from the server."},
      {12004, "An internal error has occurred."},
      {12005, "The URL is invalid."},
      {12006, "The URL scheme could not be recognized, or is not supported."},
      {12007, "The server name could not be resolved."},
      {12008, "The requested protocol could not be located."},
      {12009, "A request specified an invalid option value."},
      {12010, "The length of an option supplied is incorrect for the type of option specified."},
      {12011, "The requested option cannot be set, only queried."},
      {12012, "The Win32 Internet function support is being shut down or unloaded."},
      {12013, "The request to connect and log on to an FTP server could not be completed because the supplied user name is incorrect."},
      {12014, "The request to connect and log on to an FTP server could not be completed because the supplied password is incorrect."},
      {12015, "The request to connect and log on to an FTP server failed."},
      {12016, "The requested operation is invalid."},
      {12017, "The operation was canceled, usually because the handle on which the request was operating was closed before the operation completed."},
      {12018, "The type of handle supplied is incorrect for this operation."},
      {12019, "The requested operation cannot be carried out because the handle supplied is not in the correct state."},
      {12020, "The request cannot be made via a proxy."},
      {12021, "A required registry value could not be located."},
      {12022, "A required registry value was located but is an incorrect type or has an invalid value."},
      {12023, "Direct network access cannot be made at this time."},
      {12024, "An asynchronous request could not be made because a zero context value was supplied."},
      {12025, "An asynchronous request could not be made because a callback function has not been set."},
      {12026, "The required operation could not be completed because one or more requests are pending."},
      {12027, "The format of the request is invalid."},
      {12028, "The requested item could not be located."},
      {12029, "The attempt to connect to the server failed."},
      {12030, "The connection with the server has been terminated."},
      {12031, "The connection with the server has been reset."},
      {12032, "The function needs to redo the request."},
      {12033, "The request to the proxy was invalid."},
      {12036, "The request failed because the handle already exists."},
      {12037, "SSL certificate date that was received from the server is bad. The certificate is expired."},
      {12038, "SSL certificate common name (host name field) is incorrect."},
      {12039, "The application is moving from a non-SSL to an SSL connection because of a redirect."},
      {12040, "The application is moving from an SSL to an non-SSL connection because of a redirect."},
      {12041, "The content is not entirely secure. Some of the content being viewed may have come from unsecured servers."},
      {12042, "The application is posting and attempting to change multiple lines of text on a server that is not secure."},
      {12043, "The application is posting data to a server that is not secure."},
      {12044, "The server is requesting client authentication."},
      {12045, "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
      {12052, "The data being submitted to an SSL connection is being redirected to a non-SSL connection."},
      {12055, "The SSL certificate contains errors."},
      {12110, "The requested operation cannot be made on the FTP session handle because an operation is already in progress."},
      {12111, "The FTP operation was not completed because the session was aborted."},
      {12112, "Passive mode is not available on the server."},
      {12130, "An error was detected while parsing data returned from the Gopher server."},
      {12131, "The request must be made for a file locator."},
      {12132, "An error was detected while receiving data from the Gopher server."},
      {12133, "The end of the data has been reached."},
      {12134, "The supplied locator is not valid."},
      {12135, "The type of the locator is not correct for this operation."},
      {12136, "The requested operation can be made only against a Gopher+ server, or with a locator that specifies a Gopher+ operation."},
      {12137, "The requested attribute could not be located."},
      {12138, "The locator type is unknown."},
      {12150, "The requested header could not be located."},
      {12151, "The server did not return any headers."},
      {12152, "The server response could not be parsed."},
      {12153, "The supplied header is invalid."},
      {12154, "The request made to HttpQueryInfo is invalid."},
      {12155, "The header could not be added because it already exists."},
      {12156, "The redirection failed because either the scheme changed or all attempts made to redirect failed."},
      {12160, "The HTTP request was not redirected."},
      {12161, "The HTTP cookie requires confirmation."},
      {12162, "The HTTP cookie was declined by the server."},
      {12163, "The Internet connection has been lost."},
      {12164, "The Web site or server indicated is unreachable."},
      {12165, "The designated proxy server cannot be reached."},
      {12166, "There was an error in the automatic proxy configuration script."},
      {12167, "The automatic proxy configuration script could not be downloaded."},
      {12168, "The redirection requires user confirmation."},
      {12169, "SSL certificate is invalid."},
      {12170, "SSL certificate was revoked."},
      {12171, "The function failed due to a security check."},
  };
  return table;
}
}  // namespace

std::string WebErrorText(int code) {
  const auto found = Table().find(code);
  return found == Table().end() ? std::string() : found->second;
}

int WebErrorCodeOfCurl(int curlCode, const std::string& curlText, bool* hasCounterpart) {
  int code = 0;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: code = 12002; break;
    case CURLE_URL_MALFORMAT: code = 12005; break;
    case CURLE_UNSUPPORTED_PROTOCOL: code = 12006; break;
    case CURLE_COULDNT_RESOLVE_HOST: code = 12007; break;
    case CURLE_COULDNT_RESOLVE_PROXY: code = 12165; break;
    case CURLE_LOGIN_DENIED: code = 12014; break;
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST: code = 12112; break;
    case CURLE_COULDNT_CONNECT: code = 12029; break;
    case CURLE_SEND_ERROR: code = 12030; break;
    case CURLE_RECV_ERROR: code = 12031; break;
    case CURLE_GOT_NOTHING: code = 12152; break;
    case CURLE_WEIRD_SERVER_REPLY: code = 12152; break;
    case CURLE_PEER_FAILED_VERIFICATION:
      // One code for every certificate check: the text says which failed.
      code = curlText.find("expired") != std::string::npos                                       ? 12037
             : curlText.find("name") != std::string::npos || curlText.find("match") != std::string::npos ? 12038
                                                                                                 : 12045;
      break;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: code = 12055; break;
    case CURLE_SSL_CERTPROBLEM: code = 12169; break;
    case CURLE_ABORTED_BY_CALLBACK: code = 12017; break;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED: code = 12003; break;
    case CURLE_OUT_OF_MEMORY: code = 12001; break;
    case CURLE_TOO_MANY_REDIRECTS: code = 12156; break;
    default: break;
  }
  if (hasCounterpart) *hasCounterpart = code != 0;
  return code ? code : 12004;
}

}  // namespace dz
