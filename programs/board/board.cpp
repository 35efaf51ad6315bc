// The board's answers: the checks an upload passes through, and the boards.
#include "board.h"

#include <openssl/evp.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/verify.h"
#include "player_key.h"
#include "core/record.h"
#include "random/daily.h"
#include "replay/replay.h"
#include "replay/replay_info.h"

namespace {

// An empty text is not a number here, so callers that have a default test for empty first. The
// digit limit also keeps std::stoll from throwing: the largest limit used is 18, and an int64_t
// holds any 18 digits. Signs and spaces fail.
bool all_digits(const std::string& s, size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}

std::string lower(std::string s) {
    // The cast matters where char is signed: tolower is undefined for a negative value other than
    // EOF.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

}  // namespace

// Without the replace handler, dump would throw on a string that is not valid UTF-8; with it, the
// bad bytes become U+FFFD and the reply still goes out.
Reply json_reply(int status, const nlohmann::json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

// Gives for example "classic-easy", the part of a download's file name that tells its board.
std::string board_slug(int32_t variant, int32_t skill) {
    return lower(std::string(variant_title(variant)) + "-" + skill_title(skill));
}

Reply error_reply(int status, const std::string& why) { return json_reply(status, {{"error", why}}); }

// The flag goes beside the 503 so that the sender of the reply can tell a passing trouble from a
// refusal of the replay.
Reply retry_reply(const std::string& why) {
    Reply r = error_reply(503, why);
    r.retry_later = true;
    return r;
}

Reply gone_reply() { return error_reply(410, "this game was taken down from the board"); }

const char* variant_title(int32_t variant) {
    switch (variant) {
    case MODE_CLASSIC: return "Classic";
    case MODE_ARCADE: return "Arcade";
    case MODE_ADRENALINE: return "Adrenaline";
    default: return "?";
    }
}

const char* skill_title(int32_t skill) { return skill == SKILL_EASY ? "Easy" : skill == SKILL_HARD ? "Hard" : "?"; }

// Any letter case is taken. An unknown word gives 0, which board() tests for as no variant.
int32_t variant_from_text(const std::string& s) {
    const std::string l = lower(s);
    if (l == "classic") return MODE_CLASSIC;
    if (l == "arcade") return MODE_ARCADE;
    if (l == "adrenaline") return MODE_ADRENALINE;
    return 0;
}

// Failure is negative here, unlike the 0 of variant_from_text, and callers test for skill < 0.
int32_t skill_from_text(const std::string& s) {
    const std::string l = lower(s);
    if (l == "easy") return SKILL_EASY;
    if (l == "hard") return SKILL_HARD;
    return -1;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; i++) {
        // Two digits per byte keep the leading zero, so byte 0x0a is "0a" and the 32 bytes of the
        // digest make 64 characters.
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string iso_time(int64_t ms) {
    // Milliseconds are dropped, not rounded: 1999 gives 1970-01-01T00:00:01Z.
    const time_t t = (time_t)(ms / 1000);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Board::Board(Store& store, Verify verify, Clock clock)
    : store_(store), verify_(std::move(verify)), clock_(std::move(clock)) {
    // Runs to its end before the constructor returns, so the first upload already meets the
    // identities it could set. The thread starts after it and works on the same store and
    // verifier.
    identify_old_entries();
    // Entries kept before the board knew a game by its course are played once
    // more for the frames their game read, beside the uploads, not before them.
    courses_ = std::thread([this] { learn_old_courses(); });
}

// Hashes the course together with the controls of the first control_frames frames, so what a file
// records after them makes no difference. An empty result means the replay gave no such bytes, and
// callers treat it as a failure.
std::string game_identity(const std::string& replay, int64_t control_frames) {
    const std::string bytes = game_identity_bytes(replay, control_frames);
    return bytes.empty() ? std::string() : sha256_hex(bytes);
}

namespace {

// game_identity_bytes: the course's words, then each run as its length and
// the byte the flight reads.
const size_t COURSE_BYTES = 32;
const size_t RUN_BYTES = 5;

// The pairs the replay records, each counted once.
int64_t recorded_pairs(const std::string& replay, int64_t& frames) {
    // The callback counts the pairs while the walk's return value gives the frames. INT64_MAX
    // leaves the walk without a practical frame limit.
    int64_t pairs = 0;
    frames = replay_each_run((const uint8_t*)replay.data(), replay.size(), INT64_MAX, [&](uint8_t, int64_t) { pairs++; });
    return pairs;
}

}  // namespace

// Brings files that hold the same header and record to the same bytes: what follows the last pair
// is cut off, then zeros fill the last block. Both the hash and the stored replay come from this
// form. A file of just a header, or less, comes back as it is.
std::string canonical_replay(const std::string& replay) {
    if (replay.size() <= (size_t)REPLAY_HEADER_BYTES) return replay;
    int64_t frames = 0;
    const size_t end = REPLAY_HEADER_BYTES + 2 * (size_t)recorded_pairs(replay, frames);
    const size_t record = end - REPLAY_HEADER_BYTES;
    // Rounds up to whole blocks: no record takes none, a single pair takes one, and a record of
    // exactly one block still takes one.
    const size_t blocks = (record + REPLAY_BLOCK_BYTES - 1) / REPLAY_BLOCK_BYTES;
    // The cut has to come before the resize, or old bytes after the record would stay in the
    // padding and give the same record another hash.
    std::string out = replay.substr(0, std::min(end, replay.size()));
    out.resize(std::max(end, REPLAY_HEADER_BYTES + blocks * REPLAY_BLOCK_BYTES), '\0');
    return out;
}

int64_t recorded_frames(const std::string& replay) {
    int64_t frames = 0;
    recorded_pairs(replay, frames);
    return frames;
}

// True when at least one run within the given frames has a control byte other than zero. Frames
// past that count are left out, so the answer depends on how much of the record the caller asks
// about.
bool steers(const std::string& replay, int64_t frames) {
    const std::string bytes = game_identity_bytes(replay, frames);
    // Steps over the control bytes alone: the first is at 32 + 5 - 1 = 36, the next at 41. If
    // there are no bytes or no runs, the loop does not start and the answer is false.
    for (size_t at = COURSE_BYTES + RUN_BYTES - 1; at < bytes.size(); at += RUN_BYTES)
        if (bytes[at] != 0) return true;
    return false;
}

// Asking for zero frames leaves out the controls, so all games flown on one course share this
// hash, whoever flew them and however they ended.
std::string course_of(const std::string& replay) {
    const std::string bytes = game_identity_bytes(replay, 0);
    return bytes.empty() ? std::string() : sha256_hex(bytes);
}

// Builds the header that a standard game of that day would have, without a record, and hashes it
// with course_of. Using the same function is what makes the result comparable with the course kept
// in an entry.
std::string daily_course_hash(int64_t day, int32_t skill) {
    ReplayHeader h{};
    h.format = 1;
    h.seed = daily_seed(day);
    h.mode = MODE_CLASSIC;
    h.skill = skill;
    const GameRecord standard = default_record();
    h.particle_gravity_x = standard.particle_gravity_x;
    h.particle_gravity_y = standard.particle_gravity_y;
    h.ship_gravity_x = standard.ship_gravity_x;
    h.ship_gravity_y = standard.ship_gravity_y;
    h.tuning_spare = standard.tuning_spare;
    uint8_t bytes[REPLAY_HEADER_BYTES];
    replay_header_encode(h, bytes);
    return course_of(std::string((const char*)bytes, sizeof bytes));
}

void Board::identify_old_entries() {
    // Played again to learn where each game ended; a game kept twice keeps
    // the identity on its first entry, and the later one stays listed as it was.
    try {
        const std::vector<int64_t> ids = store_.without_identity();
        int64_t identified = 0;
        for (int64_t id : ids) {
            const std::optional<std::string> replay = store_.replay(id);
            const Verdict v = replay ? verify_(*replay) : Verdict{};
            // Each way to fail, from a missing replay to a game that no longer verifies, ends in
            // an empty identity; the entry is then reported and left as it is.
            const std::string identity =
                v.kind == Verdict::DONE && v.status == VERIFY_OK ? game_identity(*replay, v.control_frames) : "";
            if (identity.empty()) {
                fprintf(stderr, "skerrow-board: entry %lld could not be played again to identify its game\n",
                        (long long)id);
            } else if (store_.set_identity(id, identity)) {
                identified++;
                // Set only once the entry has its identity: check_upload finds candidates by
                // course and then compares identities, so it needs both, and the control frames
                // too.
                store_.set_course(id, course_of(*replay), v.control_frames);
            } else {
                fprintf(stderr, "skerrow-board: entry %lld is the same game as an earlier entry\n", (long long)id);
            }
        }
        if (!ids.empty())
            fprintf(stderr, "skerrow-board: identified the games of %lld of %zu earlier entries\n",
                    (long long)identified, ids.size());
    } catch (const StoreError& e) {
        // The failure stops this pass but not the board: entries done so far keep what they were
        // given, and the constructor goes on.
        fprintf(stderr, "skerrow-board: earlier entries left unidentified: %s\n", e.what());
    }
}

void Board::learn_old_courses() {
    // Until then an upload of such a game is known only once it is played.
    try {
        for (int64_t id : store_.without_course()) {
            // Tested between entries, so the destructor waits for at most the game being played
            // and its store call, not for the whole list.
            if (stopping_) return;
            const std::optional<std::string> replay = store_.replay(id);
            const Verdict v = replay ? verify_(*replay) : Verdict{};
            // An entry that does not verify is passed over and stays without a course.
            if (v.kind == Verdict::DONE && v.status == VERIFY_OK) store_.set_course(id, course_of(*replay), v.control_frames);
        }
    } catch (const StoreError& e) {
        // Caught inside the thread because an exception that leaves a thread's function ends the
        // whole process.
        fprintf(stderr, "skerrow-board: the courses of earlier entries are not all known: %s\n", e.what());
    }
}

// The flag is set before the join, or the wait would last until every old entry was played. The
// join itself is needed because the thread uses this object's members, and destroying a joinable
// std::thread terminates the program.
Board::~Board() {
    stopping_ = true;
    if (courses_.joinable()) courses_.join();
}

// For single entries. Lists count places as they go and use the other overload, which spares a
// store query for each row.
nlohmann::json Board::entry_json(const Entry& e) { return entry_json(e, store_.rank(e)); }

nlohmann::json Board::entry_json(const Entry& e, int64_t rank, int64_t daily_rank) {
    nlohmann::json j = {{"id", e.id},
                        {"variant", variant_title(e.variant)},
                        {"skill", skill_title(e.skill)},
                        {"name", shown_name(e)},
                        {"score", e.score},
                        {"lines", e.lines},
                        {"frames", e.frames},
                        {"rank", rank},
                        {"uploaded", iso_time(e.uploaded)}};
    // A negative day means the entry is on no daily board. Places start at 1, so a daily_rank of 0
    // or less stands for not known and the store is asked.
    if (e.day >= 0) j["daily"] = {{"date", date_text(e.day)}, {"rank", daily_rank > 0 ? daily_rank : store_.daily_rank(e)}};
    // Unclaimed entries are described as before there were players.
    if (!e.player.empty()) j["player"] = e.player;
    return j;
}

// Entries of one course looked at before an upload is played: more than a
// course's most recent games are rare, and an upload missed here is played
// and then known by its identity all the same.
const int64_t SAME_COURSE_LOOKED_AT = 64;

// Answers for a game the board already has. The order counts: the hidden test comes first, so that
// a game taken down does not get a success or its entry's details.
Reply Board::kept_already(const Entry& e, const std::string& sent_sha256) {
    // A game taken down stays down, in any file: 410, which the uploader's
    // tool reports as a refusal, not as an entry with a place.
    if (e.hidden) return gone_reply();
    // The stored hash is of the canonical replay and the other is of the body as sent. Thus 200
    // means the sender has the kept file byte for byte, and a different file of the same game gets
    // 409.
    if (e.sha256 == sent_sha256) return json_reply(200, entry_json(e));
    nlohmann::json j = entry_json(e);
    j["error"] = "this game is already on the board as entry " + std::to_string(e.id);
    return json_reply(409, j);
}

// Does what can be decided without playing the game, and fills u on the way for finish_upload. A
// reply ends the upload; nullopt sends it on to the verifier.
std::optional<Reply> Board::check_upload(const std::string& body, UploadCheck& u) {
    if (body.size() > MAX_UPLOAD_BYTES) return error_reply(413, "the replay is larger than 1 MB");
    const std::string problem = replay_header_problem((const uint8_t*)body.data(), body.size(), u.header);
    if (!problem.empty()) return error_reply(400, "the upload " + problem);
    if (!replay_default_tuning(u.header))
        return error_reply(422, "not the standard game: its tuning values are not the game's defaults");
    // Made canonical before it is hashed, so that changing the bytes after the record does not get
    // past the lookup by hash.
    u.replay = canonical_replay(body);
    u.sha256 = sha256_hex(u.replay);
    u.sent_sha256 = u.replay == body ? u.sha256 : sha256_hex(body);
    // Finds a known file without walking its controls; the same game in a different file is left
    // to the course lookup below.
    if (std::optional<Entry> known = store_.find_by_hash(u.sha256)) return kept_already(*known, u.sent_sha256);
    u.recorded_frames = recorded_frames(u.replay);
    // A record of nothing is left to the verifier, which says where it ends.
    if (u.recorded_frames > 0 && !steers(u.replay, u.recorded_frames))
        return error_reply(422, "a game with no input is not a game: nothing in it steers the ship");
    // The game of an entry is the course and the controls its verification
    // read: the same in this file means the same game, played to the same end.
    u.course = course_of(u.replay);
    // The entry's control frames say how much of this file to compare. If an entry's game read 500
    // frames, an upload of 520 is hashed over its first 500 and matches if those agree; one of 400
    // cannot be that game. A negative count means the frames are not known, and such an entry is
    // skipped.
    for (const Entry& e : store_.same_course(u.course, SAME_COURSE_LOOKED_AT))
        if (e.control_frames >= 0 && e.control_frames <= u.recorded_frames &&
            game_identity(u.replay, e.control_frames) == e.identity)
            return kept_already(e, u.sent_sha256);
    return std::nullopt;
}

// Marks a header that did not come exactly once. A line break cannot be part of an HTTP header's
// value, so the mark cannot be mistaken for something sent.
const char* const NOT_ONCE = "\n";

std::string shown_name(const Entry& e) { return e.shown_name.empty() ? e.name : e.shown_name; }

// A signature is optional: with none of the three headers the upload goes on without a key. Once
// one is present, all must be there and hold, so a broken signature is refused and does not turn
// into an unsigned upload.
std::optional<Reply> Board::check_signature(const UploadSignature& sig, const std::string& body, UploadCheck& u) {
    if (!sig.key && !sig.time && !sig.signature) return std::nullopt;
    if (!sig.key || !sig.time || !sig.signature)
        return error_reply(400, "a signed upload sends all three of Skerrow-Key, Skerrow-Time and Skerrow-Signature");
    if (*sig.key == NOT_ONCE || *sig.time == NOT_ONCE || *sig.signature == NOT_ONCE)
        return error_reply(400, "a signed upload sends each of its Skerrow- headers once");
    std::string key, signature;
    if (!player_key::from_base64url(*sig.key, player_key::PUBLIC_BYTES, key))
        return error_reply(400, "Skerrow-Key is not a public key: 43 characters of base64url without padding");
    if (!player_key::from_base64url(*sig.signature, player_key::SIGNATURE_BYTES, signature))
        return error_reply(400, "Skerrow-Signature is not a signature: 86 characters of base64url without padding");
    // Just one spelling of each time passes: "0" does, "007" and "+7" do not. This matters because
    // the signed message is rebuilt from the number, not from this text. Fifteen digits also keep
    // std::stoll within range.
    const std::string& t = *sig.time;
    if (t.empty() || t.size() > 15 || (t.size() > 1 && t[0] == '0') ||
        t.find_first_not_of("0123456789") != std::string::npos)
        return error_reply(400, "Skerrow-Time is not a time in decimal Unix seconds");
    // The clock is in milliseconds and the header in seconds. The window reaches both ways, since
    // a player's clock may be fast as well as slow, and its two ends still pass.
    const int64_t time = std::stoll(t), now = clock_() / 1000;
    if (time < now - player_key::TIME_WINDOW_SECONDS || time > now + player_key::TIME_WINDOW_SECONDS)
        return error_reply(400, "Skerrow-Time is more than 15 minutes from the board's clock (now " +
                                    std::to_string(now) + "): set your clock and upload again");
    // The board's origin is part of the signed message, which ties a signature to one board: the
    // same upload sent to another host does not verify there.
    const std::string origin = board_origin(sig.host);
    if (origin.empty()) return error_reply(400, "a signed upload names the board it is for in its Host header");
    // Checked over the body as it was sent, not its canonical form, because those are the bytes
    // the player signed.
    if (!player_key::verify(key, player_key::upload_message(origin, time, body), signature))
        return error_reply(400, "the signature is not the key's over this replay for " + origin +
                                    " at that time: signed for another board, or the replay changed");
    // Set only after the signature has held, so a key in UploadCheck is a proven one, and
    // finish_upload can store it without another test.
    u.public_key = *sig.key;
    u.key_id = player_key::key_id(key);
    return std::nullopt;
}

// Goes from cheap to dear: the signature, then the checks on the file, and last the verifier,
// which has to play the game. A reply from an earlier step means the game is not played.
Reply Board::upload(const std::string& body, const UploadSignature& signature) {
    UploadCheck u;
    if (std::optional<Reply> refused = check_signature(signature, body, u)) return *refused;
    if (std::optional<Reply> answered = check_upload(body, u)) return *answered;
    return finish_upload(u, verify_(u.replay));
}

// Turns the verifier's answer into a reply, and into an entry when the game holds.
Reply Board::finish_upload(const UploadCheck& u, const Verdict& v) {
    const ReplayHeader& h = u.header;
    // These two say nothing about the replay itself, so they ask for another try, and they come
    // before the status, which tells of a finished verification.
    if (v.kind == Verdict::BUSY) return retry_reply("every verifier is busy: try again in a few seconds");
    if (v.kind == Verdict::FAILED) return retry_reply("the verifier stopped on this replay: try again later");
    switch (v.status) {
    case VERIFY_OK: break;
    case VERIFY_MISMATCH:
        return error_reply(422, "it does not replay to its claimed figures: it replays to score " +
                                    std::to_string(v.score) + " and " + std::to_string(v.lines) +
                                    " lines, its header claims score " + std::to_string(h.final_score) + " and " +
                                    std::to_string(h.final_lines) + " lines");
    case VERIFY_TOO_LONG:
        return error_reply(422, "it does not reach game over within one hour of game time");
    case VERIFY_INCOMPLETE:
        return error_reply(422, "its record ends after " + std::to_string(v.frames) +
                                    " frames, before the game is over");
    default: return error_reply(400, "not a replay the game can play");
    }
    // Not a repeat of the test in check_upload, which looked at the whole record. Here only the
    // frames the game read count: if the game stopped reading at 500 and the first key comes at
    // 550, the record passes there and is refused here.
    if (!steers(u.replay, v.control_frames))
        return error_reply(422, "a game with no input is not a game: nothing in it steers the ship");

    Entry e;
    e.sha256 = u.sha256;
    e.identity = game_identity(u.replay, v.control_frames);
    if (e.identity.empty()) return error_reply(500, "the verifier's answer does not fit the replay");
    e.course = u.course.empty() ? course_of(u.replay) : u.course;
    e.control_frames = v.control_frames;
    e.variant = h.mode;
    e.skill = h.skill;
    e.name = replay_name_text(h);
    // The figures kept are those the verifier reached by playing, not the header's claims.
    e.score = v.score;
    e.lines = v.lines;
    e.frames = v.frames;
    e.uploaded = clock_();
    e.public_key = u.public_key;
    e.key_id = u.key_id;
    // A day's course counts on its day's board while that board is open; the
    // game only plays it as Classic.
    int64_t day;
    // A game outside its day's window is still kept on the ordinary board. The reason is held here
    // and goes out with the answer.
    std::string daily_refused;
    if (h.mode == MODE_CLASSIC && daily_day_of_seed(h.seed, &day)) {
        // The window is the UTC day widened by the grace on both sides. Its first millisecond
        // counts and its end does not: an upload at exactly the closing time is late.
        if (e.uploaded < day * DAY_MS - DAILY_GRACE_MS)
            daily_refused = "the daily climb of " + date_text(day) + " has not begun";
        else if (e.uploaded >= (day + 1) * DAY_MS + DAILY_GRACE_MS)
            daily_refused = "the daily climb of " + date_text(day) + " closed at " +
                            iso_time((day + 1) * DAY_MS + DAILY_GRACE_MS);
        else
            e.day = day;
    }
    bool created = false;
    // The earlier lookups cannot settle this alone: another upload of the same game may have been
    // added while this one was being played. The store's answer decides, and the loser is told of
    // the entry that was kept.
    const Entry kept = store_.add(e, u.replay, created);
    if (!created) return kept_already(kept, u.sent_sha256);
    nlohmann::json answer = entry_json(kept);
    if (!daily_refused.empty()) answer["daily_refused"] = daily_refused;
    Reply r = json_reply(201, answer);
    // Counts new entries, not requests: refused uploads and games already kept have returned
    // before this.
    uploads_++;
    r.created = kept.id;
    return r;
}

// Every pair of variant and skill is listed, also one without entries, so a reader can rely on the
// set of boards.
Reply Board::boards() {
    nlohmann::json list = nlohmann::json::array();
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) {
            nlohmann::json entries = nlohmann::json::array();
            int64_t rank = 0;
            // The list starts at the top, so counting gives each entry's place without asking the
            // store.
            for (const Entry& e : store_.board(variant, skill, 0, BOARD_TOP)) entries.push_back(entry_json(e, ++rank));
            list.push_back({{"variant", variant_title(variant)}, {"skill", skill_title(skill)}, {"entries", entries}});
        }
    return json_reply(200, {{"boards", list}});
}

Reply Board::board(const std::string& variant_text, const std::string& skill_text, const std::string& offset_text,
                   const std::string& limit_text) {
    const int32_t variant = variant_from_text(variant_text);
    const int32_t skill = skill_from_text(skill_text);
    if (!variant || skill < 0) return error_reply(404, "no such board");
    int64_t offset = 0, limit = BOARD_TOP;
    if (!offset_text.empty()) {
        // Nine digits are far more than a board needs and stay well within std::stoll.
        if (!all_digits(offset_text, 9)) return error_reply(400, "offset must be a whole number from 0");
        offset = std::stoll(offset_text);
    }
    if (!limit_text.empty()) {
        // Bad text becomes 0, so the range test below refuses it with the same message as a number
        // that is too large, such as 250.
        limit = all_digits(limit_text, 3) ? std::stoll(limit_text) : 0;
        if (limit < 1 || limit > BOARD_TOP) return error_reply(400, "limit must be a whole number from 1 to 100");
    }
    nlohmann::json entries = nlohmann::json::array();
    // Places go on from the offset: with offset 20 the first entry shown is number 21.
    int64_t rank = offset;
    for (const Entry& e : store_.board(variant, skill, offset, limit)) entries.push_back(entry_json(e, ++rank));
    return json_reply(200, {{"variant", variant_title(variant)},
                            {"skill", skill_title(skill)},
                            {"offset", offset},
                            {"limit", limit},
                            {"total", store_.board_size(variant, skill)},
                            {"entries", entries}});
}

// Ids come as text from outside, and 18 digits still fit an int64_t. Hidden entries are returned
// too, so the caller has to test hidden before it shows anything.
std::optional<Entry> Board::entry(const std::string& id) {
    if (!all_digits(id, 18)) return std::nullopt;
    return store_.find(std::stoll(id));
}

Reply Board::replay_file(const std::string& id) {
    const std::optional<Entry> e = entry(id);
    if (!e) return error_reply(404, "no such replay");
    if (e->hidden) return gone_reply();
    const std::optional<std::string> bytes = store_.replay(e->id);
    if (!bytes) return error_reply(404, "no such replay");
    Reply r;
    r.body = *bytes;
    r.content_type = "application/octet-stream";
    // The number is the entry's place at the time of the download, so the same replay can have
    // another name later.
    r.filename = board_slug(e->variant, e->skill) + "-" + std::to_string(store_.rank(*e)) + ".replay";
    return r;
}

// Built from score and id, for example "skerrow-classic-easy-1200-7.mp4", so the name does not
// change when the entry's rank does.
std::string Board::video_filename(const Entry& e) {
    return "skerrow-" + board_slug(e.variant, e.skill) + "-" + std::to_string(e.score) + "-" + std::to_string(e.id) +
           ".mp4";
}

// Rounds towards the earlier day also before 1970, where plain division would round towards zero:
// -1 ms gives day -1, not day 0.
int64_t Board::today() {
    const int64_t now = clock_();
    return now >= 0 ? now / DAY_MS : -((-now + DAY_MS - 1) / DAY_MS);
}

// No date means today. Days before the first, after the last or still to come give nullopt, which
// keeps a future day's seed from being shown early by daily().
std::optional<int64_t> Board::daily_day(const std::string& date) {
    int64_t day = today();
    if (!date.empty() && !parse_date(date, &day)) return std::nullopt;
    if (day < DAILY_FIRST_DAY || day > DAILY_LAST_DAY || day > today()) return std::nullopt;
    return day;
}

Reply Board::daily_ghosts(const std::string& date, const std::string& skill_text, const std::string& score_text) {
    const std::optional<int64_t> day = daily_day(date);
    if (!day) return error_reply(404, "no daily climb on that day: give a date from " + date_text(DAILY_FIRST_DAY) +
                                          " to today as YYYY-MM-DD");
    const int32_t skill = skill_from_text(skill_text);
    if (skill < 0) return error_reply(400, "skill must be easy or hard");
    // Minus one means no score was given; "above" then stays null, while a given score of 0 is a
    // real one.
    int64_t score = -1;
    if (!score_text.empty()) {
        // The digits are tested first, so std::stoll cannot throw. Ten of them can still exceed 32
        // bits, which the second test catches.
        if (!all_digits(score_text, 10) || std::stoll(score_text) > (int64_t)UINT32_MAX)
            return error_reply(400, "score must be a whole number from 0 to 4294967295");
        score = std::stoll(score_text);
    }
    // Only games of the day's own course race it: the game's standard tuning.
    const std::string course = daily_course_hash(*day, skill);
    const auto ghost = [&](const Entry& e, int64_t rank) {
        nlohmann::json j = entry_json(e, store_.rank(e), rank);
        j["replay"] = "/replays/" + std::to_string(e.id);
        return j;
    };
    // Both start as JSON null and go out so when no entry fits.
    nlohmann::json leader, above;
    int64_t rank = 0;
    for (const Entry& e : store_.daily_board(*day, skill, 0, BOARD_TOP)) {
        // Counted before an entry of another course is skipped, so the places are those of the
        // whole daily board.
        ++rank;
        if (e.course != course) continue;
        if (leader.is_null()) leader = ghost(e, rank);
        // Overwritten on the way down, which leaves the nearest game above: with 900, 700 and 500
        // on the board and a score of 600, it ends at 700 while the leader stays 900.
        if (score >= 0 && e.score > score) above = ghost(e, rank);
    }
    return json_reply(200, {{"date", date_text(*day)}, {"skill", lower(skill_title(skill))}, {"leader", leader},
                            {"above", above}});
}

Reply Board::daily(const std::string& date) {
    const std::optional<int64_t> day = daily_day(date);
    if (!day) return error_reply(404, "no daily climb on that day: give a date from " + date_text(DAILY_FIRST_DAY) +
                                          " to today as YYYY-MM-DD");
    nlohmann::json boards = nlohmann::json::object();
    for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) {
        nlohmann::json entries = nlohmann::json::array();
        int64_t rank = 0;
        // Each entry carries two places: its rank on the full board, asked of the store, and its
        // place in the day, counted here.
        for (const Entry& e : store_.daily_board(*day, skill, 0, BOARD_TOP))
            entries.push_back(entry_json(e, store_.rank(e), ++rank));
        boards[lower(skill_title(skill))] = entries;
    }
    nlohmann::json j = {{"date", date_text(*day)},
                        {"seed", daily_seed(*day)},
                        {"closes", iso_time((*day + 1) * DAY_MS + DAILY_GRACE_MS)},
                        {"boards", boards}};
    // The links stop at the ends that daily_day accepts: null before the first day and after
    // today.
    j["previous"] = *day > DAILY_FIRST_DAY ? nlohmann::json(date_text(*day - 1)) : nlohmann::json();
    j["next"] = *day < today() ? nlohmann::json(date_text(*day + 1)) : nlohmann::json();
    return json_reply(200, j);
}
