// What the score board answers, apart from HTTP: uploads refused or verified
// and kept, the boards as JSON, and the pages people read.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "replay/replay.h"
#include "store.h"
#include "verifier.h"

const size_t MAX_UPLOAD_BYTES = 1u << 20;
const int64_t BOARD_TOP = 100;
// The other games of a day a watch page offers to race against.
const int RACE_OFFERED = 5;
const int RETRY_AFTER_SECONDS = 5;
// How often a cached page asks the store whether any process changed the boards.
const int VERSION_LOOK_MS = 1000;
const int64_t DAY_MS = 86400000;
// A day's game counts on that day's board when it arrives before the day ends
// (UTC) and this long after; as long before the day begins is allowed too,
// for a player's clock that runs a little fast.
const int64_t DAILY_GRACE_MS = 3600000;

enum class PictureKind;
// A picture of an entry: there to show, being made, or never made by this
// board (it has no replay tool or media for them).
enum class PictureState { READY, BEING_MADE, NONE };

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string filename;  // set for a download
    bool retry_later = false;
    int64_t created = 0;  // the id of the entry an upload made
};

// What the board learns of an upload before playing it.
struct UploadCheck {
    std::string replay;  // canonical: its record and the zero tail of its last block
    ReplayHeader header{};
    std::string sha256;  // of the canonical bytes
    std::string sent_sha256;  // of the bytes as sent: only the same bytes are the same upload
    std::string course;  // see Entry::course
    int64_t recorded_frames = 0;
    // The key that signed it (base64url) and its id; empty when unsigned.
    std::string public_key;
    std::string key_id;
};

// An upload's signature headers as sent: each missing, or there once (sent
// twice, it is there as NOT_ONCE), and the Host it was sent to.
struct UploadSignature {
    std::optional<std::string> key, time, signature;
    std::string host;
};
extern const char* const NOT_ONCE;
// Entries a player page lists at a time.
const int64_t PLAYER_PAGE = 50;
// The most recent games of a player its plot draws.
const int64_t PLOTTED_GAMES = 2000;

class Board {
public:
    using Verify = std::function<Verdict(const std::string& replay)>;
    using Clock = std::function<int64_t()>;  // milliseconds since 1970
    // Entries kept before games had an identity are played again here to get one.
    Board(Store& store, Verify verify, Clock clock);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Reply upload(const std::string& body, const UploadSignature& signature = {});
    // The signature's check: a refusal (400, one line), or nothing with the
    // key that signed (when one did) in u.
    std::optional<Reply> check_signature(const UploadSignature& signature, const std::string& body, UploadCheck& u);
    // An upload in two steps, for a server that verifies on its own terms:
    // the cheap checks answer it when they can (a refusal, or the game kept
    // already, by its bytes or by its course and controls); otherwise check
    // is filled, and finish_upload takes the verifier's verdict on check.replay.
    std::optional<Reply> check_upload(const std::string& body, UploadCheck& check);
    Reply finish_upload(const UploadCheck& check, const Verdict& verdict);
    Verdict verify(const std::string& replay) { return verify_(replay); }
    Reply boards();
    Reply board(const std::string& variant, const std::string& skill, const std::string& offset,
                const std::string& limit);
    Reply replay_file(const std::string& id);
    // The name an entry's video is saved under: its board, score and id.
    static std::string video_filename(const Entry& e);
    // The day's boards, one per skill: "YYYY-MM-DD", or "" for today (UTC).
    Reply daily(const std::string& date);
    Reply daily_page(const std::string& date);
    // What a daily climb races: the day's leader on a skill, and the entry
    // one place above score (when given), of the day's standard course.
    Reply daily_ghosts(const std::string& date, const std::string& skill, const std::string& score);
    std::optional<Entry> entry(const std::string& id);

    // A player by any of its keys' ids: its name, bests and entries (page
    // from 1), as a page and as JSON.
    Reply player_page(const std::string& key_id, const std::string& page);
    Reply player_json(const std::string& key_id, const std::string& page);

    // Pages.
    Reply front_page();
    // Whether a picture of the entry can be shown now; asking also has it
    // made when it is not.
    using PictureReady = std::function<PictureState(int64_t id, PictureKind kind)>;
    // vs: entries to race the game against, "ID[,ID...]", of its own course.
    Reply watch_page(const std::string& id, const PictureReady& ready, const std::string& vs = "");
    // An Atom feed of new first places (feeds.h): name is a board's slug, as
    // "classic-easy", or "daily"; base the board's public address, for links.
    Reply feed(const std::string& name, const std::string& base);
    // The game in the browser, when the board serves it (see web_files.h).
    Reply play_page();
    // What a visitor hears of an entry an operator took down.
    static Reply gone_page();
    static Reply style_sheet();
    static Reply not_found_page();
    // A page of one line, for what the visitor asked that cannot be.
    static Reply message_page(int status, const std::string& line);
    // What a browser sent to download a video still being made is shown: a
    // page that asks again until the download comes.
    static Reply video_waiting_page(const Entry& e);

    nlohmann::json entry_json(const Entry& e);
    // With its place known, as in a board read in order: no query for it; the
    // same for its place on its day's board when daily_rank is given.
    nlohmann::json entry_json(const Entry& e, int64_t rank, int64_t daily_rank = 0);

private:
    // What a player's page and its JSON show.
    struct PlayerView {
        Player player;
        std::string name;  // as the page's heading names the player; "" for none
        int64_t page = 1, pages = 1, total = 0;
        std::vector<Entry> entries;
        std::vector<std::optional<Entry>> bests;        // each board's, in the front page's order
        std::vector<std::optional<Entry>> daily_bests;  // Easy, Hard
    };
    // The player of a key id with a page of its entries; nothing, with the
    // visitor's line in refused, when there is no such player or page.
    std::optional<PlayerView> player_view(const std::string& key_id, const std::string& page, std::string& refused);
    // The player's scores over time, as a picture in the page.
    std::string player_plot(const std::string& player, const std::string& name);
    std::string render_front_page();
    // The watch page's lines on racing: whom it races, and whom it could.
    std::string race_lines(const Entry& e, const std::vector<Entry>& rivals);
    // The day named by date ("" today) when it has a board: a real date, from
    // the first daily climb to today.
    std::optional<int64_t> daily_day(const std::string& date);
    int64_t today();
    void identify_old_entries();
    void learn_old_courses();
    // The game already kept as entry e, as an upload of it is answered: the
    // same bytes as sent are no error, another file of it is.
    Reply kept_already(const Entry& e, const std::string& sent_sha256);

    Store& store_;
    Verify verify_;
    Clock clock_;
    // The front page is read far more often than the boards change: it is
    // made again after an upload here, or when the store's version says
    // another process changed the boards (an upload or an operator hiding
    // an entry), which is looked at no more than once a second.
    std::atomic<uint64_t> uploads_{0};
    std::mutex front_mutex_;
    std::string front_;
    uint64_t front_uploads_ = 0;
    int64_t front_version_ = -1;
    std::chrono::steady_clock::time_point front_checked_;
    struct KeptFeed {
        int64_t version = -1;
        std::string base, body;
    };
    std::mutex feeds_mutex_;
    std::map<std::string, KeptFeed> feeds_;  // by name, of those there are
    std::atomic<bool> stopping_{false};
    std::thread courses_;
};

Reply json_reply(int status, const nlohmann::json& body);
Reply error_reply(int status, const std::string& why);
// 503 with Retry-After: the board cannot answer this just now.
Reply retry_reply(const std::string& why);
// 410: the entry was taken down from the board.
Reply gone_reply();
// A board's name in links and file names, e.g. "arcade-hard".
std::string board_slug(int32_t variant, int32_t skill);
const char* variant_title(int32_t variant);
const char* skill_title(int32_t skill);
// "classic", "arcade", "adrenaline" and "easy", "hard", any case; 0 or -1 when unknown.
int32_t variant_from_text(const std::string& s);
int32_t skill_from_text(const std::string& s);
std::string sha256_hex(const std::string& bytes);
// sha256_hex of game_identity_bytes; empty when the replay records fewer frames.
std::string game_identity(const std::string& replay, int64_t control_frames);
// The replay's bytes as the game writes them: the header, the record to its
// end and the zero tail of the block it ends in; nothing past that.
std::string canonical_replay(const std::string& replay);
// Frames the replay records, to the end of its record.
int64_t recorded_frames(const std::string& replay);
// Whether any of the first frames steer the ship at all.
bool steers(const std::string& replay, int64_t frames);
// sha256 of the course the replay's game is played on, in hex: the seed, the
// variant, the skill and the tuning.
std::string course_of(const std::string& replay);
// The course of a day's daily climb on a skill with the game's own tuning.
std::string daily_course_hash(int64_t day, int32_t skill);
std::string iso_time(int64_t ms);
// "/feeds/classic-easy.atom" for a board's slug, or "daily".
std::string feed_path(const std::string& name);
// The name an entry is listed under (see Entry::shown_name).
std::string shown_name(const Entry& e);
// The address uploads are signed for: the --public-url's scheme and host,
// else http:// and the Host the request was sent to, in lower case.
std::string board_origin(const std::string& host);
