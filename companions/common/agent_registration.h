#pragma once
// The agent program that web pages reach through "quorvane:" addresses. Registering it writes
// the desktop entry quorvane-agent.desktop in the user's applications folder (root: the
// system's) as the scheme's handler and makes it the default one.
#include <string>

constexpr const char* kAgentDesktopEntry = "quorvane-agent.desktop";
constexpr const char* kAgentScheme = "x-scheme-handler/quorvane";

// The applications folder the entry goes to.
std::string AgentApplicationsFolder();
// The registered copy of the agent, the one the entry starts: <data base folder>/bin/QuorvaneAgent;
// the folders its search paths name beside it ("lib/quorvane") are links to the install's.
std::string RegisteredAgentPath();

// (Re)registers the agent program at `path`. True when the entry was written.
bool RegisterActiveX(const char* path);
// Removes exactly the entry RegisterActiveX writes.
bool UnregisterAgent();
