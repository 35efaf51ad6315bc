// The board's HTTP service.
#pragma once
#include <cstdint>
#include <string>

#include "upload_limits.h"

struct ServerOptions {
    std::string db = "board.sqlite";
    std::string host = "127.0.0.1";
    int port = 8080;
    int workers = 0;   // verifier processes; 0: one per core
    int queue = 16;    // uploads that may wait for a verifier
    int threads = 2;   // event loops serving connections
    // The kernel's queue of connections not yet taken: deep enough that a
    // crowd knocking at a full board does not crowd a visitor out of it.
    int backlog = 1024;
    int verify_seconds = 20;
    int connections = 1000;            // open at once, in all
    int connections_per_address = 32;  // open at once from one client address
    int connections_per_network = 64;  // open at once from one network (below)
    int ipv4_prefix = 24;              // the bits of an IPv4 address that name its network
    int ipv6_prefix = 64;              // and of an IPv6 address
    int min_rate = 4096;               // bytes a second a client sends or reads at the least
    int header_seconds = 10;           // for a request's line and headers
    int body_seconds = 30;             // for its body, after the headers
    int idle_seconds = 10;             // a connection with nothing moving
    UploadLimits uploads;
    bool trust_proxy = false;  // the client is the last X-Forwarded-For address
    std::string media;         // game folder for the GIFs; empty: found beside the program
    std::string web;           // the browser game's files; empty: found beside the program
    std::string replay_tool;   // empty: skerrow-replay beside this program
    int gif_jobs = 1;
    int gif_cache_mb = 256;
};

// Runs until SIGTERM or SIGINT; returns the exit status.
int run_server(const ServerOptions& options, const std::string& self);
