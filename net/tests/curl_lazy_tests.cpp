// libcurl is opened by the first request, not by loading the net library: a program that
// never asks for anything on the web never maps it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/url.h"

namespace {

bool Mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    return ss.str().find(part) != std::string::npos;
}

TEST(CurlLazy, LibcurlIsMappedOnlyOnceARequestNeedsIt) {
    ASSERT_TRUE(Mapped("libquorvane-net")) << "the test does not use the net library";
    EXPECT_FALSE(Mapped("libcurl"));
    net::UrlParts parts;
    ASSERT_TRUE(net::SplitUrl("http://example.org:8080/books/a%20b.kvr?x=1", parts));
    EXPECT_EQ(parts.scheme, "http");
    EXPECT_EQ(parts.host, "example.org");
    EXPECT_EQ(parts.port, 8080);
    EXPECT_EQ(parts.path, "/books/a%20b.kvr");
    EXPECT_EQ(parts.query, "x=1");
    EXPECT_TRUE(Mapped("libcurl"));
    // The forwarded calls give curl's own answers.
    EXPECT_FALSE(net::SplitUrl("http://", parts));
}

}  // namespace
