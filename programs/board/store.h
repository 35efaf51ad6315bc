// Where the board keeps its entries: one small interface, with SQLite for a
// board in one process and PostgreSQL for several processes sharing one.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct Entry {
    int64_t id = 0;
    int32_t variant = 0;  // 1 Classic, 2 Arcade, 3 Adrenaline
    int32_t skill = 0;    // 0 Easy, 1 Hard
    std::string name;     // as safe text
    uint32_t score = 0;
    int32_t lines = 0;
    int64_t frames = 0;
    int64_t uploaded = 0;  // milliseconds since 1970, UTC
    std::string sha256;    // of the replay's bytes, in hex
    // sha256 of game_identity_bytes, in hex: one game, one entry, whatever
    // file carries it. Empty only for an entry kept before games had one and
    // not yet identified.
    std::string identity;
    // Taken down by an operator: off the boards and their places, its pages
    // gone, its game still known so that it cannot come back in another file.
    bool hidden = false;
    // The day (days since 1970-01-01, UTC) whose daily climb board the game
    // stands on besides its own; -1 for none.
    int64_t day = -1;
    // sha256 of the game's course (its seed, variant, skill and tuning) in
    // hex, and the recorded frames its verification read: with these an
    // upload of a game already kept is known without playing it. Empty and
    // -1 for an entry kept before they were, until the board plays it again.
    std::string course;
    int64_t control_frames = -1;
    // The player's key that signed the upload (base64url, as sent) and its
    // id; both empty for an unclaimed entry, sent unsigned or kept before
    // uploads were signed.
    std::string public_key;
    std::string key_id;
    // Read from the store, not written: the key id of the player the entry
    // counts for (its own key's, or the key it was joined to), and its name
    // as the boards list it: the player's given name, the name as entered
    // when the player holds it, else the name with the player's short mark.
    std::string player;
    std::string shown_name;
};

// A player: the keys that count as one, named by the first of them.
struct Player {
    std::string id;                 // the key id the others were joined to
    std::string name;               // given by an operator, or "" for none
    std::vector<std::string> keys;  // every key id of the player, id first
};

// One line of the moderation audit, which is only ever appended to.
struct AuditRecord {
    int64_t id = 0;
    int64_t at = 0;      // milliseconds since 1970, UTC
    std::string action;  // "hide" or "unhide"
    int64_t entry = 0;
    std::string reason;  // may be empty for an unhide
    std::string operator_name;
    // A player's change ("join" or "rename"; entry is 0 for them): the key
    // id of the player, and the key joined to it or the name given.
    std::string player;
    std::string detail;
};

enum class Moderation { DONE, NO_SUCH_ENTRY, ALREADY };

// A picture of an entry as the servers sharing a board see it: this server
// won the claim and makes it, another is making it, or it is made and here.
struct PictureClaim {
    enum State { MINE, MAKING, MADE } state = MAKING;
    std::string bytes;  // when MADE
};

// A storage failure the server answers with 500 and a log line.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    virtual ~Store() = default;
    // Adds a verified replay in one transaction. When the same bytes or the
    // same game are there already (also from another process at the same
    // moment: the database's unique keys decide), nothing is added and the
    // stored entry comes back with created false, the one of the same bytes
    // first.
    virtual Entry add(const Entry& entry, const std::string& replay, bool& created) = 0;
    virtual std::optional<Entry> find(int64_t id) = 0;
    virtual std::optional<Entry> find_by_hash(const std::string& sha256) = 0;
    // One board in score order, ties to the earlier upload.
    virtual std::vector<Entry> board(int32_t variant, int32_t skill, int64_t offset, int64_t limit) = 0;
    virtual int64_t board_size(int32_t variant, int32_t skill) = 0;
    // The entry's place on its board, from 1.
    virtual int64_t rank(const Entry& entry) = 0;
    // A day's daily climb board of one skill, ordered as the others.
    virtual std::vector<Entry> daily_board(int64_t day, int32_t skill, int64_t offset, int64_t limit) = 0;
    virtual int64_t daily_size(int64_t day, int32_t skill) = 0;
    // The entry's place on its day's board, from 1.
    virtual int64_t daily_rank(const Entry& entry) = 0;
    virtual std::optional<std::string> replay(int64_t id) = 0;
    // Entries kept before games had an identity, oldest first.
    virtual std::vector<int64_t> without_identity() = 0;
    // Gives an entry without one its identity; false when another entry is
    // that game already.
    virtual bool set_identity(int64_t id, const std::string& identity) = 0;
    // Entries with an identity but no course, oldest first.
    virtual std::vector<int64_t> without_course() = 0;
    virtual void set_course(int64_t id, const std::string& course, int64_t control_frames) = 0;
    // Entries of the course with their identity and control frames, hidden
    // ones too, the most recent first, at most most of them.
    virtual std::vector<Entry> same_course(const std::string& course, int64_t most) = 0;

    // Hides an entry or shows it again, and appends record (its action, time,
    // reason and operator) to the audit, in one transaction; nothing is
    // written unless the entry exists and was the other way.
    virtual Moderation set_hidden(int64_t id, bool hidden, const AuditRecord& record) = 0;
    // Players. The player a key id counts for, when the board knows the key.
    virtual std::optional<Player> player(const std::string& key_id) = 0;
    // A player's shown entries, newest first, and how many there are.
    virtual std::vector<Entry> player_entries(const std::string& player, int64_t offset, int64_t limit) = 0;
    virtual int64_t player_size(const std::string& player) = 0;
    // The player's best shown entry on a board, or on the daily climbs of a skill.
    virtual std::optional<Entry> player_best(const std::string& player, int32_t variant, int32_t skill) = 0;
    virtual std::optional<Entry> player_daily_best(const std::string& player, int32_t skill) = 0;
    // The second key's entries count as the first's player from now on, and
    // record goes to the audit, in one transaction. "" when done, else the
    // one line that says why nothing was changed.
    virtual std::string join_players(const std::string& first, const std::string& second, const AuditRecord& record) = 0;
    // Gives the key's player a name it then holds, with its line in the audit.
    virtual std::string rename_player(const std::string& key_id, const std::string& name, const AuditRecord& record) = 0;

    // The audit, oldest first.
    virtual std::vector<AuditRecord> audit() = 0;
    // Goes up with every entry added, hidden or shown again, by any process
    // on the board: a cheap look tells a cached page it is out of date.
    virtual int64_t version() = 0;

    // Pictures are made by one server of those sharing the board: the first
    // to claim one (or to claim it again once a claim older than stale_before,
    // in milliseconds since 1970, looks abandoned) makes it; the others take
    // the finished bytes from the store. A board of one process shares
    // nothing: every claim is its own, and nothing is kept.
    virtual PictureClaim claim_picture(int64_t entry, int kind, int64_t now, int64_t stale_before) = 0;
    // The claim's picture is made: kept for the others, within budget bytes
    // of pictures together (the most recently made kept), on disk too.
    virtual void picture_made(int64_t entry, int kind, const std::string& bytes, uint64_t budget) = 0;
    // The claim's picture could not be made: another may try.
    virtual void picture_failed(int64_t entry, int kind) = 0;
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is a
// SQLite file. Throws StoreError with a one-line reason.
std::unique_ptr<Store> open_store(const std::string& where);
std::unique_ptr<Store> open_sqlite_store(const std::string& path);
std::unique_ptr<Store> open_postgres_store(const std::string& url);
