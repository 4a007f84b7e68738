#pragma once
// A session of requests to one server: a request made after another has ended goes out on
// the connection that one kept open (HTTP/1.1 keep-alive), and requests made at the same time
// from several threads each take a connection of their own. A request that finds its reused connection closed by the server
// before any answer is made once more on a new one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_export.h"
#include "net/stream_get.h"

namespace net {

struct SessionStats {
    int64_t requests = 0;     // requests made, retries included
    int64_t connections = 0;  // connections opened
    int64_t bytes = 0;        // body bytes received
    int64_t retries = 0;      // requests made again after a reused connection was found closed
};

class QUORVANE_NET_API Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A streamed GET as StreamGet makes it, over this session's connections.
    StreamResult Get(const StreamRequest& request);
    SessionStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One part of a "multipart/byteranges" answer.
struct BytePart {
    int64_t first = 0;  // offsets of the part's first and last byte in the resource
    int64_t last = -1;
    std::vector<uint8_t> bytes;
};

// Reads "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", giving -1); false for anything else.
QUORVANE_NET_API bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last,
                                        int64_t& total);

// Cuts a multipart/byteranges body into its parts, by the boundary its Content-Type names.
// False, with `error` set, when the type is not multipart/byteranges, the boundary is
// missing, a part has no valid Content-Range or its bytes do not match it.
QUORVANE_NET_API bool ParseByteRanges(const std::string& contentType, const std::vector<uint8_t>& body,
                                      std::vector<BytePart>& parts, std::string& error);

}  // namespace net
