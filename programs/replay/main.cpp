// skerrow-replay: read, verify, watch and export the game's replay files.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tool.h"

#ifndef SKERROW_VERSION
#define SKERROW_VERSION "0"
#endif

// Turns the command line into one call of a run function, and holds the small helpers for
// messages, times, names and the progress line. main ties each subcommand's options to fields of a
// struct on its own stack, so parsing fills the structs and the matching run function then gets
// its struct complete. CLI11 keeps references to those fields, so the structs have to be declared
// outside the try block and outlive the parse. The value the run function returns becomes the exit
// status.
void complain(const std::string& file, const std::string& reason) {
    fprintf(stderr, "skerrow-replay: %s: %s\n", file.c_str(), reason.c_str());
}

std::string clock_text(int64_t frame) {
    // Part seconds are dropped and minutes are not folded into hours: 125 seconds give "2:05" and
    // 3600 give "60:00".
    const int64_t s = frame / FRAMES_PER_SECOND;
    char text[32];
    snprintf(text, sizeof text, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    return text;
}

// Modes count from 1. A header may carry another number, which shows as "?" instead of failing.
const char* variant_name(int mode) {
    switch (mode) {
    case 1: return "Classic";
    case 2: return "Arcade";
    case 3: return "Adrenaline";
    default: return "?";
    }
}

const char* skill_name(int skill) { return skill == 0 ? "Easy" : skill == 1 ? "Hard" : "?"; }

// Asked once, of standard error, where the progress line goes. When that is redirected, show does
// nothing and no control sequences end up in a log.
Progress::Progress() : on_terminal_(isatty(STDERR_FILENO) == 1) {}
// Leaving the scope wipes a line still showing, on early returns too.
Progress::~Progress() { clear(); }

void Progress::show(const std::string& text) {
    if (!on_terminal_) return;
    // The return goes to column one and the escape sequence erases to the end of the line, so a
    // short text leaves no tail of a longer one before it. No newline follows, which keeps the
    // cursor on the line for the next call.
    fprintf(stderr, "\r\033[K%s", text.c_str());
    fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    // shown_ is set only on a terminal, so this test covers redirected output and makes a second
    // clear harmless.
    if (!shown_) return;
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    shown_ = false;
}

int main(int argc, char** argv) {
    // A board may refuse an upload and close before it is sent whole: that
    // is an answer to read, not a reason to die of SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Read, verify, watch and export Skerrow replay files: the high score files under HiScore/ "
                 "and the replay slots replay0 to replay9 of a game folder."};
    // The version is joined to a std::string, so a build that defines SKERROW_VERSION has to give
    // it as quoted text.
    app.set_version_flag("--version", std::string("skerrow-replay ") + SKERROW_VERSION);
    // A command line without a subcommand is a parse error, so after a successful parse one of the
    // tests at the end of main holds.
    app.require_subcommand(1);

    InfoOptions info;
    CLI::App* info_cmd = app.add_subcommand("info", "Show what replay files hold: header, recorded frames, playing time");
    info_cmd->add_option("FILE", info.files, "Replay files")->required();
    info_cmd->add_flag("--json", info.json, "One JSON object per file, one per line");

    VerifyOptions verify;
    CLI::App* verify_cmd = app.add_subcommand(
        "verify", "Play replays through the game headless and check each scores what its header claims");
    verify_cmd->add_option("FILE", verify.files, "Replay files")->required();
    verify_cmd->add_flag("--json", verify.json, "One JSON object per file, one per line");
    verify_cmd->add_flag("--digest", verify.digest, "Print the state digest of every frame, as the game's proof takes it");

    ScoresOptions scores;
    CLI::App* scores_cmd = app.add_subcommand("scores", "Show the six high score tables of a game folder");
    scores_cmd->add_option("DIR", scores.folder, "Game folder (default: ${XDG_DATA_HOME:-~/.local/share}/skerrow)");
    scores_cmd->add_flag("--verify", scores.verify, "Replay every entry and say whether it scores what it claims");
    scores_cmd->add_flag("--json", scores.json, "One JSON object per table, one per line");

    PlayOptions play;
    CLI::App* play_cmd = app.add_subcommand(
        "play", "Watch a replay in a window. Keys: Space pause, Left/Right seek 10 s, Up/Down speed, "
                ". one frame while paused, Escape quit");
    play_cmd->add_option("FILE", play.file, "Replay file")->required();
    play_cmd->add_option("--speed", play.speed, "Start speed: 0.25, 0.5, 1, 2, 4, 8 or 16")
        ->check(CLI::IsMember({0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0}));
    play_cmd->add_option("--from", play.from, "Start at this many seconds of game time")->check(CLI::NonNegativeNumber);
    play_cmd->add_option("--game-folder", play.game_folder, "Where the pictures and sounds are (default: the player's game folder)");
    // Each --vs takes a single value and is repeated for another ghost. Without that limit it
    // could swallow the words after it, as in "--vs ghost replay", where replay is meant for FILE.
    play_cmd->add_option("--vs", play.vs, "Race it against this replay of its course, flown as a ghost (up to 3)")
        ->allow_extra_args(false);

    ExportOptions exp;
    CLI::App* export_cmd = app.add_subcommand(
        "export", "Write a replay as an animated GIF, as a video with the game's sound (MP4 or WebM), or one frame "
                  "of it as a PNG (with --at)");
    export_cmd->add_option("FILE", exp.file, "Replay file")->required();
    // The group exists for its require_option(1): exactly one of -o and --video has to be given,
    // and neither or both is a parse error.
    CLI::Option_group* output = export_cmd->add_option_group("Output", "The file written");
    output->add_option("-o,--output", exp.output, "OUT.gif, OUT.mp4 or OUT.webm, or OUT.png with --at");
    output->add_option("--video", exp.video, "OUT.mp4 (H.264 and AAC) or OUT.webm (VP9 and Opus)");
    output->require_option(1);
    export_cmd->add_option("--scale", exp.scale, "Pixel size, 1 to 4 (default 1; 3 for a video)")
        ->check(CLI::Range(1, 4));
    export_cmd->add_option("--from", exp.from, "Start at this many seconds")->check(CLI::NonNegativeNumber);
    export_cmd->add_option("--to", exp.to, "End at this many seconds")->check(CLI::NonNegativeNumber);
    export_cmd->add_option("--fps", exp.fps, "Frames a second of a GIF: 40, or 20 to keep one frame in two")
        ->check(CLI::IsMember({20, 40}));
    export_cmd->add_option("--at", exp.at, "Write the frame at this many seconds as a PNG")->check(CLI::NonNegativeNumber);
    export_cmd->add_flag("--mute", exp.mute, "A video without the game's sound");
    export_cmd->add_option("--vs", exp.vs, "Race it against this replay of its course, drawn as a ghost (up to 3)")
        ->allow_extra_args(false);
    export_cmd->add_option("--game-folder", exp.game_folder,
                           "Where the pictures, sounds, music and settings are (default: the player's game folder)");

    UploadOptions upload;
    CLI::App* upload_cmd = app.add_subcommand(
        "upload", "Send replays to a score board, which plays each and lists it if it scores what it claims");
    // Not required, unlike the FILE of other subcommands, because --scores can name what to send.
    upload_cmd->add_option("FILE", upload.files, "Replay files");
    // capture_default_str puts the value the field holds at this moment into the help text, so a
    // default has to be in the struct before this line.
    upload_cmd->add_option("--server", upload.server, "The board's address")->capture_default_str();
    // expected(0, 1) lets --scores stand without a folder.
    upload_cmd->add_option("--scores", upload.scores_folder,
                           "Send the high score entries of a game folder (default: the player's)")
        ->expected(0, 1);
    upload_cmd->add_option("--game-folder", upload.game_folder,
                           "The game folder holding the player's key, Skerrow.key (default: the player's)");
    upload_cmd->add_flag("--unsigned", upload.unsigned_upload,
                         "Send without the player's signature: the board lists the entries as unclaimed");
    // A bare --scores brings no folder name, so the count is what tells it from an absent one. The
    // callback runs within the parse, before run_upload is called.
    upload_cmd->callback([&] { upload.scores = upload_cmd->count("--scores") > 0; });

    KeyOptions key;
    CLI::App* key_cmd = app.add_subcommand(
        "key", "The player's key, which signs uploads so that a board knows the player's entries as one "
               "player's: made on first use as Skerrow.key in the game folder");
    // One of show, export and import has to be named, which is what lets "show" be the last choice
    // when key.action is set.
    key_cmd->require_subcommand(1);
    CLI::App* key_show = key_cmd->add_subcommand("show", "Print the key's id, as a board's /player/ID page names it");
    CLI::App* key_export = key_cmd->add_subcommand(
        "export", "Print the key as one line of text, to import on another machine or in the browser (keep it secret)");
    CLI::App* key_import = key_cmd->add_subcommand(
        "import", "Make a key exported elsewhere this folder's key: the line as an argument, or on standard input");
    // Left out, the field stays empty, and run_key takes that as the sign to read standard input.
    key_import->add_option("LINE", key.line, "The key line, \"skerrow-key-1 ...\" (default: read from standard input)");
    key_import->add_flag("--force", key.force, "Replace a different key the folder holds (that key is lost)");
    // All three options write the same field, so run_key finds the folder in one place whichever
    // subcommand was used.
    for (CLI::App* sub : {key_show, key_export, key_import})
        sub->add_option("--game-folder", key.game_folder, "The game folder (default: the player's)");

    GhostsOptions ghosts;
    CLI::App* ghosts_cmd = app.add_subcommand(
        "ghosts", "Fetch a day's ghosts from a score board into the game folder, for the daily climb to race");
    ghosts_cmd->add_option("--server", ghosts.server, "The board's address")->capture_default_str();
    ghosts_cmd->add_option("--date", ghosts.date, "The day, YYYY-MM-DD (default: today, UTC)");
    ghosts_cmd->add_option("--skill", ghosts.skill, "easy or hard (default: the skill of the game's settings)")
        ->check(CLI::IsMember({"easy", "hard"}));
    ghosts_cmd->add_option("--game-folder", ghosts.game_folder, "The game folder (default: the player's)");

    try {
        // Help and version requests also leave the parse as exceptions. Their type, CLI::Success,
        // derives from CLI::ParseError, so it has to be caught first or --help would be reported
        // as bad input.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Printed here and not through app.exit, so that a bad command line ends with the tool's
        // own exit status and not one of CLI11's.
        fprintf(stderr, "skerrow-replay: %s\n", e.what());
        fprintf(stderr, "Run with --help for more information.\n");
        return EXIT_BAD_INPUT;
    }

    // A subcommand converts to true when it was named on the command line.
    if (*info_cmd) return run_info(info);
    if (*verify_cmd) return run_verify(verify);
    if (*scores_cmd) return run_scores(scores);
    if (*play_cmd) return run_play(play);
    if (*export_cmd) return run_export(exp);
    if (*upload_cmd) return run_upload(upload);
    if (*ghosts_cmd) return run_ghosts(ghosts);
    if (*key_cmd) {
        key.action = *key_export ? "export" : *key_import ? "import" : "show";
        return run_key(key);
    }
    return EXIT_BAD_INPUT;
}
