// The replay session: the game's start-up for viewers, its frame function,
// and fast-forward with the pixel work left out.
#include "session.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "app/ghosts.h"
#include "app/headless.h"
#include "app/startup.h"
#include "app/states.h"
#include "app/verify.h"
#include "audio/audio.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/record.h"
#include "core/video.h"
#include "install/game_folder.h"
#include "play/play.h"
#include "random/random.h"
#include "replay/replay.h"

namespace fs = std::filesystem;

namespace {

// The media the launcher would give the player's folder: the installed ones,
// or, for a tool run from a build folder, the build's own beside it.
std::string media_for_player_folder() {
    const std::string installed = installed_media_folder();
    if (!installed.empty()) return installed;
    const std::string own = own_program_folder();
    std::error_code ec;
    if (own.empty() || !fs::is_directory(fs::path(own) / "media" / "font", ec)) return std::string();
    return fs::canonical(fs::path(own) / "media", ec).string();
}

}  // namespace

namespace {

bool identity_of(const std::string& path, uint64_t& device, uint64_t& inode, uint64_t& size, int64_t& modified_ns) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    size = (uint64_t)st.st_size;
    modified_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

bool ReplaySession::read_file(std::string& reason) {
    Identity before;
    if (!identity_of(path_, before.device, before.inode, before.size, before.modified_ns)) {
        reason = strerror(errno);
        return false;
    }
    FILE* f = open_regular(path_.c_str());
    if (!f) {
        reason = strerror(errno);
        return false;
    }
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    const bool failed = ferror(f);
    fclose(f);
    if (failed) {
        reason = "cannot be read";
        return false;
    }
    ReplayHeader header;
    reason = replay_header_problem((const uint8_t*)bytes.data(), bytes.size(), header);
    if (!reason.empty()) return false;
    bytes_ = std::move(bytes);
    read_as_ = before;
    return true;
}

void ReplaySession::find_end() {
    // Found once a game: played through headless.
    while (!find_end_part(VERIFY_MAX_FRAMES)) {
    }
}

bool ReplaySession::find_end_part(int64_t frames) {
    if (!finding_end_) {
        pixel_work_off();
        restart();
        finding_end_ = true;
    }
    const int64_t stop = std::min<int64_t>(frame_ + std::max<int64_t>(frames, 1), VERIFY_MAX_FRAMES);
    fast_forward(stop);
    if (frame_ >= stop && frame_ < VERIFY_MAX_FRAMES) return false;
    finding_end_ = false;
    end_ = frame_;
    pixel_work_on();
    restart();
    return true;
}

bool ReplaySession::follow_file() {
    if (!open_) return false;
    Identity now;
    if (!identity_of(path_, now.device, now.inode, now.size, now.modified_ns) || now == read_as_) return false;
    std::string reason;
    if (!read_file(reason)) {
        // Seen once, not at every look.
        read_as_ = now;
        return false;
    }
    find_end();
    return true;
}

bool ReplaySession::add_ghost(const std::string& file, std::string& reason) {
    if (ghosts_.size() >= (size_t)MAX_GHOSTS) {
        reason = "no more than " + std::to_string(MAX_GHOSTS) + " ghosts race one game";
        return false;
    }
    std::string bytes;
    reason = read_ghost_file(file, bytes);
    if (!reason.empty()) return false;
    ReplayHeader mine, theirs;
    replay_header_problem((const uint8_t*)bytes_.data(), bytes_.size(), mine);
    reason = replay_header_problem((const uint8_t*)bytes.data(), bytes.size(), theirs);
    if (!reason.empty()) return false;
    if (!(course_of(theirs) == course_of(mine))) {
        reason = "a game of another course: only games of the same rock, variant, skill and tuning race each other";
        return false;
    }
    Ghost g;
    if (!ghost_of_replay(bytes, g, reason)) return false;
    g.role = (GhostRole)ghosts_.size();
    g.label = ghost_label(theirs, g.role);
    ghosts_.push_back(std::move(g));
    // Played again from its start with the ghosts beside it, to where it was.
    const int64_t at = frame_;
    pixel_work_off();
    restart();
    fast_forward(at - 1);
    pixel_work_on();
    if (at > 0) step();
    return true;
}

bool ReplaySession::running() const {
    return game_in_flight();
}

bool ReplaySession::open(const std::string& replay_file, const std::string& game_folder, bool window,
                         std::string& reason, bool find_end_now) {
    std::error_code ec;
    path_ = fs::absolute(replay_file, ec).string();
    ReplayHeader header;
    reason = replay_file_problem(path_.c_str(), header);
    if (!reason.empty() || !read_file(reason)) return false;
    // The player's own folder gets the installed media, as the game's launcher
    // gives them; never while the game plays there, which has its links already.
    const std::string media = game_folder == player_game_folder() ? media_for_player_folder() : std::string();
    if (!media.empty()) {
        const int lock = lock_game_folder(game_folder.c_str());
        if (lock >= 0 || errno != EWOULDBLOCK) prepare_game_folder(game_folder, media);
        unlock_game_folder(lock);
    }
    if (chdir(game_folder.c_str()) != 0) {
        reason = "no game folder at " + game_folder;
        return false;
    }
    if (!window) setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The game's own diagnostics (the level style reader's) are not the tool's output.
    fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    if (viewer_startup(VIDEO_FLAGS_WINDOWED) != 0) {
        restore_stdout();
        reason = "the game cannot start in " + game_folder + " (no display, or no font under font/)";
        return false;
    }
    open_ = true;
    sfx_volume_ = record.sfx_volume;
    music_volume_ = record.music_volume;
    if (find_end_now) find_end();
    return true;
}

void ReplaySession::close() {
    if (!open_) return;
    pixel_work_on();
    viewer_shutdown();
    replay_play_from_memory(nullptr, 0);
    restore_stdout();
    open_ = false;
}

void ReplaySession::restore_stdout() {
    if (saved_stdout_ < 0) return;
    fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    saved_stdout_ = -1;
}

SDL_Surface* ReplaySession::screen() const { return ::screen; }

void ReplaySession::restart() {
    reset_for_replay();
    // NOTE: music stays off: its choice would draw from the misc generator
    // only when a device plays, and the styles and colours that generator
    // picks must be the same on every pass through the game.
    record.music_volume = 0;
    record.sfx_volume = sfx_volume_;
    apply_sfx_volume();
    snprintf(replay_path, sizeof replay_path, "%s", path_.c_str());
    replay_play_from_memory((const uint8_t*)bytes_.data(), bytes_.size());
    if (!ghosts_.empty()) race_begin(ghosts_);
    start_replay();
    render_state();
    frame_ = 0;
    picture_++;
}

bool ReplaySession::step() {
    if (!running() || frame_ >= VERIFY_MAX_FRAMES) return false;
    advance_frame();
    frame_++;
    picture_++;
    return true;
}

bool ReplaySession::step_unseen() {
    const int sound = audio_enabled;
    pixel_work_off();
    audio_enabled = sound;
    const bool stepped = step();
    pixel_work_on();
    return stepped;
}

void ReplaySession::play_music() {
    if (music_volume_ <= 0) return;
    // The game's own choice, drawn from a copy of the misc generator: the
    // generator itself goes on as on every pass without music (see restart).
    const MiscRandomState before = misc_random_state;
    record.music_volume = music_volume_;
    apply_music_volume();
    start_random_music();
    record.music_volume = 0;
    misc_random_state = before;
}

void ReplaySession::fast_forward(int64_t n) {
    while (frame_ < n && step()) {
    }
}

void ReplaySession::seek(int64_t n) {
    if (n < 0) n = 0;
    if (end_ > 0 && n > end_) n = end_;
    if (n == frame_) return;
    if (n == 0) return restart();
    pixel_work_off();
    if (n < frame_) restart();
    // Every frame but the last without pixels; the last draws the whole screen.
    fast_forward(n - 1);
    pixel_work_on();
    step();
}
