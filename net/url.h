#pragma once
// Splitting an address into its parts with curl's own URL parser, so that user info, ports,
// a colon in the path, queries and existing escapes are read the way requests will use them.
#include <string>

#include "net/net_export.h"

namespace net {

struct UrlParts {
    std::string scheme;  // "http"
    std::string user;    // user info as written (still escaped), empty when none
    std::string password;
    std::string host;
    int port = 0;       // the given port, else the scheme's default
    std::string path;   // as written, leading "/" included ("/" when none)
    std::string query;  // without "?", empty when none
};

// False when the text is not an address curl can use.
QUORVANE_NET_API bool SplitUrl(const std::string& url, UrlParts& parts);

// Puts the parts back together; path and query are taken as already escaped.
QUORVANE_NET_API std::string JoinUrl(const UrlParts& parts);

}  // namespace net
