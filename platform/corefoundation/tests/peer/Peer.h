// Runs the tests' peer program as a second process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct PeerResult {
    int status = -1; // exit status, or -1
    std::string out;
};

// Runs the peer to its end and collects its standard output.
PeerResult RunPeer(const std::vector<std::string>& args);

// Starts the peer and waits for its first output line; kill and reap it with StopPeer.
pid_t StartPeer(const std::vector<std::string>& args, std::string* firstLine);
void StopPeer(pid_t pid, int sig);
