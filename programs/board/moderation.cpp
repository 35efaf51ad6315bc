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
#include "store.h"

namespace fs = std::filesystem;

namespace {

const size_t MAX_REASON_BYTES = 500;

bool postgres_url(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

// Printable and on one line, so that the audit stays one line an action.
std::string reason_problem(const std::string& reason, bool needed) {
    if (reason.find_first_not_of(' ') == std::string::npos)
        return needed ? "give a --reason: the audit keeps why an entry was hidden" : "";
    if (reason.size() > MAX_REASON_BYTES) return "the reason is longer than " + std::to_string(MAX_REASON_BYTES) + " bytes";
    for (unsigned char c : reason)
        if (c < 0x20 || c == 0x7F) return "the reason must be one line of printable text";
    return "";
}

int fail(const std::string& command, const std::string& why) {
    fprintf(stderr, "skerrow-board %s: %s\n", command.c_str(), why.c_str());
    return 1;
}

}  // namespace

std::string operator_name() {
    const uid_t uid = getuid();
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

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
        app.description("Prints every hide and unhide, oldest first, one line each: time, action, entry, operator "
                        "and reason.");
    }
    app.add_option("--db", db, "The board's SQLite file, or its postgresql://... URL")->required();
    if (command != "audit") {
        app.add_option("ID", id, "The entry's number, as in /watch/ID")->required()->check(CLI::PositiveNumber);
        app.add_option("--reason", reason, "Why, for the audit (one line)")->required(command == "hide");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "skerrow-board %s: %s\nRun with --help for more information.\n", command.c_str(), e.what());
        return 2;
    }
    if (command != "audit") {
        const std::string problem = reason_problem(reason, command == "hide");
        if (!problem.empty()) return fail(command, problem);
    }
    // Opening a SQLite file that is not there would make an empty board.
    std::error_code ec;
    if (!postgres_url(db) && !fs::is_regular_file(db, ec)) return fail(command, db + ": no SQLite board there");
    try {
        std::unique_ptr<Store> store = open_store(db);
        if (command == "audit") {
            for (const AuditRecord& r : store->audit())
                printf("%s %s %lld by %s%s%s\n", iso_time(r.at).c_str(), r.action.c_str(), (long long)r.entry,
                       r.operator_name.c_str(), r.reason.empty() ? "" : ": ", r.reason.c_str());
            return 0;
        }
        const bool hide = command == "hide";
        AuditRecord record;
        record.at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        record.reason = reason;
        record.operator_name = operator_name();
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
