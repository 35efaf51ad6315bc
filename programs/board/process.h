// The board's child processes: verifier workers and the GIF exporter.
#pragma once
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Starts args[0] with args and the board's environment; -1 when it cannot.
pid_t spawn_program(std::vector<std::string> args, const posix_spawn_file_actions_t* actions);
// Waits for pid until the deadline, then kills it. True, with its status,
// when it ended by itself.
bool wait_or_kill(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);
