// The replays a daily climb may race: the board's entries of the day that
// skerrow-replay fetched into the game folder's ghosts/YYYY-MM-DD/, and the
// player's own games of the day among the replay slots and the Classic
// tables. Read by their headers only; playing them is the caller's part.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "replay/replay.h"

extern const char* const GHOST_FOLDER;
// No replay of a game comes near this; a larger file is no ghost.
const size_t MAX_GHOST_BYTES = 1 << 20;

// The whole file, when it is a regular file (of the game folder, for a
// relative path) no larger than a replay can be: "", or why not.
std::string read_ghost_file(const std::string& path, std::string& bytes);

// What a ghost must share with the game it flies beside.
struct Course {
    uint32_t seed;
    int32_t mode, skill;
    Fixed16 particle_gravity_x, particle_gravity_y, ship_gravity_x, ship_gravity_y;
    int32_t tuning_spare;
    bool operator==(const Course& o) const;
};
Course course_of(const ReplayHeader& h);
// The day's Classic course on the player's skill and tuning, as the record holds them.
Course daily_course(int64_t day);

struct GhostFile {
    std::string path;
    std::string bytes;
    ReplayHeader header;
    bool own = false;  // one of the player's slots or table entries
};

// The folder of a day's fetched ghosts: "ghosts/YYYY-MM-DD".
std::string ghost_day_folder(int64_t day);
// Every file of the course: the fetched ones first, then the player's own.
// A fetched file that is no replay, is cut short or is of another course is
// passed over, with its reason in notes.
std::vector<GhostFile> ghost_files(const Course& course, int64_t day, std::vector<std::string>* notes);
// Whether there is anything to race on the day (fetched files, or the
// player's own games of the course), for the start menu's line.
bool day_has_ghost_files(const Course& course, int64_t day);
