// Ghosts: other games of the same course flown beside the player's own, each
// where its game was at the same frame, and the split between the player and
// the ghost to beat. Cosmetic only: nothing here touches the rock, the
// particles, the ship, the record or either generator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A ghost's ship after one frame of its game.
struct GhostFrame {
    int16_t x, y;    // the ship's top left on the screen, whole pixels
    int16_t angle;   // in 1024 steps of a turn
    int16_t flying;  // 1 while the ship flies; 0 once lost
    int32_t lines;   // lines climbed by then
};

// Why a ghost flies: the order is the order they are drawn in and the order
// in which the split takes its ghost.
enum GhostRole { GHOST_ABOVE = 0, GHOST_LEADER = 1, GHOST_BEST = 2 };
const int MAX_GHOSTS = 3;

struct Ghost {
    GhostRole role = GHOST_LEADER;
    std::string label;                 // short text drawn beside it: its player's name
    uint32_t score = 0;
    std::vector<GhostFrame> frames;    // frames[i]: after frame i + 1 of its game
    std::vector<int64_t> line_frames;  // line_frames[L - 1]: the frame its game first reached line L
};

// Fills line_frames from frames.
void ghost_index_lines(Ghost& g);

// The split between the player and a ghost at a frame of the player's game.
struct Split {
    int32_t lines = 0;   // the player's lines less the ghost's at this frame: above 0, ahead
    bool timed = false;  // some line both have reached
    int32_t line = 0;    // the last line both reached
    int64_t frames = 0;  // the ghost's frame at that line less the player's: above 0, the player was sooner
};
// player_line_frames[L - 1]: the frame the player first reached line L.
Split race_split(const std::vector<int64_t>& player_line_frames, int32_t player_lines, const Ghost& g, int64_t frame);

// What the player reads of a split. A sign changes only once the split has
// left the level band the other way, so a ghost level with the player never
// makes the text flicker between ahead and behind.
struct SplitShown {
    int lines_sign = 0;  // +1 ahead, -1 behind, 0 level
    int time_sign = 0;
};
const int32_t SPLIT_LEVEL_LINES = 2;    // lines apart before a side is taken
const int64_t SPLIT_LEVEL_FRAMES = 8;   // frames (a fifth of a second) likewise
void split_follow(SplitShown& shown, const Split& s);
// "+12 ln" / "-3 ln" / "= ln", and "+1.3 s" / "-0.4 s" / "= s" ("" untimed).
std::string split_lines_text(const SplitShown& shown, const Split& s);
std::string split_time_text(const SplitShown& shown, const Split& s);

// The ghosts of the game being played, and whether they are flown at all.
extern std::vector<Ghost> race_ghosts;
extern bool race_active;
// The frames of the player's game since it started, as a replay counts them.
extern int64_t race_frame;

// The game that starts next races these ghosts (at most MAX_GHOSTS); the
// ghosts of an earlier game are gone.
void race_begin(std::vector<Ghost> ghosts);
void race_end();
// A game has started: the one the ghosts were begun for keeps them, any
// other flies alone.
void race_game_started();
// After each frame; moved: the frame ran the game (a flight frame, not paused).
void race_note_frame(bool moved);
// The ghosts, their markers and the split, over the play field; nothing
// unless a race is on and the game is in flight.
void draw_race();
// The label font and the kept renders; before the font library closes.
void race_release();
