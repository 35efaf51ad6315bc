// The board in a SQLite file: WAL, so readers never wait for a writer and a
// kill leaves every finished upload in place; each upload one transaction.
#include <sqlite3.h>

#include <mutex>

#include "store.h"

namespace {

// Run each time the board is opened, before the constructor's transaction, so each statement has
// to do no harm to a board that exists: tables already there are kept as they are, and the version
// counter starts at 0 only once. CREATE TABLE IF NOT EXISTS adds no columns to an older entries
// table; the constructor does that next.
const char* const SCHEMA = R"(
CREATE TABLE IF NOT EXISTS entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    variant INTEGER NOT NULL,
    skill INTEGER NOT NULL,
    name TEXT NOT NULL,
    score INTEGER NOT NULL,
    lines INTEGER NOT NULL,
    frames INTEGER NOT NULL,
    uploaded INTEGER NOT NULL,
    sha256 TEXT NOT NULL UNIQUE,
    replay BLOB NOT NULL,
    identity TEXT,
    hidden INTEGER NOT NULL DEFAULT 0,
    day INTEGER,
    course TEXT,
    control_frames INTEGER,
    public_key TEXT,
    key_id TEXT
);
-- Every key that signed an entry; joined_to names the key whose player it
-- counts for, given the name an operator gave the player.
CREATE TABLE IF NOT EXISTS players (
    key_id TEXT PRIMARY KEY,
    public_key TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    joined_to TEXT,
    given TEXT
);
-- Who holds a name: the first key to enter it.
CREATE TABLE IF NOT EXISTS names (
    name TEXT PRIMARY KEY,
    holder TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS board_version (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    version INTEGER NOT NULL
);
INSERT OR IGNORE INTO board_version VALUES (1, 0);
-- Made here for a new board; one made before players had keys gets it in
-- the same form after the columns are there (see AUDIT).
-- Pictures are made again on demand and kept by each server in a bounded
-- cache; a board that kept them here frees their room.
DROP TABLE IF EXISTS gifs;
)";

// What a board made before needs, in one transaction after the columns are
// there: a board made before games had an identity gets the column, and its
// entries are identified by the board when it starts; one made before
// moderation gets the hidden column (every entry shown), and its boards are
// read by an index that leaves the hidden out.
const char* const AUDIT = R"(
CREATE TABLE audit_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at INTEGER NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('hide', 'unhide', 'join', 'rename')),
    entry INTEGER NOT NULL,
    reason TEXT NOT NULL,
    operator TEXT NOT NULL,
    player TEXT,
    detail TEXT
);
)";

// An entry as the boards show it: the player it counts for and the name it
// is listed under (see Entry).
const char* const LISTED = R"(
DROP VIEW IF EXISTS listed;
DROP VIEW IF EXISTS player_of;
CREATE VIEW player_of AS
SELECT k.key_id AS key_id, r.key_id AS player, r.given AS given
FROM players k JOIN players r ON r.key_id = coalesce(k.joined_to, k.key_id);
CREATE VIEW listed AS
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
)";

// Needs the columns and the final audit table in place, since the indexes and triggers name them.
// The key order score DESC, uploaded, id is the one entries_of and best_of sort by and rank_in
// counts by; change one and the others must follow. The version rises on a new entry or a change
// of hidden, but not when identity or course is filled in.
const char* const KEYS = R"(
CREATE UNIQUE INDEX IF NOT EXISTS entries_by_identity ON entries (identity);
CREATE INDEX IF NOT EXISTS entries_by_course ON entries (course, id) WHERE course IS NOT NULL;
DROP INDEX IF EXISTS entries_by_board;
CREATE INDEX IF NOT EXISTS entries_listed ON entries (variant, skill, hidden, score DESC, uploaded, id);
CREATE INDEX IF NOT EXISTS entries_daily ON entries (day, skill, hidden, score DESC, uploaded, id) WHERE day IS NOT NULL;
CREATE INDEX IF NOT EXISTS entries_by_key ON entries (key_id, id) WHERE key_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS players_joined ON players (joined_to) WHERE joined_to IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS entries_added AFTER INSERT ON entries
BEGIN UPDATE board_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS entries_moderated AFTER UPDATE OF hidden ON entries
BEGIN UPDATE board_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS audit_not_changed BEFORE UPDATE ON audit
BEGIN SELECT RAISE(ABORT, 'the audit is only appended to'); END;
CREATE TRIGGER IF NOT EXISTS audit_not_deleted BEFORE DELETE ON audit
BEGIN SELECT RAISE(ABORT, 'the audit is only appended to'); END;
)";

// The order is a contract with Statement::entry, which reads these by position, 0 to 17. A column
// added here needs its line there. player and shown_name exist only in the view, so a query with
// this list must read from listed.
const char* const ENTRY_COLUMNS =
    "id, variant, skill, name, score, lines, frames, uploaded, sha256, identity, hidden, day, course, control_frames,"
    " public_key, key_id, player, shown_name";
// The column that picks a board's entries, with the skill: the variant's
// boards, or a day's daily climb. Only these two names are spliced into SQL.
const char* const VARIANT_BOARD = "variant";
// An entry that is no daily climb has a NULL day, which equals no key, so it is on no daily board.
const char* const DAY_BOARD = "day";

// One prepared statement, finalized when it leaves its scope. Parameters count from 1 and columns
// from 0, as in SQLite itself. The binds return the statement so that they can be chained, and a
// failure in preparing, binding or stepping becomes a StoreError.
class Statement {
public:
    // SQLite keeps its own copy of the SQL, so callers may pass the c_str() of a temporary. If
    // preparing fails the destructor does not run, but SQLite has then left s_ null and there is
    // nothing to finalize.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
    }
    // Finalizing also ends a read that was not stepped to its end, such as a lookup that took only
    // the first row.
    ~Statement() { sqlite3_finalize(s_); }
    // A parameter that is not bound stays NULL; add relies on that for day and control_frames.
    Statement& bind(int i, int64_t v) {
        if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) fail();
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so a temporary string may be
    // bound. The length is passed, so a zero byte does not cut the text short.
    Statement& bind(int i, const std::string& v) {
        if (sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
        return *this;
    }
    // Empty text as NULL: entries not yet identified do not collide.
    Statement& bind_or_null(int i, const std::string& v) {
        // A UNIQUE index in SQLite takes any number of NULLs but only one empty text. A NULL also
        // matches nothing in a comparison with =, which keeps add from finding an unrelated entry
        // by a missing identity.
        if (v.empty()) {
            if (sqlite3_bind_null(s_, i) != SQLITE_OK) fail();
            return *this;
        }
        return bind(i, v);
    }
    // Stored as a BLOB, with no text encoding applied. An empty string becomes a blob of length
    // zero and not NULL, so it still meets a NOT NULL column.
    Statement& bind_blob(int i, const std::string& v) {
        if (sqlite3_bind_blob(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
        return *this;
    }
    // true while rows come
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Everything but a row or the end lands here: a lock still held after the busy timeout, a
        // broken constraint, or the ABORT raised by the audit's triggers.
        fail();
        return false;
    }
    // NULL reads as 0 here, so a column where 0 and NULL differ needs a look at its type first, as
    // entry does for day and control_frames.
    int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
    // Reads text and blobs alike by their byte count, so replay bytes come back whole. NULL
    // becomes an empty string. The bytes are copied because SQLite's pointer is good only until
    // the next step or the finalize.
    std::string text(int c) const {
        const void* p = sqlite3_column_blob(s_, c);
        return p ? std::string((const char*)p, (size_t)sqlite3_column_bytes(s_, c)) : std::string();
    }
    // Call it only after step has returned true, on a query that selects ENTRY_COLUMNS in their
    // order.
    Entry entry() const {
        Entry e;
        e.id = integer(0);
        e.variant = (int32_t)integer(1);
        e.skill = (int32_t)integer(2);
        e.name = text(3);
        e.score = (uint32_t)integer(4);
        e.lines = (int32_t)integer(5);
        e.frames = integer(6);
        e.uploaded = integer(7);
        e.sha256 = text(8);
        e.identity = text(9);
        e.hidden = integer(10) != 0;
        // -1 stands for NULL because 0 is a day that can be stored. add does the reverse: it binds
        // day only from 0 up. control_frames below works the same way.
        e.day = sqlite3_column_type(s_, 11) == SQLITE_NULL ? -1 : integer(11);
        e.course = text(12);
        e.control_frames = sqlite3_column_type(s_, 13) == SQLITE_NULL ? -1 : integer(13);
        e.public_key = text(14);
        e.key_id = text(15);
        e.player = text(16);
        e.shown_name = text(17);
        return e;
    }

private:
    // The message belongs to the connection and is replaced by its next call, so it is read at
    // once.
    [[noreturn]] void fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// A store on one connection that all threads share. Public methods that touch the database take
// mutex_, either themselves or through entries_of, size_of, rank_in, best_of and blob. player_of,
// note, exec and has_column take no lock and expect the caller to hold it, or to be the
// constructor. The mutex is not recursive, so a method that holds it must not call one that takes
// it. Changes of several statements run between BEGIN IMMEDIATE and COMMIT, and roll back on an
// exception.
class SqliteStore : public Store {
public:
    // Opens or creates the file, then brings a board of any earlier form up to the present one.
    // The order matters: tables, missing columns, audit, views, and last the indexes and triggers
    // that need them all.
    explicit SqliteStore(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite hands back a handle even when opening fails, unless it had no memory for one.
            // The message is copied before the close frees the handle, and closing a null handle
            // does nothing.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError(path + ": " + why);
        }
        // Wait up to 5000 ms for a lock that another connection holds before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this syncs at checkpoints and not at each commit: a power cut may lose the
        // latest commits but does not corrupt the file, and a killed process loses none of them.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        exec(SCHEMA);
        // Takes the write lock before looking at the columns. With two processes opening the same
        // old board, the second waits and then finds the columns made, where otherwise both could
        // find one missing and both try to add it.
        exec("BEGIN IMMEDIATE");
        try {
            // SQLite has no ADD COLUMN IF NOT EXISTS, hence the question before each one. On a new
            // board SCHEMA has made them all and nothing is added.
            if (!has_column("identity")) exec("ALTER TABLE entries ADD COLUMN identity TEXT");
            if (!has_column("hidden")) exec("ALTER TABLE entries ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0");
            if (!has_column("day")) exec("ALTER TABLE entries ADD COLUMN day INTEGER");
            if (!has_column("course")) exec("ALTER TABLE entries ADD COLUMN course TEXT");
            if (!has_column("control_frames")) exec("ALTER TABLE entries ADD COLUMN control_frames INTEGER");
            // Entries kept before uploads were signed are unclaimed.
            if (!has_column("public_key")) exec("ALTER TABLE entries ADD COLUMN public_key TEXT");
            if (!has_column("key_id")) exec("ALTER TABLE entries ADD COLUMN key_id TEXT");
            // Comes before KEYS, because dropping an old audit table drops its triggers too, and
            // KEYS puts them on the new one.
            upgrade_audit();
            // The views are dropped and made again at each opening, so a change to their text
            // reaches existing boards with no upgrade step.
            exec(LISTED);
            exec(KEYS);
            exec("COMMIT");
        } catch (...) {
            // Called directly and its result ignored: exec could throw here and hide the first
            // error, and some SQLite errors have already ended the transaction.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            // The destructor does not run for an object whose constructor threw, so the handle is
            // closed here.
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    // Stores an upload, or finds the entry it repeats. created tells the two apart, and either way
    // the entry comes back as the boards list it, with its player and shown name.
    Entry add(const Entry& e, const std::string& replay, bool& created) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            // The conflict clause covers both unique keys, sha256 and identity. A NULL in a NOT
            // NULL column is still an error.
            Statement insert(db_,
                             "INSERT INTO entries (variant, skill, name, score, lines, frames, uploaded, sha256,"
                             " replay, identity, day, course, control_frames, public_key, key_id)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
            insert.bind(1, e.variant).bind(2, e.skill).bind(3, e.name).bind(4, (int64_t)e.score).bind(5, e.lines);
            insert.bind(6, e.frames).bind(7, e.uploaded).bind(8, e.sha256).bind_blob(9, replay);
            insert.bind_or_null(10, e.identity);
            // Left unbound, and so NULL, when day is -1.
            if (e.day >= 0) insert.bind(11, e.day);
            insert.bind_or_null(12, e.course);
            if (e.control_frames >= 0) insert.bind(13, e.control_frames);
            insert.bind_or_null(14, e.public_key).bind_or_null(15, e.key_id);
            insert.step();
            // No row changed means the upload clashed with an entry on the board. The count leaves
            // out what triggers change, so the version update does not blur it.
            if (sqlite3_changes(db_) == 0) {
                Statement old(db_, (std::string("SELECT ") + ENTRY_COLUMNS +
                                    " FROM listed WHERE sha256 = ? OR identity = ? ORDER BY sha256 = ? DESC LIMIT 1")
                                       .c_str());
                // The same file wins over the same identity. If the hash is entry 7's and the
                // identity entry 3's, the sort value is 1 for entry 7 and 0 for entry 3, so 7 is
                // returned. A hidden entry is found as well.
                old.bind(1, e.sha256).bind_or_null(2, e.identity).bind(3, e.sha256);
                if (!old.step()) throw StoreError("sqlite: an upload clashed with no entry");
                Entry kept = old.entry();
                exec("COMMIT");
                created = false;
                return kept;
            }
            // Must be read before the inserts below, since a new row in players or names would
            // replace it.
            const int64_t id = sqlite3_last_insert_rowid(db_);
            if (!e.key_id.empty()) {
                // A key seen before keeps its row, and with it first_seen, the player it was
                // joined to and the given name.
                Statement key(db_, "INSERT OR IGNORE INTO players (key_id, public_key, first_seen) VALUES (?, ?, ?)");
                key.bind(1, e.key_id).bind(2, e.public_key).bind(3, e.uploaded);
                key.step();
                if (!e.name.empty()) {
                    // The first key to use a name holds it; for later ones the insert does
                    // nothing. If another player holds ANN, an entry named ANN by player b3f2c9 is
                    // listed as ANN·b3f2. An unsigned entry claims no name.
                    Statement name(db_, "INSERT OR IGNORE INTO names (name, holder) VALUES (?, ?)");
                    name.bind(1, e.name).bind(2, e.key_id);
                    name.step();
                }
            }
            // Read back only now, because the view works out player and shown_name from the rows
            // just written to players and names.
            Statement made(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE id = ?").c_str());
            made.bind(1, id);
            if (!made.step()) throw StoreError("sqlite: an entry vanished while it was added");
            Entry added = made.entry();
            exec("COMMIT");
            created = true;
            return added;
        } catch (...) {
            // Unwinding has finalized the statements of the try block by now, so none is still
            // open when the transaction is undone.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Finds hidden entries too; the caller has to look at hidden before showing one.
    std::optional<Entry> find(int64_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return s.entry();
    }

    // sha256 is unique, so there is one row at most. Hidden entries are found here too.
    std::optional<Entry> find_by_hash(const std::string& sha256) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE sha256 = ?").c_str());
        s.bind(1, sha256);
        if (!s.step()) return std::nullopt;
        return s.entry();
    }

    std::vector<Entry> board(int32_t variant, int32_t skill, int64_t offset, int64_t limit) override {
        return entries_of(VARIANT_BOARD, variant, skill, offset, limit);
    }
    int64_t board_size(int32_t variant, int32_t skill) override { return size_of(VARIANT_BOARD, variant, skill); }
    int64_t rank(const Entry& e) override { return rank_in(VARIANT_BOARD, e.variant, e); }

    std::vector<Entry> daily_board(int64_t day, int32_t skill, int64_t offset, int64_t limit) override {
        return entries_of(DAY_BOARD, day, skill, offset, limit);
    }
    int64_t daily_size(int64_t day, int32_t skill) override { return size_of(DAY_BOARD, day, skill); }
    // Only meaningful for an entry with a day. Without one the key is -1, which add does not
    // store, so nothing is counted and the answer is 1.
    int64_t daily_rank(const Entry& e) override { return rank_in(DAY_BOARD, e.day, e); }

    std::optional<std::string> replay(int64_t id) override { return blob("SELECT replay FROM entries WHERE id = ?", id); }

    // Lowest id first, so a caller that works down the list gives an identity to the earliest of
    // several equal games.
    std::vector<int64_t> without_identity() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT id FROM entries WHERE identity IS NULL ORDER BY id");
        std::vector<int64_t> ids;
        while (s.step()) ids.push_back(s.integer(0));
        return ids;
    }

    bool set_identity(int64_t id, const std::string& identity) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // OR IGNORE skips the row when another entry already has this identity, instead of failing
        // on the unique index. The entry then keeps its NULL and is listed by without_identity
        // again.
        Statement s(db_, "UPDATE OR IGNORE entries SET identity = ? WHERE id = ? AND identity IS NULL");
        s.bind(1, identity).bind(2, id);
        s.step();
        // False covers three cases: no such entry, an identity already set, or one that another
        // entry holds.
        return sqlite3_changes(db_) == 1;
    }

    std::vector<int64_t> without_course() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Entries without an identity are left out, which includes those set_identity passed over
        // as repeats.
        Statement s(db_, "SELECT id FROM entries WHERE identity IS NOT NULL AND course IS NULL ORDER BY id");
        std::vector<int64_t> ids;
        while (s.step()) ids.push_back(s.integer(0));
        return ids;
    }

    void set_course(int64_t id, const std::string& course, int64_t control_frames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces what was there. An empty course is stored as empty text and not NULL, so the
        // entry still leaves the list of without_course.
        Statement s(db_, "UPDATE entries SET course = ?, control_frames = ? WHERE id = ?");
        s.bind(1, course).bind(2, control_frames).bind(3, id);
        s.step();
    }

    // The newest entries by id, at most the given number. Hidden entries are among them.
    std::vector<Entry> same_course(const std::string& course, int64_t most) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS +
                          " FROM listed WHERE course = ? AND identity IS NOT NULL ORDER BY id DESC LIMIT ?")
                             .c_str());
        s.bind(1, course).bind(2, most);
        std::vector<Entry> out;
        while (s.step()) out.push_back(s.entry());
        return out;
    }

    // Changes the flag and writes the audit line in one transaction, so neither is kept without
    // the other. The trigger on hidden raises the board's version.
    Moderation set_hidden(int64_t id, bool hidden, const AuditRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            // The last condition makes a repeated request change no row, so it adds no audit line
            // and leaves the version alone.
            Statement change(db_, "UPDATE entries SET hidden = ? WHERE id = ? AND hidden <> ?");
            change.bind(1, hidden ? 1 : 0).bind(2, id).bind(3, hidden ? 1 : 0);
            change.step();
            // No change has two causes, told apart by whether the id exists. Nothing was written,
            // so the transaction is rolled back.
            if (sqlite3_changes(db_) == 0) {
                Statement there(db_, "SELECT count(*) FROM entries WHERE id = ?");
                there.bind(1, id);
                there.step();
                const bool exists = there.integer(0) > 0;
                exec("ROLLBACK");
                return exists ? Moderation::ALREADY : Moderation::NO_SUCH_ENTRY;
            }
            Statement note(db_, "INSERT INTO audit (at, action, entry, reason, operator) VALUES (?, ?, ?, ?, ?)");
            // Action and entry come from the arguments, not from the record, which gives only
            // time, reason and operator.
            note.bind(1, record.at).bind(2, std::string(hidden ? "hide" : "unhide")).bind(3, id);
            note.bind(4, record.reason).bind(5, record.operator_name);
            note.step();
            exec("COMMIT");
            return Moderation::DONE;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<AuditRecord> audit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT id, at, action, entry, reason, operator, player, detail FROM audit ORDER BY id");
        std::vector<AuditRecord> out;
        // The braces fill AuditRecord in the order of its fields, so the SELECT above must keep
        // that order. player and detail are NULL for hide and unhide and read as empty.
        while (s.step())
            out.push_back({s.integer(0), s.integer(1), s.text(2), s.integer(3), s.text(4), s.text(5), s.text(6), s.text(7)});
        return out;
    }

    // Takes any key of a player and answers for the whole player: its id, its given name, empty if
    // it has none, and its keys.
    std::optional<Player> player(const std::string& key_id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT player, given FROM player_of WHERE key_id = ?");
        s.bind(1, key_id);
        if (!s.step()) return std::nullopt;
        Player p;
        p.id = s.text(0);
        p.name = s.text(1);
        // The first sort value is 0 for the key that is the player's id and 1 for the others, so
        // that key leads and the rest follow by when they were first seen.
        Statement keys(db_, "SELECT key_id FROM players WHERE key_id = ? OR joined_to = ? ORDER BY key_id <> ?, first_seen, key_id");
        keys.bind(1, p.id).bind(2, p.id).bind(3, p.id);
        while (keys.step()) p.keys.push_back(keys.text(0));
        return p;
    }

    // player must be the player's id, as the player method gives it. A key that was joined to
    // another finds only its own entries.
    std::vector<Entry> player_entries(const std::string& player, int64_t offset, int64_t limit) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + PLAYER_KEYS +
                          " AND hidden = 0 ORDER BY uploaded DESC, id DESC LIMIT ? OFFSET ?")
                             .c_str());
        s.bind(1, player).bind(2, player).bind(3, limit).bind(4, offset);
        std::vector<Entry> out;
        while (s.step()) out.push_back(s.entry());
        return out;
    }

    int64_t player_size(const std::string& player) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Filters as player_entries does, so the count agrees with the pages.
        Statement s(db_, (std::string("SELECT count(*) FROM entries WHERE ") + PLAYER_KEYS + " AND hidden = 0").c_str());
        s.bind(1, player).bind(2, player);
        s.step();
        return s.integer(0);
    }

    std::optional<Entry> player_best(const std::string& player, int32_t variant, int32_t skill) override {
        return best_of(player, "variant = ?", variant, skill);
    }
    std::optional<Entry> player_daily_best(const std::string& player, int32_t skill) override {
        // best_of always binds a key as its third parameter. The test 0 >= 0 uses it up and is
        // true for each row, leaving only the condition on day.
        return best_of(player, "day IS NOT NULL AND ? >= 0", 0, skill);
    }

    // Makes the second key's player part of the first's. Returns an empty string when done, or the
    // reason it was refused, with nothing changed.
    std::string join_players(const std::string& first, const std::string& second, const AuditRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            // Both keys are first taken to their players, so any key of either player may be
            // given. Equal players are refused below, which also keeps a key from being joined to
            // itself.
            const std::string a = player_of(first), b = player_of(second);
            std::string refused;
            if (a.empty()) refused = "no key " + first + " on this board";
            else if (b.empty()) refused = "no key " + second + " on this board";
            else if (a == b) refused = "key " + second + " is already player " + a + "'s";
            if (!refused.empty()) {
                exec("ROLLBACK");
                return refused;
            }
            // Moves the player's own key and all keys joined to it, because player_of follows
            // joined_to only one step. With C joined to B, joining B to A sets both to A; were
            // only B moved, C would still count for B.
            Statement join(db_, "UPDATE players SET joined_to = ? WHERE key_id = ? OR joined_to = ?");
            join.bind(1, a).bind(2, b).bind(3, b);
            join.step();
            note(record, "join", a, second);
            exec("COMMIT");
            return "";
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Gives a player a name that then stands in place of the names in its entries. Returns an
    // empty string when done, or the reason for refusing, as join_players does.
    std::string rename_player(const std::string& key_id, const std::string& name, const AuditRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            const std::string p = player_of(key_id);
            std::string refused;
            if (p.empty()) refused = "no key " + key_id + " on this board";
            if (refused.empty()) {
                // The holder is taken to its player, so a name first entered by any key of this
                // same player is no obstacle.
                Statement held(db_, "SELECT h.player FROM names n JOIN player_of h ON h.key_id = n.holder WHERE n.name = ?");
                held.bind(1, name);
                if (held.step() && held.text(0) != p) refused = "the name " + name + " is held by player " + held.text(0);
            }
            if (refused.empty()) {
                Statement given(db_, "SELECT given FROM players WHERE key_id = ?");
                given.bind(1, p);
                if (given.step() && given.text(0) == name) refused = "player " + p + " is named " + name + " already";
            }
            if (!refused.empty()) {
                exec("ROLLBACK");
                return refused;
            }
            // Goes on the row of the player's own key, the only one whose given name the view
            // reads.
            Statement give(db_, "UPDATE players SET given = ? WHERE key_id = ?");
            give.bind(1, name).bind(2, p);
            give.step();
            // Does nothing if the player holds the name already. Names it held before stay with
            // it, so others do not get them by this change.
            Statement hold(db_, "INSERT OR IGNORE INTO names (name, holder) VALUES (?, ?)");
            hold.bind(1, name).bind(2, p);
            hold.step();
            note(record, "rename", p, name);
            exec("COMMIT");
            return "";
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    int64_t version() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT version FROM board_version");
        // Differs after an entry is added, hidden or shown again and after a join or rename, so a
        // caller can tell by it that what it read before may be out of date.
        return s.step() ? s.integer(0) : 0;
    }

    // One process makes every picture of its board, and keeps them itself.
    PictureClaim claim_picture(int64_t, int, int64_t, int64_t) override { return {PictureClaim::MINE, {}}; }
    void picture_made(int64_t, int, const std::string&, uint64_t) override {}
    void picture_failed(int64_t, int) override {}

private:
    // Entries of any key of a player: bound to the player's key id twice.
    static constexpr const char* PLAYER_KEYS =
        "key_id IN (SELECT key_id FROM players WHERE key_id = ? OR joined_to = ?)";

    // board is a condition spliced into the SQL and must hold exactly one placeholder, which takes
    // key. The order is that of the boards, so the first row is the one ranked highest.
    std::optional<Entry> best_of(const std::string& player, const char* board, int64_t key, int32_t skill) {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + PLAYER_KEYS + " AND " + board +
                          " AND skill = ? AND hidden = 0 ORDER BY score DESC, uploaded, id LIMIT 1")
                             .c_str());
        s.bind(1, player).bind(2, player).bind(3, key).bind(4, skill);
        if (!s.step()) return std::nullopt;
        return s.entry();
    }

    // The player a key counts for; "" for a key the board does not know. Under mutex_.
    std::string player_of(const std::string& key_id) {
        // An unknown key has no row in the view; a key that was never joined is its own player.
        Statement s(db_, "SELECT player FROM player_of WHERE key_id = ?");
        s.bind(1, key_id);
        return s.step() ? s.text(0) : "";
    }

    // A player's change in the audit; the boards' names change with it. In a transaction.
    void note(const AuditRecord& record, const char* action, const std::string& player, const std::string& detail) {
        // Entry is written as 0, as the change concerns a player and the column may not be NULL.
        // The version is raised by hand because no trigger watches players or names.
        Statement line(db_,
                       "INSERT INTO audit (at, action, entry, reason, operator, player, detail) VALUES (?, ?, 0, ?, ?, ?, ?)");
        line.bind(1, record.at).bind(2, std::string(action)).bind(3, record.reason).bind(4, record.operator_name);
        line.bind(5, player).bind(6, detail);
        line.step();
        exec("UPDATE board_version SET version = version + 1");
    }

    // The audit of a board made before players had keys takes their changes
    // too: copied line for line into the new form, in the caller's transaction.
    void upgrade_audit() {
        std::string sql;
        {
            // The inner scope finalizes this read before the DROP TABLE below, which SQLite
            // refuses while a SELECT is still open.
            Statement form(db_, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'audit'");
            if (form.step()) sql = form.text(0);
        }
        // The table's own CREATE text shows its form: only the new CHECK names 'rename'. SQLite
        // keeps that text through the renaming below, so the next opening stops here.
        if (sql.find("'rename'") != std::string::npos) return;
        exec(AUDIT);
        if (!sql.empty()) {
            // The ids are copied as well, so the order and numbering of the audit stay. player and
            // detail are left NULL.
            exec("INSERT INTO audit_new (id, at, action, entry, reason, operator)"
                 " SELECT id, at, action, entry, reason, operator FROM audit ORDER BY id");
            exec("DROP TABLE audit");
        }
        // Reached on a new board too, where sql was empty and there was nothing to copy or drop.
        exec("ALTER TABLE audit_new RENAME TO audit");
    }

    std::vector<Entry> entries_of(const char* column, int64_t key, int32_t skill, int64_t offset, int64_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        // column is spliced in as text, since a name cannot be a bound parameter; it must be one
        // of the two constants above and not come from a request.
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM listed WHERE " + column +
                          " = ? AND skill = ? AND hidden = 0 ORDER BY score DESC, uploaded, id LIMIT ? OFFSET ?")
                             .c_str());
        s.bind(1, key).bind(2, skill).bind(3, limit).bind(4, offset);
        std::vector<Entry> out;
        while (s.step()) out.push_back(s.entry());
        return out;
    }

    int64_t size_of(const char* column, int64_t key, int32_t skill) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts in entries and not in the view: the filter needs no player, and the joins would
        // only cost time.
        Statement s(db_, (std::string("SELECT count(*) FROM entries WHERE ") + column + " = ? AND skill = ? AND hidden = 0")
                             .c_str());
        s.bind(1, key).bind(2, skill);
        s.step();
        return s.integer(0);
    }

    // Ties go to the earlier upload, then the lower id.
    int64_t rank_in(const char* column, int64_t key, const Entry& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts the entries ahead of this one. With scores 900, 700 and 700, the later of the two
        // 700s has 900 and the earlier 700 ahead, so the count is 2 and its rank 3. The entry does
        // not count itself, as its id is not below its own id. A hidden entry gets the place it
        // would have if shown.
        Statement s(db_, (std::string("SELECT count(*) FROM entries WHERE ") + column +
                          " = ? AND skill = ? AND hidden = 0 AND"
                          " (score > ? OR (score = ? AND (uploaded < ? OR (uploaded = ? AND id < ?))))")
                             .c_str());
        s.bind(1, key).bind(2, e.skill).bind(3, (int64_t)e.score).bind(4, (int64_t)e.score);
        s.bind(5, e.uploaded).bind(6, e.uploaded).bind(7, e.id);
        s.step();
        return s.integer(0) + 1;
    }

    bool has_column(const char* name) {
        Statement has(db_, "SELECT count(*) FROM pragma_table_info('entries') WHERE name = ?");
        has.bind(1, std::string(name));
        has.step();
        return has.integer(0) > 0;
    }

    std::optional<std::string> blob(const char* sql, int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, sql);
        s.bind(1, id);
        // No such entry gives nullopt, while an entry with an empty replay gives an empty string.
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }

    // Runs one or more statements and stops at the first that fails. Those before it stay in
    // effect unless a transaction is open, which the caller must then roll back.
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied first, because the message is SQLite's memory and is freed on the next line.
            const std::string why = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError("sqlite: " + why);
        }
    }

    sqlite3* db_ = nullptr;
    // Needed although the connection is opened with SQLite's own locking, which covers single
    // calls only. The change count, the last row id and the error text belong to the connection,
    // and another thread's statement would otherwise fall inside an open transaction.
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

// Chooses the store by the start of the text: rfind with position 0 matches only there. Anything
// else, such as board.sqlite, is taken as a file path, and so is a prefix in capitals.
std::unique_ptr<Store> open_store(const std::string& where) {
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return open_postgres_store(where);
    return open_sqlite_store(where);
}
