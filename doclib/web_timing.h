#pragma once
// The I/O statistics of HTTP requests: each part of a request counted under its call's kind.
#include "net/http.h"

// A size query counts as opening the address (its handle as the session, connect and head
// as the open); a range request as making the request, connecting, sending it and reading
// the body. The close of the handle counts in both.
void RecordWebCall(const net::CallTimes& times, bool sizeQuery);
