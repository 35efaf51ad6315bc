// The board in PostgreSQL, for several server processes behind one address:
// uniqueness of the replay's bytes and of the game is the database's, so two
// processes taking the same game at once still make one entry. A board made
// before games had an identity gets the column; the board identifies its
// entries when it starts.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "store.h"

namespace {

// Run as a whole on every start, so each statement has to be harmless when its work is done
// already. Columns are added before the views and indexes that name them, or an older board would
// fail here. CREATE OR REPLACE VIEW can only append columns to an existing view, so a new one goes
// at the end of its list. The advisory lock belongs to the session: if a statement fails before
// the unlock, it is closing the connection that frees it.
const char* const SCHEMA = R"(
SELECT pg_advisory_lock(735700);
-- What is there already is no news on every start.
SET client_min_messages TO warning;
CREATE TABLE IF NOT EXISTS entries (
    id BIGSERIAL PRIMARY KEY,
    variant INTEGER NOT NULL,
    skill INTEGER NOT NULL,
    name TEXT NOT NULL,
    score BIGINT NOT NULL,
    lines INTEGER NOT NULL,
    frames BIGINT NOT NULL,
    uploaded BIGINT NOT NULL,
    sha256 TEXT NOT NULL UNIQUE,
    replay BYTEA NOT NULL,
    identity TEXT,
    hidden BOOLEAN NOT NULL DEFAULT false,
    day BIGINT
);
ALTER TABLE entries ADD COLUMN IF NOT EXISTS identity TEXT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS hidden BOOLEAN NOT NULL DEFAULT false;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS day BIGINT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS course TEXT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS control_frames BIGINT;
-- Entries kept before uploads were signed are unclaimed.
ALTER TABLE entries ADD COLUMN IF NOT EXISTS public_key TEXT;
ALTER TABLE entries ADD COLUMN IF NOT EXISTS key_id TEXT;
CREATE INDEX IF NOT EXISTS entries_by_key ON entries (key_id, id) WHERE key_id IS NOT NULL;
-- Every key that signed an entry; joined_to names the key whose player it
-- counts for, given the name an operator gave the player.
CREATE TABLE IF NOT EXISTS players (
    key_id TEXT PRIMARY KEY,
    public_key TEXT NOT NULL,
    first_seen BIGINT NOT NULL,
    joined_to TEXT,
    given TEXT
);
CREATE INDEX IF NOT EXISTS players_joined ON players (joined_to) WHERE joined_to IS NOT NULL;
-- Who holds a name: the first key to enter it.
CREATE TABLE IF NOT EXISTS names (
    name TEXT PRIMARY KEY,
    holder TEXT NOT NULL
);
-- An entry as the boards show it: the player it counts for and the name it
-- is listed under.
CREATE OR REPLACE VIEW player_of AS
SELECT k.key_id AS key_id, r.key_id AS player, r.given AS given
FROM players k JOIN players r ON r.key_id = coalesce(k.joined_to, k.key_id);
CREATE OR REPLACE VIEW listed AS
SELECT e.id AS id, e.variant AS variant, e.skill AS skill, e.name AS name, e.score AS score, e.lines AS lines,
       e.frames AS frames, e.uploaded AS uploaded, e.sha256 AS sha256, e.identity AS identity, e.hidden AS hidden,
       e.day AS day, e.course AS course, e.control_frames AS control_frames, e.public_key AS public_key,
       e.key_id AS key_id, p.player AS player,
       CASE WHEN p.player IS NULL THEN e.name
            WHEN p.given IS NOT NULL THEN p.given
            WHEN e.name = '' THEN e.name
            WHEN p.player = (SELECT h.player FROM names n JOIN player_of h ON h.key_id = n.holder
                             WHERE n.name = e.name) THEN e.name
            ELSE e.name || '·' || substr(p.player, 1, 4) END AS shown_name
FROM entries e LEFT JOIN player_of p ON p.key_id = e.key_id;
CREATE UNIQUE INDEX IF NOT EXISTS entries_by_identity ON entries (identity);
CREATE INDEX IF NOT EXISTS entries_by_course ON entries (course, id) WHERE course IS NOT NULL;
-- The boards are read without their hidden entries.
DROP INDEX IF EXISTS entries_by_board;
CREATE INDEX IF NOT EXISTS entries_listed ON entries (variant, skill, hidden, score DESC, uploaded, id);
CREATE INDEX IF NOT EXISTS entries_daily ON entries (day, skill, hidden, score DESC, uploaded, id) WHERE day IS NOT NULL;
DROP TABLE IF EXISTS gifs;

CREATE TABLE IF NOT EXISTS audit (
    id BIGSERIAL PRIMARY KEY,
    at BIGINT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('hide', 'unhide', 'join', 'rename')),
    entry BIGINT NOT NULL,
    reason TEXT NOT NULL,
    operator TEXT NOT NULL
);
-- Players' changes join the audit of a board made before them.
ALTER TABLE audit ADD COLUMN IF NOT EXISTS player TEXT;
ALTER TABLE audit ADD COLUMN IF NOT EXISTS detail TEXT;
DO $$ BEGIN
    IF EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'audit_action_check'
               AND pg_get_constraintdef(oid) NOT LIKE '%rename%') THEN
        ALTER TABLE audit DROP CONSTRAINT audit_action_check;
        ALTER TABLE audit ADD CONSTRAINT audit_action_check CHECK (action IN ('hide', 'unhide', 'join', 'rename'));
    END IF;
END $$;
CREATE OR REPLACE FUNCTION audit_only_appended() RETURNS trigger LANGUAGE plpgsql AS
$$ BEGIN RAISE EXCEPTION 'the audit is only appended to'; END $$;
CREATE OR REPLACE TRIGGER audit_not_changed BEFORE UPDATE OR DELETE OR TRUNCATE ON audit
    FOR EACH STATEMENT EXECUTE FUNCTION audit_only_appended();

-- Every server's cached pages look here, and not at the boards, to know
-- whether another server changed them.
CREATE TABLE IF NOT EXISTS board_version (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    version BIGINT NOT NULL
);
INSERT INTO board_version VALUES (1, 0) ON CONFLICT DO NOTHING;
CREATE OR REPLACE FUNCTION board_changed() RETURNS trigger LANGUAGE plpgsql AS
$$ BEGIN UPDATE board_version SET version = version + 1; RETURN NULL; END $$;
CREATE OR REPLACE TRIGGER entries_added AFTER INSERT ON entries
    FOR EACH ROW EXECUTE FUNCTION board_changed();
CREATE OR REPLACE TRIGGER entries_moderated AFTER UPDATE OF hidden ON entries
    FOR EACH ROW EXECUTE FUNCTION board_changed();

-- Pictures made once for all the servers: a row is a claim until its bytes
-- come. No key to entries, so an entry's row and its pictures' never wait
-- on each other. Unlogged: a picture can always be made again, so it costs
-- no WAL, and a crash only empties the table.
CREATE UNLOGGED TABLE IF NOT EXISTS pictures (
    entry BIGINT NOT NULL,
    kind INTEGER NOT NULL,
    claimed_at BIGINT NOT NULL,
    made_at BIGINT,
    size BIGINT,
    bytes BYTEA,
    PRIMARY KEY (entry, kind)
);
ALTER TABLE pictures SET UNLOGGED;
RESET client_min_messages;
SELECT pg_advisory_unlock(735700);
)";

// The order is a contract with Result::entry, which reads these by position, 0 to 17. player and
// shown_name exist only in the view listed, so a SELECT with these columns must read from it and
// not from entries. In shown_name a given name wins, then the entered name if this player holds
// it; otherwise ACE from player ab12cd is shown as "ACE·ab12".
const char* const ENTRY_COLUMNS =
    "id, variant, skill, name, score, lines, frames, uploaded, sha256, identity, hidden, day, course, control_frames,"
    " public_key, key_id, player, shown_name";
// Entries of any key of a player: $1 is the player's key id.
const char* const PLAYER_KEYS = "key_id IN (SELECT key_id FROM players WHERE key_id = $1 OR joined_to = $1)";
// The column that picks a board's entries, with the skill: the variant's
// boards, or a day's daily climb. Only these two names are spliced into SQL.
const char* const VARIANT_BOARD = "variant";
// Entries without a day hold NULL there, which equals no key, so they stay off every daily board.
const char* const DAY_BOARD = "day";
// PostgreSQL's SQLSTATE for a broken unique constraint; run turns it into a UniqueViolation.
const char* const UNIQUE_VIOLATION = "23505";
// So many calls can be at the database at once from one store; a further one waits in Lease until
// a connection comes back.
const int CONNECTIONS = 4;

// Parameters as text, blobs as binary; every value bound, never spliced.
struct Params {
    // The three vectors run in parallel: index 0 of each describes $1, index 1 describes $2.
    // Whatever adds a value must push to all three, and the order of the calls is the order of the
    // numbers in the SQL.
    std::vector<std::string> values;
    std::vector<int> formats;
    std::vector<bool> nulls;
    Params& text(const std::string& v) {
        values.push_back(v);
        formats.push_back(0);
        nulls.push_back(false);
        return *this;
    }
    // Empty text as NULL: entries not yet identified do not collide.
    Params& text_or_null(const std::string& v) {
        // The value is still pushed, so the later parameters keep their numbers; run passes a null
        // pointer for it.
        text(v);
        nulls.back() = v.empty();
        return *this;
    }
    // Sent as decimal digits; the server converts them to the type the statement needs at that
    // place.
    Params& number(int64_t v) { return text(std::to_string(v)); }
    // Format 1 is libpq's binary format: the bytes travel unescaped with their length, so zero
    // bytes inside them are kept.
    Params& blob(const std::string& v) {
        values.push_back(v);
        formats.push_back(1);
        nulls.push_back(false);
        return *this;
    }
};

// Owns one PGresult and clears it at the end of its scope. Copying is deleted because two owners
// would clear the same result twice; run can still return one by value, as it is built directly in
// the caller's variable.
class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    int rows() const { return PQntuples(r_); }
    // libpq gives an empty string for NULL, which reads as 0 here. Where NULL must differ from 0,
    // PQgetisnull has to be asked first. Only for results in text format.
    int64_t integer(int row, int c) const { return std::strtoll(PQgetvalue(r_, row, c), nullptr, 10); }
    std::string text(int row, int c) const {
        // Takes the length from libpq instead of stopping at the first zero byte, so it serves
        // binary results as well. NULL comes out as "".
        return std::string(PQgetvalue(r_, row, c), (size_t)PQgetlength(r_, row, c));
    }
    // Reads a row selected with ENTRY_COLUMNS. A missing identity, course, key or player becomes
    // "", while a missing day or control_frames becomes -1, because 0 is a value that add stores
    // as such.
    Entry entry(int row) const {
        Entry e;
        e.id = integer(row, 0);
        e.variant = (int32_t)integer(row, 1);
        e.skill = (int32_t)integer(row, 2);
        e.name = text(row, 3);
        e.score = (uint32_t)integer(row, 4);
        e.lines = (int32_t)integer(row, 5);
        e.frames = integer(row, 6);
        e.uploaded = integer(row, 7);
        e.sha256 = text(row, 8);
        e.identity = text(row, 9);
        // Booleans arrive in text format as "t" or "f".
        e.hidden = text(row, 10) == "t";
        e.day = PQgetisnull(r_, row, 11) ? -1 : integer(row, 11);
        e.course = text(row, 12);
        e.control_frames = PQgetisnull(r_, row, 13) ? -1 : integer(row, 13);
        e.public_key = text(row, 14);
        e.key_id = text(row, 15);
        e.player = text(row, 16);
        e.shown_name = text(row, 17);
        return e;
    }

private:
    PGresult* r_;
};

// libpq's message as one line of a StoreError: its first line, no trailing space.
StoreError postgres_error(std::string why) {
    // Without a newline find gives npos and substr keeps the whole message.
    why = why.substr(0, why.find('\n'));
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return StoreError("postgresql: " + why);
}

// Two entries for one key: what set_identity expects of a game kept twice.
class UniqueViolation : public StoreError {
public:
    using StoreError::StoreError;
};

// Each public method takes a Lease, binds its values in Params, runs one or more statements and
// builds its answer from the Result. A failed statement leaves as a StoreError. Outside
// in_transaction every statement commits by itself, so whatever must happen together is written as
// one statement. The connection pool is the only state in the process, and its mutex lets several
// threads call at once.
class PostgresStore : public Store {
public:
    // Opens the whole pool, then brings the schema up to date over one of the connections. The
    // destructor does not run when a constructor throws, so each failure path closes what was
    // opened before it throws.
    explicit PostgresStore(const std::string& url) {
        for (int i = 0; i < CONNECTIONS; i++) {
            PGconn* c = PQconnectdb(url.c_str());
            if (PQstatus(c) != CONNECTION_OK) {
                // The message belongs to the connection, so it is copied before PQfinish. A failed
                // connection must be finished too.
                const std::string why = PQerrorMessage(c);
                PQfinish(c);
                for (PGconn* open : idle_) PQfinish(open);
                throw postgres_error(why);
            }
            idle_.push_back(c);
        }
        // PQexec and not run: PQexecParams accepts only a single command, and the schema is many.
        // PQexec stops at the first error and otherwise returns the last command's result, so one
        // status speaks for the whole script.
        PGresult* r = PQexec(idle_.back(), SCHEMA);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string why = PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) {
            for (PGconn* c : idle_) PQfinish(c);
            throw postgres_error(why);
        }
    }
    // Closes only the connections in the pool, so no call may still hold a lease when the store is
    // destroyed.
    ~PostgresStore() override {
        for (PGconn* c : idle_) PQfinish(c);
    }

    // Tries the insert first and looks for an existing entry only when that did nothing, so no
    // other process can slip in between a check and the insert. created tells which happened;
    // either way the entry is returned as the boards show it.
    Entry add(const Entry& e, const std::string& replay, bool& created) override {
        Lease l(*this);
        Params p;
        // The calls follow $1 to $15: the replay is $9, the identity $10, the day $11. A negative
        // day or control_frames is stored as NULL, while day 0 is a real day.
        p.number(e.variant).number(e.skill).text(e.name).number(e.score).number(e.lines).number(e.frames);
        p.number(e.uploaded).text(e.sha256).blob(replay).text_or_null(e.identity);
        p.text_or_null(e.day >= 0 ? std::to_string(e.day) : std::string()).text_or_null(e.course);
        p.text_or_null(e.control_frames >= 0 ? std::to_string(e.control_frames) : std::string());
        p.text_or_null(e.public_key).text_or_null(e.key_id);
        // No conflict target: the bytes' key and the game's both turn the
        // insert into nothing. One statement: the entry, its key, and the
        // name when the key is the first to enter it.
        Result inserted = run(l.c,
                              "WITH added AS (INSERT INTO entries (variant, skill, name, score, lines, frames, uploaded,"
                              " sha256, replay, identity, day, course, control_frames, public_key, key_id)"
                              " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)"
                              " ON CONFLICT DO NOTHING RETURNING id, key_id, public_key, name, uploaded),"
                              " keyed AS (INSERT INTO players (key_id, public_key, first_seen)"
                              " SELECT key_id, public_key, uploaded FROM added WHERE key_id IS NOT NULL"
                              " ON CONFLICT DO NOTHING),"
                              " named AS (INSERT INTO names (name, holder) SELECT name, key_id FROM added"
                              " WHERE key_id IS NOT NULL AND name <> '' ON CONFLICT DO NOTHING)"
                              " SELECT id FROM added",
                              p);
        // A row came back, so the entry is new. It is read again in a second statement because
        // player and shown_name depend on the rows just added to players and names, which the
        // inserting statement itself cannot see yet.
        if (inserted.rows() == 1) {
            Result made = run(l.c, std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE id = $1",
                              Params().number(inserted.integer(0, 0)));
            if (made.rows() != 1) throw StoreError("postgresql: an entry vanished while it was added");
            created = true;
            return made.entry(0);
        }
        created = false;
        // Two different entries can match, one by its bytes and one by its game. true sorts above
        // false, so DESC puts the same bytes first. With an empty identity $2 is NULL and equals
        // nothing, so only the hash decides.
        Result old = run(l.c,
                         std::string("SELECT ") + ENTRY_COLUMNS +
                             " FROM listed WHERE sha256 = $1 OR identity = $2 ORDER BY sha256 = $1 DESC LIMIT 1",
                         Params().text(e.sha256).text_or_null(e.identity));
        if (old.rows() != 1) throw StoreError("postgresql: an entry vanished while it was added");
        return old.entry(0);
    }

    // Finds hidden entries as well; the caller has to look at hidden.
    std::optional<Entry> find(int64_t id) override {
        Lease l(*this);
        Result r = run(l.c, std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE id = $1", Params().number(id));
        if (r.rows() == 0) return std::nullopt;
        return r.entry(0);
    }

    // At most one row, since sha256 is unique. Hidden entries are found too.
    std::optional<Entry> find_by_hash(const std::string& sha256) override {
        Lease l(*this);
        Result r = run(l.c, std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE sha256 = $1",
                       Params().text(sha256));
        if (r.rows() == 0) return std::nullopt;
        return r.entry(0);
    }

    // The variant's boards and the daily ones share three helpers, which differ only in the column
    // and key handed to them, so order and hiding stay the same on both.
    std::vector<Entry> board(int32_t variant, int32_t skill, int64_t offset, int64_t limit) override {
        return entries_of(VARIANT_BOARD, variant, skill, offset, limit);
    }
    int64_t board_size(int32_t variant, int32_t skill) override { return size_of(VARIANT_BOARD, variant, skill); }
    int64_t rank(const Entry& e) override { return rank_in(VARIANT_BOARD, e.variant, e); }

    std::vector<Entry> daily_board(int64_t day, int32_t skill, int64_t offset, int64_t limit) override {
        return entries_of(DAY_BOARD, day, skill, offset, limit);
    }
    int64_t daily_size(int64_t day, int32_t skill) override { return size_of(DAY_BOARD, day, skill); }
    // Only meaningful for an entry with a day: with -1 no row matches and the rank comes out as 1.
    int64_t daily_rank(const Entry& e) override { return rank_in(DAY_BOARD, e.day, e); }

    // Gives the replay of a hidden entry too; nullopt means there is no such id.
    std::optional<std::string> replay(int64_t id) override { return blob("SELECT replay FROM entries WHERE id = $1", id); }

    std::vector<int64_t> without_identity() override {
        Lease l(*this);
        Result r = run(l.c, "SELECT id FROM entries WHERE identity IS NULL ORDER BY id", Params());
        std::vector<int64_t> ids;
        for (int i = 0; i < r.rows(); i++) ids.push_back(r.integer(i, 0));
        return ids;
    }

    // The IS NULL test lets just one of several processes set it, and an identity is never
    // overwritten. false covers three cases: another entry has this identity, this one has an
    // identity already, or the id is unknown. In the first the column stays NULL, so
    // without_identity lists the entry again.
    bool set_identity(int64_t id, const std::string& identity) override {
        Lease l(*this);
        try {
            Result r = run(l.c, "UPDATE entries SET identity = $1 WHERE id = $2 AND identity IS NULL RETURNING id",
                           Params().text(identity).number(id));
            return r.rows() == 1;
        } catch (const UniqueViolation&) {
            return false;
        }
    }

    // Only entries that have an identity, so one left without it as a double is not listed here.
    std::vector<int64_t> without_course() override {
        Lease l(*this);
        Result r = run(l.c, "SELECT id FROM entries WHERE identity IS NOT NULL AND course IS NULL ORDER BY id", Params());
        std::vector<int64_t> ids;
        for (int i = 0; i < r.rows(); i++) ids.push_back(r.integer(i, 0));
        return ids;
    }

    // Overwrites an earlier course without asking, and an unknown id changes nothing and raises
    // nothing.
    void set_course(int64_t id, const std::string& course, int64_t control_frames) override {
        Lease l(*this);
        run(l.c, "UPDATE entries SET course = $1, control_frames = $2 WHERE id = $3",
            Params().text(course).number(control_frames).number(id));
    }

    // The newest entries first, at most most of them. Doubles without an identity are left out,
    // hidden entries are not.
    std::vector<Entry> same_course(const std::string& course, int64_t most) override {
        Lease l(*this);
        Result r = run(l.c,
                       std::string("SELECT ") + ENTRY_COLUMNS +
                           " FROM listed WHERE course = $1 AND identity IS NOT NULL ORDER BY id DESC LIMIT $2",
                       Params().text(course).number(most));
        std::vector<Entry> out;
        for (int i = 0; i < r.rows(); i++) out.push_back(r.entry(i));
        return out;
    }

    // The UPDATE matches only when the flag really changes, and the audit line is made from the
    // row it returns, so a repeated request writes no second line. The casts give $3 to $6 their
    // types, which a bare parameter in a SELECT list does not get from the column it is inserted
    // into. The trigger on hidden raises the board's version in the same transaction.
    Moderation set_hidden(int64_t id, bool hidden, const AuditRecord& record) override {
        Lease l(*this);
        // One statement, so one transaction: the change and its line in the audit.
        Result r = run(l.c,
                       "WITH changed AS (UPDATE entries SET hidden = $2 WHERE id = $1 AND hidden <> $2 RETURNING id)"
                       " INSERT INTO audit (at, action, entry, reason, operator)"
                       " SELECT $3::bigint, $4::text, id, $5::text, $6::text FROM changed RETURNING id",
                       Params().number(id).text(hidden ? "true" : "false").number(record.at)
                           .text(hidden ? "hide" : "unhide").text(record.reason).text(record.operator_name));
        if (r.rows() == 1) return Moderation::DONE;
        // Nothing changed: either the entry had this state already or there is no such entry.
        Result there = run(l.c, "SELECT 1 FROM entries WHERE id = $1", Params().number(id));
        return there.rows() ? Moderation::ALREADY : Moderation::NO_SUCH_ENTRY;
    }

    // Oldest first. Lines about entries have no player or detail, which read as ""; lines about
    // players carry entry 0.
    std::vector<AuditRecord> audit() override {
        Lease l(*this);
        Result r = run(l.c, "SELECT id, at, action, entry, reason, operator, player, detail FROM audit ORDER BY id",
                       Params());
        std::vector<AuditRecord> out;
        for (int i = 0; i < r.rows(); i++)
            out.push_back({r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.integer(i, 3), r.text(i, 4), r.text(i, 5),
                           r.text(i, 6), r.text(i, 7)});
        return out;
    }

    // Takes any key of the player, joined or not, and first finds the player it counts for. The
    // name is "" until an operator has given one.
    std::optional<Player> player(const std::string& key_id) override {
        Lease l(*this);
        Result r = run(l.c, "SELECT player, given FROM player_of WHERE key_id = $1", Params().text(key_id));
        if (r.rows() == 0) return std::nullopt;
        Player p;
        p.id = r.text(0, 0);
        p.name = r.text(0, 1);
        // false sorts before true, so the player's own key comes first, then the joined ones by
        // when they were first seen.
        Result keys = run(l.c,
                          "SELECT key_id FROM players WHERE key_id = $1 OR joined_to = $1"
                          " ORDER BY key_id <> $1, first_seen, key_id",
                          Params().text(p.id));
        for (int i = 0; i < keys.rows(); i++) p.keys.push_back(keys.text(i, 0));
        return p;
    }

    // Expects the player's id, not just any of its keys: for a joined key only that key's own
    // entries would match. The id breaks ties between equal upload times, so pages do not overlap.
    std::vector<Entry> player_entries(const std::string& player, int64_t offset, int64_t limit) override {
        Lease l(*this);
        Result r = run(l.c,
                       std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + PLAYER_KEYS +
                           " AND NOT hidden ORDER BY uploaded DESC, id DESC LIMIT $2 OFFSET $3",
                       Params().text(player).number(limit).number(offset));
        std::vector<Entry> out;
        for (int i = 0; i < r.rows(); i++) out.push_back(r.entry(i));
        return out;
    }

    // Uses the same filter as player_entries, so the count fits the pages. count(*) returns a row
    // even when nothing matches, so row 0 is there to read.
    int64_t player_size(const std::string& player) override {
        Lease l(*this);
        Result r = run(l.c, std::string("SELECT count(*) FROM entries WHERE ") + PLAYER_KEYS + " AND NOT hidden",
                       Params().text(player));
        return r.integer(0, 0);
    }

    std::optional<Entry> player_best(const std::string& player, int32_t variant, int32_t skill) override {
        return best_of(player, "variant = $3", variant, skill);
    }
    std::optional<Entry> player_daily_best(const std::string& player, int32_t skill) override {
        // best_of always binds three values and the server refuses a statement that uses fewer, so
        // $3 must appear. With the 0 passed here the test is always true.
        return best_of(player, "day IS NOT NULL AND $3::bigint >= 0", 0, skill);
    }

    // Makes second's player part of first's and returns "" or the reason for refusing. Either key
    // may itself be a joined one, since both are resolved to their players first.
    std::string join_players(const std::string& first, const std::string& second, const AuditRecord& record) override {
        Lease l(*this);
        return in_transaction(l.c, [&]() -> std::string {
            const std::string a = player_of(l.c, first), b = player_of(l.c, second);
            if (a.empty()) return "no key " + first + " on this board";
            if (b.empty()) return "no key " + second + " on this board";
            if (a == b) return "key " + second + " is already player " + a + "'s";
            // Moves b and everything joined to b in one go. If C is joined to B, joining B to A
            // makes both point at A. joined_to therefore always names a key that is not joined
            // itself, and the view player_of relies on that: it follows one step only.
            run(l.c, "UPDATE players SET joined_to = $1 WHERE key_id = $2 OR joined_to = $2", Params().text(a).text(b));
            note(l.c, record, "join", a, second);
            return "";
        });
    }

    // Gives the player a name that is then shown on all its entries. It is refused when another
    // player holds the name, even through a joined key, or when the player is named so already,
    // which keeps the audit free of changes that changed nothing.
    std::string rename_player(const std::string& key_id, const std::string& name, const AuditRecord& record) override {
        Lease l(*this);
        return in_transaction(l.c, [&]() -> std::string {
            const std::string p = player_of(l.c, key_id);
            if (p.empty()) return "no key " + key_id + " on this board";
            Result held = run(l.c, "SELECT h.player FROM names n JOIN player_of h ON h.key_id = n.holder WHERE n.name = $1",
                              Params().text(name));
            if (held.rows() == 1 && held.text(0, 0) != p) return "the name " + name + " is held by player " + held.text(0, 0);
            Result given = run(l.c, "SELECT given FROM players WHERE key_id = $1", Params().text(p));
            if (given.rows() == 1 && given.text(0, 0) == name)
                return "player " + p + " is named " + name + " already";
            run(l.c, "UPDATE players SET given = $1 WHERE key_id = $2", Params().text(name).text(p));
            // Claims the name for the player. The conflict is harmless: the check above made sure
            // that an existing holder is this same player.
            run(l.c, "INSERT INTO names (name, holder) VALUES ($1, $2) ON CONFLICT DO NOTHING", Params().text(name).text(p));
            note(l.c, record, "rename", p, name);
            return "";
        });
    }

    // Grows with each added entry, each change of hidden and each change to a player.
    // set_identity, set_course and the pictures leave it as it is.
    int64_t version() override {
        Lease l(*this);
        Result r = run(l.c, "SELECT version FROM board_version", Params());
        return r.rows() ? r.integer(0, 0) : 0;
    }

    // The upsert returns a row in two cases: there was no row, or there was a claim without bytes
    // older than stale_before, which is taken over. With stale_before 5000 a claim from 1000 is
    // taken and one from 6000 is not. The database settles races, so of several servers asking at
    // once only one gets MINE and has to follow up with picture_made or picture_failed.
    PictureClaim claim_picture(int64_t entry, int kind, int64_t now, int64_t stale_before) override {
        Lease l(*this);
        Result mine = run(l.c,
                          "INSERT INTO pictures (entry, kind, claimed_at) VALUES ($1, $2, $3)"
                          " ON CONFLICT (entry, kind) DO UPDATE SET claimed_at = EXCLUDED.claimed_at"
                          " WHERE pictures.bytes IS NULL AND pictures.claimed_at < $4 RETURNING 1",
                          Params().number(entry).number(kind).number(now).number(stale_before));
        if (mine.rows() == 1) return {PictureClaim::MINE, {}};
        // The last argument asks for a binary result, so the bytes arrive raw instead of as hex
        // text.
        Result made = run(l.c, "SELECT bytes FROM pictures WHERE entry = $1 AND kind = $2 AND bytes IS NOT NULL",
                          Params().number(entry).number(kind), 1);
        if (made.rows() == 1) return {PictureClaim::MADE, made.text(0, 0)};
        // Being made, or failed and given up a moment ago: asked again later.
        return {PictureClaim::MAKING, {}};
    }

    // Keeps the newest pictures whose running total fits beside the new one. With a budget of 100
    // and 30 new bytes, 70 remain: older pictures of 40, 25 and 25 add up to 40, 65 and 90, so the
    // third is deleted. The statements are not put in a transaction, because VACUUM refuses to run
    // inside one.
    void picture_made(int64_t entry, int kind, const std::string& bytes, uint64_t budget) override {
        Lease l(*this);
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Also keeps budget - bytes.size() below from wrapping around, as both are unsigned. The
        // claim stays in the table and can be taken over once it is stale.
        if (bytes.size() > budget) return;
        // Room is made before the new one comes, so the table on disk never
        // holds more than the budget of live pictures: the most recently made
        // that fit with it stay, the others are made again when next asked for.
        Result freed = run(l.c,
                           "DELETE FROM pictures WHERE (entry, kind) IN (SELECT entry, kind FROM"
                           " (SELECT entry, kind, sum(size) OVER (ORDER BY made_at DESC, entry DESC, kind DESC) AS kept"
                           " FROM pictures WHERE bytes IS NOT NULL AND NOT (entry = $2 AND kind = $3)) AS newest"
                           " WHERE kept > $1) RETURNING 1",
                           Params().number((int64_t)(budget - bytes.size())).number(entry).number(kind));
        // Their room is marked free at once for the next picture to reuse;
        // left to autovacuum, churn would grow the table far past the budget.
        if (freed.rows() > 0) run(l.c, "VACUUM pictures", Params());
        // Also when another server's budget let the claim go meanwhile.
        run(l.c,
            "INSERT INTO pictures (entry, kind, claimed_at, made_at, size, bytes) VALUES ($1, $2, $3, $3, $4, $5)"
            " ON CONFLICT (entry, kind) DO UPDATE SET made_at = $3, size = $4, bytes = $5",
            Params().number(entry).number(kind).number(now).number((int64_t)bytes.size()).blob(bytes));
    }

    // Gives the claim back so that the next request can take it at once. The test for NULL bytes
    // keeps a picture that another server has finished meanwhile.
    void picture_failed(int64_t entry, int kind) override {
        Lease l(*this);
        run(l.c, "DELETE FROM pictures WHERE entry = $1 AND kind = $2 AND bytes IS NULL",
            Params().number(entry).number(kind));
    }

private:
    // board is a piece of SQL that must use $3; it comes from the two callers above as a literal
    // and never from input. The order is that of the boards, so the best entry is the one ranked
    // highest there.
    std::optional<Entry> best_of(const std::string& player, const char* board, int64_t key, int32_t skill) {
        Lease l(*this);
        Result r = run(l.c,
                       std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + PLAYER_KEYS + " AND " + board +
                           " AND skill = $2 AND NOT hidden ORDER BY score DESC, uploaded, id LIMIT 1",
                       Params().text(player).number(skill).number(key));
        if (r.rows() == 0) return std::nullopt;
        return r.entry(0);
    }

    // The player a key counts for; "" for a key the board does not know.
    std::string player_of(PGconn* c, const std::string& key_id) {
        Result r = run(c, "SELECT player FROM player_of WHERE key_id = $1", Params().text(key_id));
        return r.rows() ? r.text(0, 0) : "";
    }

    // Runs change in a transaction: committed when it says "" (done), else
    // rolled back and its reason returned.
    template <typename Change>
    std::string in_transaction(PGconn* c, Change change) {
        // change must use this connection c. Calling a public method from inside it would lease
        // another connection, whose statements are outside the transaction, and could wait forever
        // when the pool is empty.
        run(c, "BEGIN", Params());
        try {
            // Players' changes one at a time across every server.
            run(c, "SELECT pg_advisory_xact_lock(735701)", Params());
            // The lock is tied to the transaction, so both COMMIT and ROLLBACK release it. What
            // change read stays true until then, as far as other joins and renames are concerned.
            const std::string refused = change();
            run(c, refused.empty() ? "COMMIT" : "ROLLBACK", Params());
            return refused;
        } catch (...) {
            // Goes past run on purpose: when the connection is lost ROLLBACK fails too, and a
            // second exception would replace the one that tells what went wrong.
            PQclear(PQexec(c, "ROLLBACK"));
            throw;
        }
    }

    // To be called inside the change's transaction, so the change, its audit line and the new
    // version become visible together or not at all. The entry is 0, as the line is about a
    // player.
    void note(PGconn* c, const AuditRecord& record, const char* action, const std::string& player,
              const std::string& detail) {
        run(c,
            "INSERT INTO audit (at, action, entry, reason, operator, player, detail) VALUES ($1, $2, 0, $3, $4, $5, $6)",
            Params().number(record.at).text(action).text(record.reason).text(record.operator_name).text(player).text(detail));
        // No trigger watches players, so the version is raised by hand; without this other servers
        // would go on showing cached pages with the old names.
        run(c, "UPDATE board_version SET version = version + 1", Params());
    }

    // column is spliced into the SQL and must be one of the two constants above. Score, upload
    // time and id together give a total order, so equal scores neither repeat nor go missing
    // between pages. The indexes on the boards are laid out in the same order.
    std::vector<Entry> entries_of(const char* column, int64_t key, int32_t skill, int64_t offset, int64_t limit) {
        Lease l(*this);
        Result r = run(l.c,
                       std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + column +
                           " = $1 AND skill = $2 AND NOT hidden ORDER BY score DESC, uploaded, id LIMIT $3 OFFSET $4",
                       Params().number(key).number(skill).number(limit).number(offset));
        std::vector<Entry> out;
        for (int i = 0; i < r.rows(); i++) out.push_back(r.entry(i));
        return out;
    }

    // Counts in the table itself: the view's names and players are not needed for a number. Hidden
    // entries are left out, as in entries_of.
    int64_t size_of(const char* column, int64_t key, int32_t skill) {
        Lease l(*this);
        Result r = run(l.c, std::string("SELECT count(*) FROM entries WHERE ") + column + " = $1 AND skill = $2 AND NOT hidden",
                       Params().number(key).number(skill));
        return r.integer(0, 0);
    }

    // Ties go to the earlier upload, then the lower id.
    int64_t rank_in(const char* column, int64_t key, const Entry& e) {
        // Counts the visible entries ahead of e and adds one. With scores 900, 800 uploaded at 10
        // and 800 uploaded at 20, the last has two ahead and is third. The comparison must match
        // the ORDER BY in entries_of, or ranks and pages would disagree. A hidden e gets the place
        // it would have.
        Lease l(*this);
        Result r = run(l.c,
                       std::string("SELECT count(*) FROM entries WHERE ") + column +
                           " = $1 AND skill = $2 AND NOT hidden AND"
                           " (score > $3 OR (score = $3 AND (uploaded < $4 OR (uploaded = $4 AND id < $5))))",
                       Params().number(key).number(e.skill).number(e.score).number(e.uploaded).number(e.id));
        return r.integer(0, 0) + 1;
    }

    // One connection of the pool for the length of a call.
    struct Lease {
        PostgresStore& s;
        PGconn* c;
        // Blocks until a connection is free. A method takes one lease and hands l.c to its
        // helpers; taking a second while holding the first could leave all threads waiting for
        // each other. PQstatus only knows what earlier calls noticed, so the call that meets a
        // dropped connection still fails, and a later lease reopens it.
        explicit Lease(PostgresStore& store) : s(store) {
            std::unique_lock<std::mutex> lock(s.mutex_);
            s.free_.wait(lock, [&] { return !s.idle_.empty(); });
            c = s.idle_.back();
            s.idle_.pop_back();
            // A connection the server dropped is opened again before use.
            if (PQstatus(c) != CONNECTION_OK) PQreset(c);
        }
        // Runs on exceptions too, so a failed statement does not shrink the pool.
        ~Lease() {
            std::lock_guard<std::mutex> lock(s.mutex_);
            s.idle_.push_back(c);
            s.free_.notify_one();
        }
    };

    // Every statement with parameters goes through here. It returns only successful results and
    // throws for the rest, so callers need not look at the status. PQexecParams takes a single
    // command per call, which is why combined changes are written with WITH.
    Result run(PGconn* c, const std::string& sql, const Params& p, int result_format = 0) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (size_t i = 0; i < p.values.size(); i++) {
            // The pointers lead into p, which outlives the call. libpq ignores the length of text
            // parameters and reads up to the terminating zero, which data() provides; for blobs
            // the length counts.
            values.push_back(p.nulls[i] ? nullptr : p.values[i].data());
            lengths.push_back((int)p.values[i].size());
        }
        PGresult* r = PQexecParams(c, sql.c_str(), (int)values.size(), nullptr, values.data(), lengths.data(),
                                   p.formats.data(), result_format);
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // Message and state are copied or compared before PQclear frees them. state is null
            // when the error did not come from the server, as with a lost connection.
            const std::string why = PQresultErrorMessage(r);
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const bool unique = state && std::string(state) == UNIQUE_VIOLATION;
            PQclear(r);
            if (unique) throw UniqueViolation(postgres_error(why).what());
            throw postgres_error(why);
        }
        return Result(r);
    }

    // For a query with the id as $1 and one BYTEA column; the 1 asks for the bytes in binary form.
    std::optional<std::string> blob(const char* sql, int64_t id) {
        Lease l(*this);
        Result r = run(l.c, sql, Params().number(id), 1);
        if (r.rows() == 0) return std::nullopt;
        return r.text(0, 0);
    }

    // Guards idle_, which holds just the connections not on lease. free_ is signalled whenever one
    // comes back.
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<PGconn*> idle_;
};

}  // namespace

// Throws a StoreError when a connection cannot be opened or the schema cannot be applied, so a
// returned store is ready for use.
std::unique_ptr<Store> open_postgres_store(const std::string& url) { return std::make_unique<PostgresStore>(url); }
