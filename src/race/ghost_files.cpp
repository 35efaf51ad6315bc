// Finding the replays of a day's course in the game folder.
#include "race/ghost_files.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "core/files.h"
#include "core/record.h"
#include "random/daily.h"
#include "scores/scores.h"

// Collects the replays that can fly beside a game on a given day's course. Candidate paths come
// from the day's folder and from the player's own slots and score table; each file is read whole,
// its header parsed, and the Course built from that header compared with the wanted one. Files
// that match are returned with their bytes and header, so the caller need not open them again.
// day_has_ghost_files answers the cheaper yes-or-no question and stops at the first hit.
const char* const GHOST_FOLDER = "ghosts";

namespace {

const int REPLAY_SLOTS = 10;

}  // namespace

// An empty return means success; after any other return, bytes may hold nothing new or only part
// of the file.
std::string read_ghost_file(const std::string& path, std::string& bytes) {
    FILE* f = open_player_file(path.c_str());
    if (!f) return "cannot be read";
    bytes.clear();
    char chunk[4096];
    // The loop goes on while the size is exactly at the limit, so one more read tells a file that
    // just fits from one that is too large. Reading stops after the chunk that passes the limit,
    // which bounds the memory used.
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= MAX_GHOST_BYTES) bytes.append(chunk, got);
    // A read of 0 bytes can mean the end or an error, and the error flag must be fetched before
    // the file is closed.
    const bool failed = ferror(f);
    fclose(f);
    if (failed) return "cannot be read";
    if (bytes.size() > MAX_GHOST_BYTES) return "is larger than any replay";
    return "";
}

namespace {

bool header_of(const std::string& bytes, ReplayHeader& h) {
    return replay_header_problem((const uint8_t*)bytes.data(), bytes.size(), h).empty();
}

// The player's own files that may hold games of the day: the slots, and the
// Classic table of the course's skill.
std::vector<std::string> own_paths(const Course& course) {
    std::vector<std::string> paths;
    for (int slot = 0; slot < REPLAY_SLOTS; slot++) paths.push_back("replay" + std::to_string(slot));
    for (int place = 1; place <= SCORE_TABLE_ROWS; place++)
        paths.push_back(score_entry_path(MODE_CLASSIC, course.skill, place));
    return paths;
}

std::vector<std::string> fetched_paths(int64_t day) {
    std::vector<std::string> names;
    const std::string folder = ghost_day_folder(day);
    DIR* dir = opendir(folder.c_str());
    // A day with no folder simply has no fetched files.
    if (!dir) return names;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
    closedir(dir);
    // readdir promises no order, so sorting keeps the ghosts in the same order from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool Course::operator==(const Course& o) const {
    return seed == o.seed && mode == o.mode && skill == o.skill && particle_gravity_x == o.particle_gravity_x &&
           particle_gravity_y == o.particle_gravity_y && ship_gravity_x == o.ship_gravity_x &&
           ship_gravity_y == o.ship_gravity_y && tuning_spare == o.tuning_spare;
}

// Filled by position, here and in daily_course, so both must follow the member order of Course; a
// new member also needs a place in operator==.
Course course_of(const ReplayHeader& h) {
    return {h.seed,           h.mode,          h.skill,           h.particle_gravity_x, h.particle_gravity_y,
            h.ship_gravity_x, h.ship_gravity_y, h.tuning_spare};
}

Course daily_course(int64_t day) {
    return {daily_seed(day),       MODE_CLASSIC,          record.skill,         record.particle_gravity_x,
            record.particle_gravity_y, record.ship_gravity_x, record.ship_gravity_y, record.tuning_spare};
}

std::string ghost_day_folder(int64_t day) { return std::string(GHOST_FOLDER) + "/" + date_text(day); }

std::vector<GhostFile> ghost_files(const Course& course, int64_t day, std::vector<std::string>* notes) {
    std::vector<GhostFile> found;
    const auto note = [&](const std::string& path, const std::string& why) {
        if (notes) notes->push_back(path + ": " + why + ", passed over");
    };
    for (const std::string& path : fetched_paths(day)) {
        GhostFile g;
        g.path = path;
        const std::string unread = read_ghost_file(path, g.bytes);
        if (!unread.empty()) {
            note(path, unread);
            continue;
        }
        const std::string problem = replay_header_problem((const uint8_t*)g.bytes.data(), g.bytes.size(), g.header);
        if (!problem.empty()) {
            note(path, problem);
        } else if (!(course_of(g.header) == course)) {
            note(path, "is a game of another course");
        } else {
            found.push_back(std::move(g));
        }
    }
    // Own files that are missing, unreadable or of another course are skipped without a note,
    // unlike fetched ones.
    for (const std::string& path : own_paths(course)) {
        GhostFile g;
        g.path = path;
        g.own = true;
        // The order of the tests matters: the header is parsed only from bytes that were read, and
        // compared only once parsed.
        if (read_ghost_file(path, g.bytes).empty() && header_of(g.bytes, g.header) && course_of(g.header) == course)
            found.push_back(std::move(g));
    }
    return found;
}

bool day_has_ghost_files(const Course& course, int64_t day) {
    // A fetched file counts by its presence alone, unread, so ghost_files may still return none if
    // it passes them all over.
    if (!fetched_paths(day).empty()) return true;
    for (const std::string& path : own_paths(course)) {
        FILE* f = open_player_file(path.c_str());
        if (!f) continue;
        ReplayHeader h;
        const bool of_course = replay_read_header(f, h) && course_of(h) == course;
        fclose(f);
        if (of_course) return true;
    }
    return false;
}
