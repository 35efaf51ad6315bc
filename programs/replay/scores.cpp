// skerrow-replay scores: the six high score tables of a game folder, each
// entry optionally replayed to prove its score.
#include <nlohmann/json.hpp>
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/headless.h"
#include "app/verify.h"
#include "core/files.h"
#include "scores/scores.h"
#include "install/game_folder.h"
#include "tool.h"

namespace {

// Lists the score tables of a game folder as text or JSON and works out the exit status. For each
// table run_scores builds a row of Entry values, settling for each place whether a file is there,
// whether it can be read and belongs to that table, and, when asked, whether it replays to its
// score; printing starts once the row is complete. A problem found at one step keeps the later
// ones from running. The global score_page is switched from table to table and put back at the
// end.
struct Entry {
    int place;
    std::string path;
    bool present = false;
    ReplayInfo info;
    std::string problem;  // why a present file is no readable entry
    std::string verdict;  // with --verify
};

// The text "ok" is also what run_scores compares against to set the exit status, so changing it
// here means changing it there.
std::string verdict_of(const VerifyResult& r) {
    if (r.status == VERIFY_OK) return "ok";
    if (r.status == VERIFY_MISMATCH)
        return "MISMATCH (replays to " + std::to_string(r.score) + ", " + std::to_string(r.lines) + " lines)";
    if (r.status == VERIFY_UNPLAYABLE) return "UNPLAYABLE (" + r.reason + ")";
    return "INCOMPLETE";
}

}  // namespace

int run_scores(const ScoresOptions& o) {
    const std::string folder = o.folder.empty() ? player_game_folder() : o.folder;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        complain(folder, "no such game folder");
        return EXIT_BAD_INPUT;
    }
    // A folder that cannot be read would show as six empty tables.
    const std::string tables = folder + "/" + SCORE_FOLDER;
    DIR* listing = opendir(tables.c_str());
    // A folder without a score folder is let through and shows its tables as empty.
    if (!listing && errno != ENOENT) {
        complain(tables, std::string("cannot be read: ") + strerror(errno));
        return EXIT_BAD_INPUT;
    }
    if (listing) closedir(listing);
    // The headless game is needed only for replaying; headless_shutdown at the end is under the
    // same condition.
    if (o.verify && headless_startup() != 0) {
        fprintf(stderr, "skerrow-replay: cannot set up the headless game\n");
        return EXIT_BAD_INPUT;
    }
    int status = EXIT_OK;
    Progress progress;
    const int32_t page_before = score_page;
    for (int table = 0; table < SCORE_TABLE_COUNT; table++) {
        // score_entry_name is passed a place but no table, so the page has to be set before it is
        // called.
        score_page = table;
        // Tables go in pairs, Easy before Hard: table 3 gives mode 2 and skill 1, which is Arcade
        // Hard.
        const int mode = table / 2 + 1, skill = table % 2;
        std::vector<Entry> entries;
        for (int place = 1; place <= SCORE_TABLE_ROWS; place++) {
            char name[SCORE_ENTRY_NAME_BYTES] = "";
            score_entry_name(name, place);
            Entry e;
            e.place = place;
            e.path = folder + "/" + SCORE_FOLDER + name;
            e.present = stat(e.path.c_str(), &st) == 0;
            if (!e.present && errno != ENOENT) {
                // Marked present although stat failed, because an absent entry prints as a plain
                // dash and the problem would not be seen.
                e.present = true;
                e.problem = std::string("cannot be read: ") + strerror(errno);
                status = EXIT_BAD_INPUT;
            } else if (e.present && !path_inside(e.path.c_str(), folder.c_str())) {
                e.problem = "leads out of the game folder";
            } else if (e.present && !read_replay_info(e.path.c_str(), e.info, e.problem)) {
                if (e.problem.empty()) e.problem = "unreadable";
            } else if (e.present && (e.info.header.mode != mode || e.info.header.skill != skill)) {
                // The header reads well, but its mode or skill belongs under another heading, so
                // it is neither listed with a score nor replayed.
                e.problem = "a replay of another table";
            }
            if (e.present && o.verify && e.problem.empty()) {
                progress.show(std::string("verifying ") + variant_name(mode) + " " + skill_name(skill) + " place " +
                              std::to_string(place));
                e.verdict = verdict_of(verify_replay(e.path.c_str()));
                progress.clear();
                // Only a status still at EXIT_OK is changed, so a failed check does not hide an
                // earlier EXIT_BAD_INPUT.
                if (e.verdict != "ok" && status == EXIT_OK) status = EXIT_FAILED_CHECK;
            }
            entries.push_back(e);
        }
        if (o.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const Entry& e : entries) {
                nlohmann::json j = {{"place", e.place}, {"file", e.path}, {"present", e.present}};
                if (e.present && e.problem.empty()) {
                    j["name"] = replay_name_text(e.info.header);
                    j["score"] = e.info.header.final_score;
                    j["lines"] = e.info.header.final_lines;
                    if (o.verify) j["verified"] = e.verdict;
                } else if (e.present) {
                    j["problem"] = e.problem;
                }
                list.push_back(j);
            }
            nlohmann::json t = {{"variant", variant_name(mode)}, {"skill", skill_name(skill)}, {"entries", list}};
            // The indent of -1 keeps each table on one line. With the replace handler, bytes in a
            // name that are not valid UTF-8 become replacement characters; by default dump would
            // throw on them.
            printf("%s\n", t.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            printf("%s%s %s\n", table ? "\n" : "", variant_name(mode), skill_name(skill));
            for (const Entry& e : entries) {
                if (!e.present) {
                    printf("  %d  -\n", e.place);
                } else if (!e.problem.empty()) {
                    printf("  %d  (%s)\n", e.place, e.problem.c_str());
                } else {
                    // Without --verify the verdict is empty, so the last two fields print nothing.
                    printf("  %d  %-32s %10u %7d%s%s\n", e.place, replay_name_text(e.info.header).c_str(),
                           (unsigned)e.info.header.final_score, (int)e.info.header.final_lines,
                           o.verify ? "  " : "", e.verdict.c_str());
                }
            }
        }
        // Replaying can take a while, so each table is sent out as soon as it is done.
        fflush(stdout);
    }
    score_page = page_before;
    if (o.verify) headless_shutdown();
    return status;
}
