#include "support/distinct_games.h"

#include <map>
#include <mutex>
#include <set>

#include "app/headless.h"
#include "app/verify.h"
#include "core/record.h"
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
        const uint32_t tried = seed + (uint32_t)(n / 3) * 1000u + step;
        if (!seeds_taken.insert({n % 3, tried}).second) continue;
        put_le32(game, 4, tried);
        const VerifyResult r = verify_replay_bytes(game);
        if (r.status != VERIFY_OK && r.status != VERIFY_MISMATCH) continue;
        put_le32(game, 8, r.score);
        put_le32(game, 12, (uint32_t)r.lines);
        break;
    }
    headless_shutdown();
    return made[n] = game;
}
