// Fuzzes the score board's uploads: any bytes as a request body through
// Board::upload, with a SQLite file in a temporary folder and the replay
// verified in this process by the headless game from memory, as a worker
// does. Checks what the board answers against what the bytes say.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/headless.h"
#include "app/verify.h"
#include "board.h"
#include "replay/replay.h"
#include "replay/replay_info.h"
#include "store.h"
#include "support/fuzz_game.h"
#include "support/game_fixture.h"

namespace {

// Enough for the stored games (up to 2446 frames), few enough to stay quick.
const int64_t MAX_FRAMES = 3000;

TempFolder* folder = nullptr;
std::unique_ptr<Store> store;
std::unique_ptr<Board> board;
int64_t clock_ms = 1700000000000;

Verdict verify_here(const std::string& replay) {
    const VerifyResult r = verify_replay_bytes(replay, MAX_FRAMES);
    Verdict v;
    v.kind = Verdict::DONE;
    v.status = r.status;
    v.score = r.score;
    v.lines = r.lines;
    v.frames = r.frames;
    v.control_frames = r.control_frames;
    return v;
}

void remove_folder() {
    board.reset();
    store.reset();
    delete folder;
    folder = nullptr;
}

nlohmann::json body_of(const Reply& r) {
    nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object()) fuzz_fail("an answer that is no JSON object");
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // libFuzzer's paths are relative to where it started: stay there.
    char here[4096];
    if (!getcwd(here, sizeof here)) fuzz_fail("no working folder");
    folder = new TempFolder();
    if (chdir(here) != 0) fuzz_fail("cannot go back to the working folder");
    if (headless_startup() != 0) fuzz_fail("no headless game");
    store = open_sqlite_store(folder->path() + "/board.sqlite");
    board = std::make_unique<Board>(*store, verify_here, [] { return clock_ms += 1000; });
    atexit(remove_folder);
    fflush(stdout);
    if (!freopen("/dev/null", "w", stdout)) fuzz_fail("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body((const char*)data, size);
    const bool known = (bool)store->find_by_hash(sha256_hex(body));
    const Reply r = board->upload(body);
    const nlohmann::json j = body_of(r);

    if (r.retry_later) fuzz_fail("retry later from a verifier that never refuses");
    if (size > MAX_UPLOAD_BYTES) {
        if (r.status != 413) fuzz_fail("over 1 MB and not 413");
        return 0;
    }
    ReplayHeader h{};
    if (size >= (size_t)REPLAY_HEADER_BYTES) replay_header_decode(data, h);
    const bool readable = size >= (size_t)REPLAY_HEADER_BYTES && replay_header_valid(h);
    switch (r.status) {
    case 400:
    case 422:
        if (!j.contains("error") || !j["error"].is_string() || j.size() != 1) fuzz_fail("a refusal without its error");
        // Every readable header is a replay the game plays (replay_fuzz holds
        // the reader and the verifier to that), so 400 is for unreadable ones.
        if (r.status == 400 && readable) fuzz_fail("400 for a readable header");
        if (r.status == 422 && !readable) fuzz_fail("422 for bytes with no readable header");
        if (known) fuzz_fail("bytes already on the board were refused");
        return 0;
    case 200:
    case 201: break;
    case 409: {
        // Another file of a game on the board: the entry kept is that game's.
        if (known) fuzz_fail("409 for bytes already on the board");
        const std::optional<Entry> e = store->find(j.value("id", (int64_t)0));
        if (!e || e->sha256 == sha256_hex(body)) fuzz_fail("409 without the other file's entry");
        if (j["score"] != h.final_score || j["lines"] != h.final_lines) fuzz_fail("409 for a game of other figures");
        if (!j.contains("error")) fuzz_fail("409 without its error");
        return 0;
    }
    default: fuzz_fail("a status an upload may not have");
    }

    if (!readable || !replay_default_tuning(h)) fuzz_fail("an entry for a header the board refuses");
    if (r.status == 200 && !known) fuzz_fail("200 for bytes never uploaded");
    if (r.status == 201 && known) fuzz_fail("a second entry for the same bytes");
    for (const char* key : {"id", "variant", "skill", "name", "score", "lines", "frames", "rank", "uploaded"})
        if (!j.contains(key)) fuzz_fail("an entry without one of its fields");
    if (j["score"] != h.final_score || j["lines"] != h.final_lines) fuzz_fail("an entry without the header's figures");
    if (j["variant"] != variant_title(h.mode) || j["skill"] != skill_title(h.skill))
        fuzz_fail("an entry on another board than its header's");
    if (j["name"] != replay_name_text(h)) fuzz_fail("an entry under another name");
    if (j["frames"].get<int64_t>() < 1 || j["frames"].get<int64_t>() > MAX_FRAMES) fuzz_fail("frames out of range");

    const Reply again = board->upload(body);
    if (again.status != 200) fuzz_fail("the same bytes again were not 200");
    if (body_of(again)["id"] != j["id"]) fuzz_fail("the same bytes again gave another entry");
    const std::optional<std::string> kept = store->replay(j["id"].get<int64_t>());
    if (!kept || *kept != body) fuzz_fail("the stored replay is not the bytes uploaded");
    return 0;
}
