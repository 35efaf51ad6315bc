// skerrow-replay info: the header and the record of each file, read without playing it.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "random/daily.h"
#include "tool.h"

namespace {

// Reads each named file's header and record through read_replay_info and prints them as a text
// block or as a line of JSON. A file that cannot be read is complained about and skipped; the rest
// are still printed, and the exit status reports bad input. Both forms call a file consistent only
// when its whole_blocks and zero_tail flags both hold.
bool consistent(const ReplayInfo& i) { return i.whole_blocks && i.zero_tail; }

void print_text(const std::string& file, const ReplayInfo& i) {
    const ReplayHeader& h = i.header;
    printf("%s\n", file.c_str());
    printf("  variant   %s\n", variant_name(h.mode));
    printf("  skill     %s\n", skill_name(h.skill));
    printf("  name      %s\n", replay_name_text(h).c_str());
    printf("  seed      %u\n", (unsigned)h.seed);
    int64_t day;
    // Most seeds need not belong to a daily climb: day is read only when the call says it was
    // found, and otherwise the line is left out.
    if (daily_day_of_seed(h.seed, &day)) printf("  daily     the climb of %s\n", date_text(day).c_str());
    printf("  score     %u\n", (unsigned)h.final_score);
    printf("  lines     %d\n", (int)h.final_lines);
    printf("  tuning    particle gravity %d, %d; ship gravity %d, %d; spare %d (%s)\n", (int)h.particle_gravity_x,
           (int)h.particle_gravity_y, (int)h.ship_gravity_x, (int)h.ship_gravity_y, (int)h.tuning_spare,
           replay_default_tuning(h) ? "the game's defaults" : "not the game's defaults");
    // The seconds come from the frame count and not from the pairs: at 40 frames a second, 2500
    // frames print as 62.5 s.
    printf("  recorded  %lld pairs, %lld frames, %.1f s at %d frames a second\n", (long long)i.pairs,
           (long long)i.frames, (double)i.frames / FRAMES_PER_SECOND, FRAMES_PER_SECOND);
    printf("  file      %llu bytes, %s, %s: %s\n", (unsigned long long)i.file_bytes,
           i.whole_blocks ? "header and whole blocks" : "not header and whole blocks",
           i.zero_tail ? "zeros after the record" : "bytes after the record",
           consistent(i) ? "consistent" : "NOT consistent");
}

// Writes one compact object on a line of its own, so several files give several lines and not one
// array. The daily key is there only for the seed of a daily climb.
void print_json(const std::string& file, const ReplayInfo& i) {
    const ReplayHeader& h = i.header;
    nlohmann::json j = {
        {"file", file},
        {"variant", variant_name(h.mode)},
        {"skill", skill_name(h.skill)},
        {"name", replay_name_text(h)},
        {"seed", h.seed},
        {"score", h.final_score},
        {"lines", h.final_lines},
        {"tuning",
         {{"particle_gravity_x", h.particle_gravity_x},
          {"particle_gravity_y", h.particle_gravity_y},
          {"ship_gravity_x", h.ship_gravity_x},
          {"ship_gravity_y", h.ship_gravity_y},
          {"spare", h.tuning_spare}}},
        {"default_tuning", replay_default_tuning(h)},
        {"pairs", i.pairs},
        {"frames", i.frames},
        {"seconds", (double)i.frames / FRAMES_PER_SECOND},
        {"bytes", i.file_bytes},
        {"consistent", consistent(i)},
    };
    int64_t day;
    if (daily_day_of_seed(h.seed, &day)) j["daily"] = date_text(day);
    // Names are already safe text; the file name may hold any bytes.
    printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

int run_info(const InfoOptions& o) {
    int status = EXIT_OK;
    bool first = true;
    for (const std::string& file : o.files) {
        ReplayInfo info;
        std::string reason;
        if (!read_replay_info(file.c_str(), info, reason)) {
            // Pushes out what is already printed for earlier files, so that the complaint does not
            // overtake it when both go to the same place.
            fflush(stdout);
            complain(file, reason);
            status = EXIT_BAD_INPUT;
            continue;
        }
        if (o.json) {
            print_json(file, info);
        } else {
            // The blank line goes between blocks only: first is cleared after a file is printed,
            // so an unreadable file at the start does not cause a leading blank line.
            if (!first) printf("\n");
            print_text(file, info);
        }
        first = false;
    }
    return status;
}
