// skerrow-board: a public high-score board where every score is a replay the
// server has played through the game's own code.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>

#include "backup.h"
#include "moderation.h"
#include "pages.h"
#include "server.h"
#include "verifier.h"

#ifndef SKERROW_VERSION
// Turns the command line into either one of the program's other commands or a running score board.
// The first argument is compared with the worker flag and the command names before the option
// parser exists, and a match returns that function's result as the exit code. Otherwise the
// options are parsed straight into one ServerOptions, whose initial values serve as the defaults,
// and the public address is set before the server starts. A value outside its range ends the
// program with code 2 before run_server is reached.
#define SKERROW_VERSION "0"
#endif

int main(int argc, char** argv) {
    // The verifier pool runs this program again as its workers.
    if (argc == 2 && strcmp(argv[1], "--verify-worker") == 0) return run_verify_worker();
    // Shifting argv by one makes the command's name its argv[0], so its own parser sees only what
    // follows: "backup --help" arrives as two arguments, not three.
    if (argc >= 2 && strcmp(argv[1], "backup") == 0) return run_backup_command(argc - 1, argv + 1);
    if (argc >= 2 && strcmp(argv[1], "players") == 0) return run_players_command(argc - 1, argv + 1);
    // The three share one function, which can tell them apart by the argv[0] it is handed.
    for (const char* command : {"hide", "unhide", "audit"})
        if (argc >= 2 && strcmp(argv[1], command) == 0) return run_moderation_command(argc - 1, argv + 1);

    ServerOptions o;
    CLI::App app{"Skerrow score board: accepts replay uploads, plays each through the game headless and lists it "
                 "only when it scores what it claims. Serves the boards as JSON and as web pages. "
                 "Other commands: backup, hide, unhide, audit, players (each with --help)."};
    app.set_version_flag("--version", std::string("skerrow-board ") + SKERROW_VERSION);
    app.add_option("--db", o.db, "SQLite file, or postgresql://... for a board several servers share")
        ->capture_default_str();
    app.add_option("--host", o.host, "Address to listen on")->capture_default_str();
    // Range includes both ends. Port 0 is refused, since the kernel would take it to mean any free
    // port.
    app.add_option("--port", o.port, "Port to listen on")->check(CLI::Range(1, 65535))->capture_default_str();
    // No capture_default_str here: the default depends on the machine's cores, so the help text
    // states it in words.
    app.add_option("--workers", o.workers, "Verifier processes (default: one per core)")->check(CLI::Range(1, 256));
    app.add_option("--queue", o.queue, "Uploads that may wait for a verifier before 503")
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
    app.add_option("--threads", o.threads, "Event loops serving connections")->check(CLI::Range(1, 64))->capture_default_str();
    app.add_option("--backlog", o.backlog, "Connections the kernel may hold before they are taken")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--connections", o.connections, "Connections open at once, in all")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--connections-per-address", o.connections_per_address,
                   "Connections open at once from one client address")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--connections-per-network", o.connections_per_network,
                   "Connections open at once from one network; a network at its limit ends its own least used "
                   "connection to take a new one")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    // A shorter prefix puts more addresses under one network's limit: 24 groups 256 of them, while
    // 32 makes every address a network of its own.
    app.add_option("--ipv4-prefix", o.ipv4_prefix, "Leading bits of an IPv4 address that name its network")
        ->check(CLI::Range(8, 32))
        ->capture_default_str();
    app.add_option("--ipv6-prefix", o.ipv6_prefix, "Leading bits of an IPv6 address that name its network")
        ->check(CLI::Range(16, 128))
        ->capture_default_str();
    app.add_option("--min-rate", o.min_rate,
                   "Bytes a second a client must at least send a body or read an answer at, after its first "
                   "two seconds")
        ->check(CLI::Range(1, 100000000))
        ->capture_default_str();
    app.add_option("--header-seconds", o.header_seconds, "Time a client has to send a request's line and headers")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--body-seconds", o.body_seconds, "Time a client has to send an upload after its headers")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--idle-seconds", o.idle_seconds, "Time a connection may send and read nothing")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    // Zero passes the check because it means no limit, whereas the burst below starts at 1: a
    // burst of 0 would leave no room for even a single upload.
    app.add_option("--uploads-per-minute", o.uploads.per_minute,
                   "Uploads one client address may make a minute, steadily (0: no limit)")
        ->check(CLI::Range(0.0, 1e6))
        ->capture_default_str();
    app.add_option("--upload-burst", o.uploads.burst, "Uploads one client address may make at once")
        ->check(CLI::Range(1.0, 1e6))
        ->capture_default_str();
    app.add_option("--uploads-per-day", o.uploads.per_day, "Uploads one client address may make a UTC day (0: no limit)")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    // A proxy appends the address it saw to the end of the header, and whatever stands before that
    // came with the request. Without a proxy in front, the client writes the last entry too, and
    // could pick the address its limits are counted under.
    app.add_flag("--trust-proxy", o.trust_proxy,
                 "Take the client's address from the last X-Forwarded-For entry (only behind your own proxy)");
    app.add_option("--gif-jobs", o.gif_jobs, "Animations made at once")->check(CLI::Range(1, 64))->capture_default_str();
    app.add_option("--gif-cache-mb", o.gif_cache_mb, "Megabytes of animations kept; the least recently shown go first")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--verify-seconds", o.verify_seconds, "Time a verifier may take before it is replaced")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--media", o.media, "Game folder with the pictures, for the animations (default: found beside the program)");
    app.add_option("--web", o.web, "The browser game's files, served at /play (default: found beside the program)");
    app.add_option("--replay-tool", o.replay_tool, "The skerrow-replay program (default: beside this one)");
    std::string public_url;
    app.add_option("--public-url", public_url,
                   "The board's address as visitors reach it, e.g. https://scores.example.org, for link previews")
        ->check([](const std::string& u) {
            return u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0 ? std::string()
                                                                               : std::string("must start with http:// or https://");
        });
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and --version arrive here as exceptions; exit prints their text and returns 0.
        // Success derives from ParseError, so this handler must stay ahead of the next, or asking
        // for help would be reported as an error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "skerrow-board: %s\nRun with --help for more information.\n", e.what());
        return 2;
    }
    while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();
    set_public_url(public_url);
    // On Linux this path names the running executable itself, so workers start from the same
    // program however it was called and whatever the current folder is.
    return run_server(o, "/proc/self/exe");
}
