// The board's HTTP service.
#pragma once
#include <string>

struct ServerOptions {
    std::string db = "board.sqlite";
    std::string host = "127.0.0.1";
    int port = 8080;
    int workers = 0;   // verifier processes; 0: one per core
    int queue = 16;    // uploads that may wait for a verifier
    int threads = 8;   // connections served at once
    int backlog = 64;  // accepted connections that may wait for a thread
    int verify_seconds = 20;
    std::string media;        // game folder for the GIFs; empty: found beside the program
    std::string replay_tool;  // empty: skerrow-replay beside this program
};

// Runs until SIGTERM or SIGINT; returns the exit status.
int run_server(const ServerOptions& options, const std::string& self);
