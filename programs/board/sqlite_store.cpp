// The board in a SQLite file: WAL, so readers never wait for a writer and a
// kill leaves every finished upload in place; each upload one transaction.
#include <sqlite3.h>

#include <mutex>

#include "store.h"

namespace {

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
    control_frames INTEGER
);
CREATE TABLE IF NOT EXISTS audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at INTEGER NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('hide', 'unhide')),
    entry INTEGER NOT NULL,
    reason TEXT NOT NULL,
    operator TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS board_version (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    version INTEGER NOT NULL
);
INSERT OR IGNORE INTO board_version VALUES (1, 0);
-- Pictures are made again on demand and kept by each server in a bounded
-- cache; a board that kept them here frees their room.
DROP TABLE IF EXISTS gifs;
)";

// What a board made before needs, in one transaction after the columns are
// there: a board made before games had an identity gets the column, and its
// entries are identified by the board when it starts; one made before
// moderation gets the hidden column (every entry shown), and its boards are
// read by an index that leaves the hidden out.
const char* const KEYS = R"(
CREATE UNIQUE INDEX IF NOT EXISTS entries_by_identity ON entries (identity);
CREATE INDEX IF NOT EXISTS entries_by_course ON entries (course, id) WHERE course IS NOT NULL;
DROP INDEX IF EXISTS entries_by_board;
CREATE INDEX IF NOT EXISTS entries_listed ON entries (variant, skill, hidden, score DESC, uploaded, id);
CREATE INDEX IF NOT EXISTS entries_daily ON entries (day, skill, hidden, score DESC, uploaded, id) WHERE day IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS entries_added AFTER INSERT ON entries
BEGIN UPDATE board_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS entries_moderated AFTER UPDATE OF hidden ON entries
BEGIN UPDATE board_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS audit_not_changed BEFORE UPDATE ON audit
BEGIN SELECT RAISE(ABORT, 'the audit is only appended to'); END;
CREATE TRIGGER IF NOT EXISTS audit_not_deleted BEFORE DELETE ON audit
BEGIN SELECT RAISE(ABORT, 'the audit is only appended to'); END;
)";

const char* const ENTRY_COLUMNS =
    "id, variant, skill, name, score, lines, frames, uploaded, sha256, identity, hidden, day, course, control_frames";
// The column that picks a board's entries, with the skill: the variant's
// boards, or a day's daily climb. Only these two names are spliced into SQL.
const char* const VARIANT_BOARD = "variant";
const char* const DAY_BOARD = "day";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement& bind(int i, int64_t v) {
        if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) fail();
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        if (sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
        return *this;
    }
    // Empty text as NULL: entries not yet identified do not collide.
    Statement& bind_or_null(int i, const std::string& v) {
        if (v.empty()) {
            if (sqlite3_bind_null(s_, i) != SQLITE_OK) fail();
            return *this;
        }
        return bind(i, v);
    }
    Statement& bind_blob(int i, const std::string& v) {
        if (sqlite3_bind_blob(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
        return *this;
    }
    // true while rows come
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
        return false;
    }
    int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
    std::string text(int c) const {
        const void* p = sqlite3_column_blob(s_, c);
        return p ? std::string((const char*)p, (size_t)sqlite3_column_bytes(s_, c)) : std::string();
    }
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
        e.day = sqlite3_column_type(s_, 11) == SQLITE_NULL ? -1 : integer(11);
        e.course = text(12);
        e.control_frames = sqlite3_column_type(s_, 13) == SQLITE_NULL ? -1 : integer(13);
        return e;
    }

private:
    [[noreturn]] void fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

class SqliteStore : public Store {
public:
    explicit SqliteStore(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError(path + ": " + why);
        }
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        exec(SCHEMA);
        exec("BEGIN IMMEDIATE");
        try {
            if (!has_column("identity")) exec("ALTER TABLE entries ADD COLUMN identity TEXT");
            if (!has_column("hidden")) exec("ALTER TABLE entries ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0");
            if (!has_column("day")) exec("ALTER TABLE entries ADD COLUMN day INTEGER");
            if (!has_column("course")) exec("ALTER TABLE entries ADD COLUMN course TEXT");
            if (!has_column("control_frames")) exec("ALTER TABLE entries ADD COLUMN control_frames INTEGER");
            exec(KEYS);
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    Entry add(const Entry& e, const std::string& replay, bool& created) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            Statement insert(db_,
                             "INSERT INTO entries (variant, skill, name, score, lines, frames, uploaded, sha256,"
                             " replay, identity, day, course, control_frames)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
            insert.bind(1, e.variant).bind(2, e.skill).bind(3, e.name).bind(4, (int64_t)e.score).bind(5, e.lines);
            insert.bind(6, e.frames).bind(7, e.uploaded).bind(8, e.sha256).bind_blob(9, replay);
            insert.bind_or_null(10, e.identity);
            if (e.day >= 0) insert.bind(11, e.day);
            insert.bind_or_null(12, e.course);
            if (e.control_frames >= 0) insert.bind(13, e.control_frames);
            insert.step();
            if (sqlite3_changes(db_) == 0) {
                Statement old(db_, (std::string("SELECT ") + ENTRY_COLUMNS +
                                    " FROM entries WHERE sha256 = ? OR identity = ? ORDER BY sha256 = ? DESC LIMIT 1")
                                       .c_str());
                old.bind(1, e.sha256).bind_or_null(2, e.identity).bind(3, e.sha256);
                if (!old.step()) throw StoreError("sqlite: an upload clashed with no entry");
                Entry kept = old.entry();
                exec("COMMIT");
                created = false;
                return kept;
            }
            Entry made = e;
            made.id = sqlite3_last_insert_rowid(db_);
            exec("COMMIT");
            created = true;
            return made;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::optional<Entry> find(int64_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM entries WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return s.entry();
    }

    std::optional<Entry> find_by_hash(const std::string& sha256) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM entries WHERE sha256 = ?").c_str());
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
    int64_t daily_rank(const Entry& e) override { return rank_in(DAY_BOARD, e.day, e); }

    std::optional<std::string> replay(int64_t id) override { return blob("SELECT replay FROM entries WHERE id = ?", id); }

    std::vector<int64_t> without_identity() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT id FROM entries WHERE identity IS NULL ORDER BY id");
        std::vector<int64_t> ids;
        while (s.step()) ids.push_back(s.integer(0));
        return ids;
    }

    bool set_identity(int64_t id, const std::string& identity) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "UPDATE OR IGNORE entries SET identity = ? WHERE id = ? AND identity IS NULL");
        s.bind(1, identity).bind(2, id);
        s.step();
        return sqlite3_changes(db_) == 1;
    }

    std::vector<int64_t> without_course() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT id FROM entries WHERE identity IS NOT NULL AND course IS NULL ORDER BY id");
        std::vector<int64_t> ids;
        while (s.step()) ids.push_back(s.integer(0));
        return ids;
    }

    void set_course(int64_t id, const std::string& course, int64_t control_frames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "UPDATE entries SET course = ?, control_frames = ? WHERE id = ?");
        s.bind(1, course).bind(2, control_frames).bind(3, id);
        s.step();
    }

    std::vector<Entry> same_course(const std::string& course, int64_t most) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS +
                          " FROM entries WHERE course = ? AND identity IS NOT NULL ORDER BY id DESC LIMIT ?")
                             .c_str());
        s.bind(1, course).bind(2, most);
        std::vector<Entry> out;
        while (s.step()) out.push_back(s.entry());
        return out;
    }

    Moderation set_hidden(int64_t id, bool hidden, const AuditRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        exec("BEGIN IMMEDIATE");
        try {
            Statement change(db_, "UPDATE entries SET hidden = ? WHERE id = ? AND hidden <> ?");
            change.bind(1, hidden ? 1 : 0).bind(2, id).bind(3, hidden ? 1 : 0);
            change.step();
            if (sqlite3_changes(db_) == 0) {
                Statement there(db_, "SELECT count(*) FROM entries WHERE id = ?");
                there.bind(1, id);
                there.step();
                const bool exists = there.integer(0) > 0;
                exec("ROLLBACK");
                return exists ? Moderation::ALREADY : Moderation::NO_SUCH_ENTRY;
            }
            Statement note(db_, "INSERT INTO audit (at, action, entry, reason, operator) VALUES (?, ?, ?, ?, ?)");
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
        Statement s(db_, "SELECT id, at, action, entry, reason, operator FROM audit ORDER BY id");
        std::vector<AuditRecord> out;
        while (s.step()) out.push_back({s.integer(0), s.integer(1), s.text(2), s.integer(3), s.text(4), s.text(5)});
        return out;
    }

    int64_t version() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, "SELECT version FROM board_version");
        return s.step() ? s.integer(0) : 0;
    }

    // One process makes every picture of its board, and keeps them itself.
    PictureClaim claim_picture(int64_t, int, int64_t, int64_t) override { return {PictureClaim::MINE, {}}; }
    void picture_made(int64_t, int, const std::string&, uint64_t) override {}
    void picture_failed(int64_t, int) override {}

private:
    std::vector<Entry> entries_of(const char* column, int64_t key, int32_t skill, int64_t offset, int64_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + ENTRY_COLUMNS + " FROM entries WHERE " + column +
                          " = ? AND skill = ? AND hidden = 0 ORDER BY score DESC, uploaded, id LIMIT ? OFFSET ?")
                             .c_str());
        s.bind(1, key).bind(2, skill).bind(3, limit).bind(4, offset);
        std::vector<Entry> out;
        while (s.step()) out.push_back(s.entry());
        return out;
    }

    int64_t size_of(const char* column, int64_t key, int32_t skill) {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement s(db_, (std::string("SELECT count(*) FROM entries WHERE ") + column + " = ? AND skill = ? AND hidden = 0")
                             .c_str());
        s.bind(1, key).bind(2, skill);
        s.step();
        return s.integer(0);
    }

    // Ties go to the earlier upload, then the lower id.
    int64_t rank_in(const char* column, int64_t key, const Entry& e) {
        std::lock_guard<std::mutex> lock(mutex_);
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
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError("sqlite: " + why);
        }
    }

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

std::unique_ptr<Store> open_store(const std::string& where) {
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return open_postgres_store(where);
    return open_sqlite_store(where);
}
