/*
 * Makes playable replays in bulk by altering a stored one and letting the verifier play it, so
 * that the header can be given the score and lines that come out. distinct_game changes the seed
 * and searches until the verifier accepts the game; daily_game takes its seed from the day and
 * varies the controls instead. Each keeps its results in a static map under its own lock, held for
 * the whole run, so a repeated call plays nothing.
 */
#include "support/distinct_games.h"

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/headless.h"
#include "app/verify.h"
#include "core/record.h"
#include "play/play.h"
#include "random/daily.h"
#include "replay/replay.h"
#include "support/board_support.h"

std::string distinct_game(int n) {
    static std::mutex m;
    static std::map<int, std::string> made;
    static std::set<std::pair<int, uint32_t>> seeds_taken;
    std::lock_guard<std::mutex> lock(m);
    auto known = made.find(n);
    if (known != made.end()) return known->second;

    std::string game = genuine_replay(n % 3);
    const uint32_t seed = le32(game, 4);
    // The stored controls flown over other ground mostly crash sooner; a
    // seed whose game outlasts its record is passed over.
    headless_startup();
    for (uint32_t step = 1;; step++) {
        // For n = 7 this is replay 1 with an offset of 2000, so the first seed tried is the stored
        // one plus 2001.
        const uint32_t tried = seed + (uint32_t)(n / 3) * 1000u + step;
        if (!seeds_taken.insert({n % 3, tried}).second) continue;
        put_le32(game, 4, tried);
        const VerifyResult r = verify_replay_bytes(game);
        // A mismatch is fine here, since the header still claims the stored figures; the played
        // ones replace them below.
        if (r.status != VERIFY_OK && r.status != VERIFY_MISMATCH) continue;
        put_le32(game, 8, r.score);
        put_le32(game, 12, (uint32_t)r.lines);
        break;
    }
    headless_shutdown();
    return made[n] = game;
}

std::string daily_game(int64_t day, int32_t skill, int n) {
    static std::mutex m;
    static std::map<std::tuple<int64_t, int32_t, int>, std::string> made;
    std::lock_guard<std::mutex> lock(m);
    auto known = made.find({day, skill, n});
    if (known != made.end()) return known->second;

    const std::string stored = genuine_replay(0);  // Classic
    std::string game = stored.substr(0, REPLAY_HEADER_BYTES);
    put_le32(game, 4, daily_seed(day));
    put_le32(game, 28, (uint32_t)skill);
    // Copies at most 5 + 7n pairs of two bytes, such as 19 for n = 2, and stops early where the
    // record ends.
    for (size_t pos = REPLAY_HEADER_BYTES; pos + 1 < stored.size() && pos < REPLAY_HEADER_BYTES + 2u * (5 + 7 * n) &&
                                           replay_pair_recorded((const uint8_t*)stored.data() + pos, stored.size() - pos);
         pos += 2)
        game += stored.substr(pos, 2);
    game += {(char)8, (char)INPUT_RIGHT};
    for (int i = 0; i < 8; i++) game += {(char)255, (char)INPUT_THRUST};
    game.resize(REPLAY_HEADER_BYTES + (game.size() - REPLAY_HEADER_BYTES + 999) / 1000 * 1000, '\0');

    headless_startup();
    const VerifyResult r = verify_replay_bytes(game);
    headless_shutdown();
    if (r.status != VERIFY_OK && r.status != VERIFY_MISMATCH) return made[{day, skill, n}] = "";
    put_le32(game, 8, r.score);
    put_le32(game, 12, (uint32_t)r.lines);
    return made[{day, skill, n}] = game;
}
