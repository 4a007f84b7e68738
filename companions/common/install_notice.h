#pragma once
// The notice an install run shows before anything is fetched, downloaded from the update
// server. Without its window: the window puts the text it gives into its notice control.
#include <string>

// The agent text sent when the use-agent setting is on.
constexpr const char* kNoticeAgentString = "Mozilla/4.0+(compatible;+MSIE+6.0)";
// The most notice bytes shown; a longer body is cut there.
constexpr size_t kMaxNoticeBytes = 1 << 20;

struct NoticeResult {
    bool shown = false;    // the notice arrived and is the text below
    bool setText = false;  // the notice control gets `text` (the notice, or the failure text)
    std::string text;
};

// Fetches the notice at `url`: with the agent text when `useAgentString` is on and
// `withoutAgent` is false. An answer without a Content-Length or with one below 5 changes
// nothing; status 200 gives its body as UTF-8 (bytes that are no UTF-8 replaced); any other
// status gives `failureText` (string 118). A failed request is logged ("<code>: <message>").
NoticeResult DownloadNotice(const std::string& url, bool useAgentString, bool withoutAgent,
                            const std::string& failureText);
