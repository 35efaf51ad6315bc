// Every change is one transaction with its line in the audit; a refusal
// writes nothing. A running server sees the change at its next look at the
// store's version, within a second.
#include "moderation.h"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "board.h"
#include "player_key.h"
#include "store.h"

namespace fs = std::filesystem;

namespace {

// Counted in bytes, not characters: a reason in UTF-8 with accented letters reaches the limit
// sooner than its length on screen suggests.
const size_t MAX_REASON_BYTES = 500;

// rfind with position 0 looks at the start only, so this is a prefix test. A db that passes skips
// the check for an existing file in both commands below.
bool postgres_url(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

// Printable and on one line, so that the audit stays one line an action.
std::string reason_problem(const std::string& reason, bool needed) {
    // A reason of spaces alone counts as none. A lone tab is not a space, so it falls through and
    // the control character test refuses it.
    if (reason.find_first_not_of(' ') == std::string::npos)
        return needed ? "give a --reason: the audit keeps why an entry was hidden" : "";
    if (reason.size() > MAX_REASON_BYTES) return "the reason is longer than " + std::to_string(MAX_REASON_BYTES) + " bytes";
    // The bytes are read as unsigned: where char is signed, the bytes of UTF-8 letters would be
    // negative and fail the test below 0x20. As it is, they pass, while newlines, tabs and DEL are
    // refused.
    for (unsigned char c : reason)
        if (c < 0x20 || c == 0x7F) return "the reason must be one line of printable text";
    return "";
}

// Prints why to stderr and gives status 1, so a caller can write return fail(...). Mistakes in the
// command line itself give 2 instead.
int fail(const std::string& command, const std::string& why) {
    fprintf(stderr, "skerrow-board %s: %s\n", command.c_str(), why.c_str());
    return 1;
}

}  // namespace

// Uses the real user id. Where the system has no account for it, as can happen in a container,
// getpwuid gives null and the number stands in, such as "uid 1000".
std::string operator_name() {
    const uid_t uid = getuid();
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// argv[0] must be the command word itself, not the program's path: it picks the options, and CLI11
// skips it when parsing the rest.
int run_moderation_command(int argc, char** argv) {
    const std::string command = argv[0];
    std::string db, reason;
    int64_t id = 0;
    CLI::App app;
    app.name("skerrow-board " + command);
    if (command == "hide") {
        app.description("Takes an entry off the boards: its pages and pictures answer 410 Gone, the places below it "
                        "close up, and its game cannot be uploaded again. The audit keeps who did it, when and why.");
    } else if (command == "unhide") {
        app.description("Puts a hidden entry back on its board, in the place its score earns.");
    } else {
        app.description("Prints every hide, unhide, join and rename, oldest first, one line each: time, action, "
                        "entry or player, operator and reason.");
    }
    app.add_option("--db", db, "The board's SQLite file, or its postgresql://... URL")->required();
    // The audit takes neither option, so an ID or a --reason given to it is refused as a usage
    // error.
    if (command != "audit") {
        app.add_option("ID", id, "The entry's number, as in /watch/ID")->required()->check(CLI::PositiveNumber);
        app.add_option("--reason", reason, "Why, for the audit (one line)")->required(command == "hide");
    }
    try {
        // --help arrives as an exception too. CLI::Success derives from ParseError, so it must be
        // caught first, or asking for help would print an error and give 2.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "skerrow-board %s: %s\nRun with --help for more information.\n", command.c_str(), e.what());
        return 2;
    }
    if (command != "audit") {
        // CLI11 only sees to it that hide has a --reason; a blank or unprintable one is caught
        // here, before the database is opened.
        const std::string problem = reason_problem(reason, command == "hide");
        if (!problem.empty()) return fail(command, problem);
    }
    // Opening a SQLite file that is not there would make an empty board.
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as not a file instead of throwing
    // outside the try below.
    if (!postgres_url(db) && !fs::is_regular_file(db, ec)) return fail(command, db + ": no SQLite board there");
    try {
        std::unique_ptr<Store> store = open_store(db);
        if (command == "audit") {
            for (const AuditRecord& r : store->audit()) {
                // A player's change names the player and the key joined or the name given.
                const std::string what = r.action == "join"     ? r.player + " " + r.detail
                                         : r.action == "rename" ? r.player + " \"" + r.detail + "\""
                                                                : std::to_string(r.entry);
                // Gives a line such as "TIME hide 12 by ann: spam". Without a reason it ends after
                // the operator, with no colon.
                printf("%s %s %s by %s%s%s\n", iso_time(r.at).c_str(), r.action.c_str(), what.c_str(),
                       r.operator_name.c_str(), r.reason.empty() ? "" : ": ", r.reason.c_str());
            }
            return 0;
        }
        const bool hide = command == "hide";
        AuditRecord record;
        // Milliseconds since the Unix epoch. The record carries only the time, reason and
        // operator; the entry and the direction go to set_hidden as arguments.
        record.at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        record.reason = reason;
        record.operator_name = operator_name();
        // Both refusals return here with status 1, so only a change that was made reaches the line
        // printed below.
        switch (store->set_hidden(id, hide, record)) {
        case Moderation::NO_SUCH_ENTRY: return fail(command, "no entry " + std::to_string(id) + " on this board");
        case Moderation::ALREADY:
            return fail(command, "entry " + std::to_string(id) + (hide ? " is hidden already" : " is not hidden"));
        case Moderation::DONE: break;
        }
        const std::optional<Entry> e = store->find(id);
        printf("entry %lld %s: %s, %u on %s %s\n", (long long)id, hide ? "hidden" : "shown again",
               e && !e->name.empty() ? e->name.c_str() : "(no name)", e ? e->score : 0u,
               e ? variant_title(e->variant) : "?", e ? skill_title(e->skill) : "?");
        return 0;
    } catch (const StoreError& e) {
        return fail(command, e.what());
    }
}

namespace {

// Names are ASCII only, so here bytes and characters are the same count.
const size_t MAX_NAME_BYTES = 32;

std::string name_problem(const std::string& name) {
    // Emptiness must be refused first: front() and back() below are undefined on an empty string.
    if (name.empty() || name.size() > MAX_NAME_BYTES)
        return "a name is 1 to " + std::to_string(MAX_NAME_BYTES) + " characters";
    // Stricter than a reason: bytes from 0x7F up are refused. So a given name can never contain
    // the middle dot that marks a name held by another player.
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F) return "a name is printable ASCII: letters, digits, spaces and punctuation";
    if (name.front() == ' ' || name.back() == ' ') return "a name neither begins nor ends with a space";
    return "";
}

}  // namespace

int run_players_command(int argc, char** argv) {
    std::string db, reason, first, second, key, name;
    CLI::App app{"Players are keys: the first key to enter a name holds it, and another key entering it is listed "
                 "with its mark. These change who is who, each a line of the audit (see audit --help)."};
    app.name("skerrow-board players");
    // Exactly one of join and rename must be given. Everything after parsing relies on it: when
    // join was not parsed, rename was.
    app.require_subcommand(1);
    CLI::App* join = app.add_subcommand(
        "join", "Counts the second key's entries as the first key's player from now on: one player with two keys, "
                "e.g. on the desktop and in a browser");
    join->add_option("KEYID", first, "The player's key id, as in /player/KEYID")->required();
    join->add_option("OTHER", second, "The key id joined to it")->required();
    CLI::App* rename = app.add_subcommand(
        "rename", "Gives the key's player a name, which its entries are listed under and which it then holds");
    rename->add_option("KEYID", key, "A key id of the player")->required();
    rename->add_option("NAME", name, "The name (printable ASCII, up to 32 characters)")->required();
    // Both subcommands write into the same db and reason. As only one of them runs, the two never
    // overwrite each other.
    for (CLI::App* sub : {join, rename}) {
        sub->add_option("--db", db, "The board's SQLite file, or its postgresql://... URL")->required();
        sub->add_option("--reason", reason, "Why, for the audit (one line)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "skerrow-board players: %s\nRun with --help for more information.\n", e.what());
        return 2;
    }
    // A subcommand converts to true once it was parsed. The full name, such as "players join",
    // begins each error message below.
    const std::string command = *join ? "players join" : "players rename";
    // All the ids are checked before the database is opened, and the first bad one is named in the
    // message.
    for (const std::string& id : *join ? std::vector<std::string>{first, second} : std::vector<std::string>{key})
        if (!player_key::is_key_id(id)) return fail(command, id + ": not a key id (16 lower-case hex digits)");
    if (*join && first == second) return fail(command, "a key is its own player already");
    if (*rename) {
        const std::string problem = name_problem(name);
        if (!problem.empty()) return fail(command, problem);
    }
    const std::string problem = reason_problem(reason, false);
    if (!problem.empty()) return fail(command, problem);
    std::error_code ec;
    if (!postgres_url(db) && !fs::is_regular_file(db, ec)) return fail(command, db + ": no SQLite board there");
    try {
        std::unique_ptr<Store> store = open_store(db);
        AuditRecord record;
        record.at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        record.reason = reason;
        record.operator_name = operator_name();
        // The store answers with the text of its refusal, and an empty string means the change was
        // made.
        const std::string refused = *join ? store->join_players(first, second, record) : store->rename_player(key, name, record);
        if (!refused.empty()) return fail(command, refused);
        // Looked up again to print the player's own id, which can differ from the key that was
        // typed. If nothing is found, the typed key is printed.
        const std::optional<Player> p = store->player(*join ? first : key);
        if (*join)
            printf("key %s joined to player %s\n", second.c_str(), p ? p->id.c_str() : first.c_str());
        else
            printf("player %s named %s\n", p ? p->id.c_str() : key.c_str(), name.c_str());
        return 0;
    } catch (const StoreError& e) {
        return fail(command, e.what());
    }
}
