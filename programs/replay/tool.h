// The replay tool's subcommands and what they share.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "replay/replay_info.h"

// Exit statuses: success, a verification that fails, bad usage or an unreadable file.
const int EXIT_OK = 0;
const int EXIT_FAILED_CHECK = 1;
const int EXIT_BAD_INPUT = 2;
// The game's frame rate: what turns frames into seconds.
const int FRAMES_PER_SECOND = 40;

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};
struct VerifyOptions {
    std::vector<std::string> files;
    bool json = false;
    bool digest = false;
};
struct ScoresOptions {
    std::string folder;  // empty: the player's game folder
    bool verify = false;
    bool json = false;
};
struct PlayOptions {
    std::string file;
    std::vector<std::string> vs;  // games of its course raced beside it as ghosts
    std::string game_folder;  // empty: the player's game folder
    double speed = 1.0;
    double from = 0.0;
};
struct ExportOptions {
    std::string file;
    std::vector<std::string> vs;
    std::string output;
    std::string video;  // a video: .mp4 or .webm
    std::string game_folder;
    int scale = 0;  // 0: 1 for a GIF or a PNG, 3 for a video
    double from = 0.0;
    double to = -1.0;  // the end of the game
    int fps = 40;
    double at = -1.0;  // one frame as a PNG
    bool mute = false;  // a video without sound
};

struct UploadOptions {
    std::vector<std::string> files;
    std::string server = "http://127.0.0.1:8080";
    bool scores = false;
    std::string scores_folder;  // empty: the player's game folder
    std::string game_folder;    // where the player's key is; empty: the player's game folder
    bool unsigned_upload = false;
};

struct KeyOptions {
    std::string action;       // show, export or import
    std::string line;         // import: the key line; empty: from standard input
    std::string game_folder;  // empty: the player's game folder
    bool force = false;       // import over another key
};

struct GhostsOptions {
    std::string server = "http://127.0.0.1:8080";
    std::string date;         // empty: today (UTC)
    std::string skill;        // empty: the player's, from the settings
    std::string game_folder;  // empty: the player's game folder
};

int run_info(const InfoOptions& o);
int run_verify(const VerifyOptions& o);
int run_scores(const ScoresOptions& o);
int run_play(const PlayOptions& o);
int run_export(const ExportOptions& o);
int run_upload(const UploadOptions& o);
int run_ghosts(const GhostsOptions& o);
int run_key(const KeyOptions& o);

struct VerifyResult;
// What verify says of a result: "ok: score ...", "MISMATCH: ..." or "INCOMPLETE: ...".
std::string verify_result_text(const VerifyResult& r);

// "skerrow-replay: FILE: reason" on standard error.
void complain(const std::string& file, const std::string& reason);
// Names the files in vs (named from where the tool was started) to the session
// as ghosts; false after saying why one cannot race.
class ReplaySession;
bool add_vs_ghosts(ReplaySession& session, const std::vector<std::string>& vs);
// A frame's time as minutes:seconds.
std::string clock_text(int64_t frame);
const char* variant_name(int mode);
const char* skill_name(int skill);

// One line on standard error that is written over, on a terminal only.
class Progress {
public:
    Progress();
    ~Progress();
    void show(const std::string& text);
    void clear();

private:
    bool on_terminal_;
    bool shown_ = false;
};
