// skerrow-replay ghosts: a day's ghosts fetched from a score board into the
// game folder, where the game's daily climb finds them. The game itself never
// opens a network connection.
#include <dirent.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "board_client.h"
#include "session.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/record.h"
#include "install/game_folder.h"
#include "race/ghost_files.h"
#include "random/daily.h"
#include "tool.h"

namespace {

// Asks a board over HTTP for the ghosts of one day and skill, downloads up to two replays it names
// and stores them as .replay files; a separate helper adds ghost files given by the user to an
// open session. The fetch checks its options, moves into the game folder, takes the lock and only
// then touches the files in it. A replay is stored only when its header passes and its course is
// the day's. The names kept in this run decide at the end which older files are deleted.
const size_t MAX_REPLAY_BYTES = 1u << 20;
const char* const ROLES[] = {"leader", "above"};

int refuse(const std::string& what) {
    fprintf(stderr, "skerrow-replay: %s\n", what.c_str());
    return EXIT_BAD_INPUT;
}

// Makes the missing folders along a relative path by trying each prefix that ends at a slash:
// a/b/c makes a, then a/b, then a/b/c. A folder already there counts as success. A leading slash
// would give an empty first prefix, which mkdir refuses.
bool make_folder(const std::string& path) {
    std::string so_far;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        so_far = path.substr(0, end);
        if (mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// Stops at the first file the session refuses, after complaining with the name as it was given and
// not the absolute path.
bool add_vs_ghosts(ReplaySession& session, const std::vector<std::string>& vs) {
    for (const std::string& file : vs) {
        std::error_code ec;
        // Named from where the tool started; the session works in the game folder.
        const std::string path = std::filesystem::absolute(file, ec).string();
        std::string reason;
        if (!session.add_ghost(path, reason)) {
            complain(file, reason);
            return false;
        }
    }
    return true;
}

int run_ghosts(const GhostsOptions& o) {
    BoardUrl url;
    if (!parse_board_url(o.server, url)) return refuse(o.server + ": not an http:// or https:// address");
    int64_t day = daily_today();
    if (!o.date.empty() && !parse_date(o.date, &day)) return refuse(o.date + ": not a date as YYYY-MM-DD");
    if (day < DAILY_FIRST_DAY || day > daily_today())
        return refuse(date_text(day) + ": no daily climb on that day (they run from " + date_text(DAILY_FIRST_DAY) +
                      " to today, UTC)");
    const std::string folder = o.game_folder.empty() ? player_game_folder() : o.game_folder;
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || chdir(folder.c_str()) != 0)
        return refuse(folder + ": no such game folder");
    // After chdir a relative folder name would no longer resolve, so the player folder and the
    // lock use the dot; from here on folder serves only for messages.
    set_player_folder(".");
    // Written only while no game plays in the folder; its lock is held till the end.
    const int lock = lock_game_folder(".");
    if (lock < 0 && errno == EWOULDBLOCK)
        return refuse(folder + ": the game is running there; fetch the ghosts before starting it or after quitting");

    load_settings();
    // Set after load_settings so that a skill given in the options wins; any other value, empty
    // included, leaves record.skill as it stood.
    if (o.skill == "easy") record.skill = SKILL_EASY;
    if (o.skill == "hard") record.skill = SKILL_HARD;
    const Course course = daily_course(day);
    // The player's own best of the day, as its headers claim: the board answers with the game above it.
    int64_t best = -1;
    for (const GhostFile& f : ghost_files(course, day, nullptr))
        if (f.own) best = std::max<int64_t>(best, f.header.final_score);

    const std::string date = date_text(day);
    const char* skill = record.skill == SKILL_HARD ? "hard" : "easy";
    std::string ask = url.prefix + "/api/daily/" + date + "/ghosts?skill=" + skill;
    // Only -1, no game of the player's own found, leaves the score out; a best of 0 is sent.
    if (best >= 0) ask += "&score=" + std::to_string(best);
    httplib::Client client(url.origin);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(30, 0);
    httplib::Result res = client.Get(ask.c_str());
    if (!res)
        return refuse("the board at " + o.server + " cannot be reached (" + httplib::to_string(res.error()) + ")");
    // With exceptions off, text that is not JSON gives a discarded value, which fails is_object
    // just as an array or a number does, so one test covers both.
    const nlohmann::json answer = nlohmann::json::parse(res->body, nullptr, false);
    if (res->status != 200 || !answer.is_object()) {
        const std::string why = answer.is_object() && answer.contains("error") && answer["error"].is_string()
                                    ? answer["error"].get<std::string>()
                                    : "HTTP status " + std::to_string(res->status);
        return refuse("the board has no ghosts of " + date + ": " + safe_text(why));
    }

    const std::string day_folder = ghost_day_folder(day);
    std::set<std::string> kept;
    int status = EXIT_OK;
    for (const char* role : ROLES) {
        // A role the board leaves out is no failure and does not change the exit status.
        if (!answer.contains(role) || !answer[role].is_object()) continue;
        const nlohmann::json& e = answer[role];
        // The id becomes the file name, so only an unsigned number passes: it can bring no slash
        // or dots into the path.
        if (!e.contains("id") || !e["id"].is_number_unsigned() || !e.contains("replay") || !e["replay"].is_string()) {
            fprintf(stderr, "skerrow-replay: the board's %s is not an entry it describes\n", role);
            status = EXIT_BAD_INPUT;
            continue;
        }
        const uint64_t id = e["id"].get<uint64_t>();
        const std::string file = day_folder + "/" + std::to_string(id) + ".replay";
        if (kept.count(file)) continue;  // the leader is also the game above the player's best
        httplib::Result got = client.Get((url.prefix + e["replay"].get<std::string>()).c_str());
        ReplayHeader h;
        // The order matters: the body is touched only after a response came, and its header is
        // read only when the status is 200 and the size is at most 1048576 bytes. The course test
        // below looks at h only when all of this held.
        const bool replay = got && got->status == 200 && got->body.size() <= MAX_REPLAY_BYTES &&
                            replay_header_problem((const uint8_t*)got->body.data(), got->body.size(), h).empty();
        if (!replay || !(course_of(h) == course)) {
            fprintf(stderr, "skerrow-replay: the board's %s (entry %llu) is %s, not kept\n", role,
                    (unsigned long long)id, !got ? "out of reach" : !replay ? "no replay" : "a game of another course");
            status = EXIT_BAD_INPUT;
            continue;
        }
        if (!make_folder(day_folder) || !write_file_atomic(file.c_str(), got->body.data(), got->body.size()))
            return refuse(folder + "/" + file + ": cannot be written (" + failure_reason(errno) + ")");
        kept.insert(file);
        const std::string name = e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : "?";
        printf("%s: %s, %u points (entry %llu) -> %s\n", role, safe_text(name).c_str(), (unsigned)h.final_score,
               (unsigned long long)id, file.c_str());
    }
    // What an earlier fetch left of the day goes: the ghosts are the board's of now.
    std::vector<std::string> stale;
    if (DIR* dir = opendir(day_folder.c_str())) {
        while (const dirent* d = readdir(dir)) {
            const std::string name = d->d_name;
            const std::string path = day_folder + "/" + name;
            // The path is put together just as the kept names are, so that the set lookup matches.
            // The length test asks for at least one character before the suffix.
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".replay") == 0 && !kept.count(path))
                stale.push_back(path);
        }
        closedir(dir);
    }
    // Deleting waits until the folder has been read to its end, so that no entry goes while
    // readdir is walking it.
    for (const std::string& path : stale) unlink(path.c_str());
    if (kept.empty() && status == EXIT_OK) printf("no entries on the daily climb of %s (%s) yet\n", date.c_str(), skill);
    unlock_game_folder(lock);
    return status;
}
