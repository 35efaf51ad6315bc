// Ghost paths from replays played headless in the game's own process, and the
// choice of the day's three.
#include "app/ghosts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/headless.h"
#include "app/states.h"
#include "app/verify.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"
#include "core/state.h"
#include "levels/levels.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace {

// What playing a replay in this process changes that the live game about to
// start does not set afresh. NOTE: determinism. The live game must start from
// exactly what it would have found without ghosts: its generators, their
// draw count (the proof counts draws from the game's start), the flags its
// first frames read, and the player's record.
struct LiveState {
    GameRecord record;
    GameRandomState game_random;
    MiscRandomState misc_random;
    uint64_t draws;
    int32_t game_state, menu_page, menu_cursor, paused, intro_frames, quit_requested, input_latch, pause_latch,
        music_skip_latch, idle_frames;
    int32_t replay_started_this_frame, forced_level_style, game_over_timer, debris_frozen, scroll_pending,
        stage_bonus_given, dot_count, saved_skill;
    int64_t next_game_day;
    uint32_t game_seed;
    FrameInput frame_input;
    // Only the pointer is kept, so whatever controls it names must still exist when the state is
    // put back.
    const HeldControls* controls;
    char replay_path[REPLAY_PATH_BYTES];
};

// The struct starts uninitialised, so a field added to LiveState needs a line here and another in
// restore_live_state; with only the second, the live game would be handed an indeterminate value.
LiveState keep_live_state() {
    LiveState s;
    s.record = record;
    s.game_random = game_random_state;
    s.misc_random = misc_random_state;
    s.draws = game_random_draws;
    s.game_state = game_state;
    s.menu_page = menu_page;
    s.menu_cursor = menu_cursor;
    s.paused = paused;
    s.intro_frames = intro_frames;
    s.quit_requested = quit_requested;
    s.input_latch = input_latch;
    s.pause_latch = pause_latch;
    s.music_skip_latch = music_skip_latch;
    s.idle_frames = idle_frames;
    s.replay_started_this_frame = replay_started_this_frame;
    s.forced_level_style = forced_level_style;
    s.game_over_timer = game_over_timer;
    s.debris_frozen = debris_frozen;
    s.scroll_pending = scroll_pending;
    s.stage_bonus_given = stage_bonus_given;
    s.dot_count = dot_count;
    s.saved_skill = saved_skill;
    s.next_game_day = next_game_day;
    s.game_seed = game_seed;
    s.frame_input = frame_input;
    s.controls = platform_test_controls();
    memcpy(s.replay_path, replay_path, sizeof s.replay_path);
    return s;
}

// The exact mirror of keep_live_state. The controls go back through the platform call because
// ghost_of_replay has put NOTHING_HELD in their place.
void restore_live_state(const LiveState& s) {
    record = s.record;
    game_random_state = s.game_random;
    misc_random_state = s.misc_random;
    game_random_draws = s.draws;
    game_state = s.game_state;
    menu_page = s.menu_page;
    menu_cursor = s.menu_cursor;
    paused = s.paused;
    intro_frames = s.intro_frames;
    quit_requested = s.quit_requested;
    input_latch = s.input_latch;
    pause_latch = s.pause_latch;
    music_skip_latch = s.music_skip_latch;
    idle_frames = s.idle_frames;
    replay_started_this_frame = s.replay_started_this_frame;
    forced_level_style = s.forced_level_style;
    game_over_timer = s.game_over_timer;
    debris_frozen = s.debris_frozen;
    scroll_pending = s.scroll_pending;
    stage_bonus_given = s.stage_bonus_given;
    dot_count = s.dot_count;
    saved_skill = s.saved_skill;
    next_game_day = s.next_game_day;
    game_seed = s.game_seed;
    frame_input = s.frame_input;
    platform_set_test_controls(s.controls);
    memcpy(replay_path, s.replay_path, sizeof replay_path);
}

}  // namespace

// The name ends at its first zero byte or at REPLAY_NAME_BYTES, so a name that fills the field
// needs no terminator.
std::string ghost_label(const ReplayHeader& h, GhostRole role) {
    std::string label;
    for (int i = 0; i < REPLAY_NAME_BYTES && h.name[i]; i++) {
        const char c = h.name[i];
        // Works whether char is signed or not: a byte of 0x80 or more is either below the space or
        // above the tilde. Each such byte gives its own question mark, so a two-byte UTF-8 letter
        // shows as two.
        label += c >= ' ' && c <= '~' ? c : '?';
    }
    // An empty name or one of spaces alone falls through to a word for the role; any other is
    // returned with its spaces untrimmed.
    if (label.find_first_not_of(' ') != std::string::npos) return label;
    return role == GHOST_BEST ? "YOU" : role == GHOST_LEADER ? "FIRST" : "NEXT";
}

namespace {

// The file pointer refers into the list held by choose_day_ghosts and is valid only as long as
// that list.
struct Candidate {
    const GhostFile* file;
    Ghost ghost;
};

// Compares what was played, not the label or role. The sizes must be compared first, since
// std::equal reads as many frames from b as a has.
bool same_game(const Ghost& a, const Ghost& b) {
    return a.score == b.score && a.frames.size() == b.frames.size() &&
           std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), [](const GhostFrame& x, const GhostFrame& y) {
               return x.x == y.x && x.y == y.y && x.angle == y.angle && x.flying == y.flying && x.lines == y.lines;
           });
}

}  // namespace

// Plays the replay on the game's own globals, so nothing may return between keeping the live state
// and restoring it. On failure why is set and the frames are empty; on success why is left alone.
bool ghost_of_replay(const std::string& bytes, Ghost& ghost, std::string& why) {
    // Must come before the controls are replaced, or NOTHING_HELD would be what is restored to the
    // live game.
    const LiveState kept = keep_live_state();
    // No one holds the controls of a game being verified, and it draws and sounds nowhere.
    platform_set_test_controls(&NOTHING_HELD);
    pixel_work_off();
    ghost.frames.clear();
    // Each call of the lambda appends one frame read from the globals the replay is driving, with
    // the ship's position cut to whole units.
    const VerifyResult r = play_replay_bytes(bytes, [&ghost] {
        GhostFrame f;
        f.x = (int16_t)fixed_int(ship.x);
        f.y = (int16_t)fixed_int(ship.y);
        f.angle = (int16_t)ship.angle;
        f.flying = game_state == STATE_PLAYING ? 1 : 0;
        f.lines = record.lines_climbed;
        ghost.frames.push_back(f);
    });
    pixel_work_on();
    // Comes before the status is looked at, so a replay that fails also leaves the live game as it
    // was.
    restore_live_state(kept);
    if (r.status != VERIFY_OK) {
        why = r.status == VERIFY_UNPLAYABLE ? r.reason
                                            : std::string("does not verify (") + verify_status_name(r.status) + ")";
        ghost.frames.clear();
        return false;
    }
    // The score comes from the playing, not from the header's claim.
    ghost.score = r.score;
    ghost_index_lines(ghost);
    return true;
}

// Returns at most three ghosts, and none if no file verifies; the reasons for files passed over
// are appended to notes.
std::vector<Ghost> choose_day_ghosts(int64_t day, std::vector<std::string>& notes) {
    const std::vector<GhostFile> files = ghost_files(daily_course(day), day, &notes);
    // Tried in the order of what their headers claim; the first that verifies takes the part.
    std::vector<const GhostFile*> by_score;
    for (const GhostFile& f : files) by_score.push_back(&f);
    // Stable, so files claiming equal scores stay in the order ghost_files gave them.
    std::stable_sort(by_score.begin(), by_score.end(),
                     [](const GhostFile* a, const GhostFile* b) { return a->header.final_score > b->header.final_score; });
    std::vector<std::pair<const GhostFile*, bool>> tried;  // a file, and whether it verified
    std::vector<Candidate> verified;
    // Plays a file at most once however many of the searches below ask for it, and returns null
    // for one that fails.
    const auto ghost_for = [&](const GhostFile* f) -> const Ghost* {
        for (const Candidate& c : verified)
            if (c.file == f) return &c.ghost;
        // The verified files were searched just above, so one found here has already failed and is
        // neither played nor noted again.
        for (const auto& t : tried)
            if (t.first == f) return nullptr;
        Ghost g;
        std::string why;
        const bool ok = ghost_of_replay(f->bytes, g, why);
        tried.push_back({f, ok});
        if (!ok) {
            // The player's own unfinished games (left mid-way) are no news.
            if (!f->own) notes.push_back(f->path + ": " + why + ", passed over");
            return nullptr;
        }
        verified.push_back({f, std::move(g)});
        return &verified.back().ghost;
    };
    // The searches keep pointers into this vector. Room for one entry per file means it never
    // reallocates and leaves them dangling; it must be reserved before the first ghost_for call.
    verified.reserve(files.size());

    std::vector<Ghost> chosen;
    const Ghost* best = nullptr;
    for (const GhostFile* f : by_score)
        if (f->own && (best = ghost_for(f))) break;
    const Ghost* leader = nullptr;
    // The player's own files count here too, so this may be the very ghost found as best.
    for (const GhostFile* f : by_score)
        if ((leader = ghost_for(f))) break;
    // The game one place above the player's best: the lowest fetched entry
    // that scores more (any entry when the player has none of the day).
    const Ghost* above = nullptr;
    // Walks up from the lowest claim. With a best of 500 and fetched entries of 900, 700 and 400,
    // it skips 400 and tries 700, then 900 only if 700 fails.
    for (auto f = by_score.rbegin(); f != by_score.rend(); ++f) {
        if ((*f)->own || (best && (*f)->header.final_score <= best->score)) continue;
        if ((above = ghost_for(*f))) break;
    }
    // One game gets one ghost. The player's best wins over the leader, and the leader, if still
    // there, over the one above.
    if (leader && best && same_game(*leader, *best)) leader = nullptr;
    if (above && leader && same_game(*above, *leader)) above = nullptr;
    for (const auto& [ghost, role] : {std::pair<const Ghost*, GhostRole>{above, GHOST_ABOVE},
                                      {leader, GHOST_LEADER}, {best, GHOST_BEST}}) {
        if (!ghost) continue;
        chosen.push_back(*ghost);
        chosen.back().role = role;
        // A Ghost does not hold its header, so its file is found by address; this works because
        // chosen takes copies and verified stays in place.
        for (const Candidate& c : verified)
            if (&c.ghost == ghost) chosen.back().label = ghost_label(c.file->header, role);
    }
    return chosen;
}

// Only a ghosts_off of exactly 1 skips the replays. Otherwise race_begin is called even when the
// list is empty.
void prepare_day_ghosts(int64_t day) {
    if (record.ghosts_off == 1) {
        race_end();
        return;
    }
    std::vector<std::string> notes;
    std::vector<Ghost> ghosts = choose_day_ghosts(day, notes);
    for (const std::string& n : notes) fprintf(stderr, "%s: %s\n", program_invocation_short_name, n.c_str());
    fflush(stderr);
    race_begin(std::move(ghosts));
}
