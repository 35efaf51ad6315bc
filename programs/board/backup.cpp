// The copy is written beside its final name and renamed into place when
// whole, so a failed or interrupted backup never leaves a file that looks
// like a good one.
#include "backup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

const int BUSY_WAIT_MS = 5000;

std::string error_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// One step of -1 copies every page inside one read transaction: a copy of one
// moment. Steps of a few pages would start again after every upload made by
// the board meanwhile, and might never end on a busy board.
std::string copy_pages(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) return error_of(to);
    int rc;
    for (int tries = 0;; tries++) {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries * 10 >= BUSY_WAIT_MS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return sqlite3_errstr(rc);
    return std::string();
}

std::string check_copy(sqlite3* copy) {
    std::string verdict;
    char* message = nullptr;
    sqlite3_exec(
        copy, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *(std::string*)out += values[0] ? values[0] : "";
            return 0;
        },
        &verdict, &message);
    if (message) {
        verdict = message;
        sqlite3_free(message);
    }
    return verdict == "ok" ? std::string() : "the copy fails its integrity check: " + verdict;
}

}  // namespace

std::string backup_board(const std::string& db, const std::string& file, bool overwrite) {
    if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0)
        return "a PostgreSQL board is backed up with pg_dump -Fc (and restored with pg_restore), not by the board";
    std::error_code ec;
    if (!fs::is_regular_file(db, ec)) return db + ": no SQLite board there";
    if (fs::exists(fs::symlink_status(file, ec)) && !overwrite) return file + ": already exists (--force replaces it)";
    if (fs::equivalent(db, file, ec)) return file + ": is the board itself";

    sqlite3* from = nullptr;
    if (sqlite3_open_v2(db.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db + ": " + error_of(from);
        sqlite3_close(from);
        return why;
    }
    sqlite3_busy_timeout(from, BUSY_WAIT_MS);
    const std::string partial = file + ".partial-" + std::to_string(getpid());
    fs::remove(partial, ec);
    sqlite3* to = nullptr;
    std::string why;
    if (sqlite3_open_v2(partial.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        why = file + ": " + error_of(to);
    else if (std::string copied = copy_pages(from, to); !copied.empty())
        why = "the backup of " + db + " failed: " + copied;
    else
        why = check_copy(to);
    sqlite3_close(to);
    sqlite3_close(from);
    // A copy of a board in WAL mode is in WAL mode too: whatever is in its log
    // was checkpointed on close, so the file alone is the whole copy.
    for (const char* extra : {"-wal", "-shm", "-journal"}) fs::remove(partial + extra, ec);
    if (why.empty()) {
        fs::rename(partial, file, ec);
        if (ec) why = file + ": " + ec.message();
    }
    if (!why.empty()) fs::remove(partial, ec);
    return why;
}

int run_backup_command(int argc, char** argv) {
    std::string db, file;
    bool force = false;
    CLI::App app{"Writes a consistent copy of a SQLite board, also while the board runs. Start a board on the copy "
                 "to restore it. For PostgreSQL use pg_dump -Fc and pg_restore."};
    app.name("skerrow-board backup");
    app.add_option("--db", db, "The board's SQLite file")->required();
    app.add_option("FILE", file, "Where the copy goes")->required();
    app.add_flag("--force", force, "Replace FILE when it exists");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "skerrow-board backup: %s\nRun with --help for more information.\n", e.what());
        return 2;
    }
    const std::string why = backup_board(db, file, force);
    if (!why.empty()) {
        fprintf(stderr, "skerrow-board backup: %s\n", why.c_str());
        return 1;
    }
    fprintf(stderr, "skerrow-board backup: %s copied to %s\n", db.c_str(), file.c_str());
    return 0;
}
