// skerrow-replay upload: replay files, or a game folder's high score entries,
// sent to a score board that verifies them.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <ctime>
#include <iterator>

#include "board_client.h"
#include "player_key.h"
#include "player_key_file.h"
#include "scores/scores.h"
#include "install/game_folder.h"
#include "tool.h"

namespace {

// 1,048,576 bytes. The check in run_upload uses >, so a file of exactly this size is still sent.
const size_t MAX_FILE_BYTES = 1u << 20;

// The high score entries of a game folder that exist, best first per table.
std::vector<std::string> score_entries(const std::string& folder) {
    std::vector<std::string> files;
    // score_entry_name is passed only a buffer and a place; the table is chosen through the global
    // score_page. The caller's page is kept here and put back after the loops.
    const int32_t page_before = score_page;
    for (int table = 0; table < SCORE_TABLE_COUNT; table++) {
        score_page = table;
        for (int place = 1; place <= SCORE_TABLE_ROWS; place++) {
            char name[SCORE_ENTRY_NAME_BYTES] = "";
            score_entry_name(name, place);
            const std::string path = folder + "/" + SCORE_FOLDER + name;
            struct stat st;
            // A place without a regular file is skipped and the scan goes on, so a gap at place 3
            // does not hide an entry at place 4.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
        }
    }
    score_page = page_before;
    return files;
}

}  // namespace

// The address, the list of files and the key are settled before the first request, and a failure
// in any of them ends the run with nothing sent. After that a bad or refused file only marks the
// exit status and the loop goes on, while a board that cannot be reached ends the run at once.
int run_upload(const UploadOptions& o) {
    BoardUrl url;
    if (!parse_board_url(o.server, url)) {
        fprintf(stderr, "skerrow-replay: %s: not an http:// or https:// address\n", o.server.c_str());
        return EXIT_BAD_INPUT;
    }
    std::vector<std::string> files = o.files;
    if (o.scores) {
        const std::string folder = o.scores_folder.empty() ? player_game_folder() : o.scores_folder;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            complain(folder, "no such game folder");
            return EXIT_BAD_INPUT;
        }
        const std::vector<std::string> entries = score_entries(folder);
        files.insert(files.end(), entries.begin(), entries.end());
        // Only a warning: files named by the caller are still sent. With none of those either, the
        // check below ends the run.
        if (entries.empty()) fprintf(stderr, "skerrow-replay: %s: no high score entries\n", folder.c_str());
    }
    if (files.empty()) {
        fprintf(stderr, "skerrow-replay: nothing to upload: name replay files or use --scores\n");
        return EXIT_BAD_INPUT;
    }

    // Signed for this board's address, as the board itself names it.
    std::string seed;
    const std::string board_origin = player_key::origin(url.origin);
    if (!o.unsigned_upload) {
        std::string why;
        if (!folder_key(o.game_folder.empty() ? player_game_folder() : o.game_folder, seed, why)) {
            fprintf(stderr, "skerrow-replay: %s (or upload with --unsigned)\n", why.c_str());
            return EXIT_BAD_INPUT;
        }
    }
    // From here on an empty seed stands for an unsigned upload: no public key is derived, and the
    // loop leaves the headers empty.
    const std::string public_key = seed.empty() ? "" : player_key::base64url(player_key::public_key(seed));

    // One client serves the whole list. It takes only the origin; a path in the board's address
    // travels in url.prefix, so a prefix of "/board" posts to "/board/api/replays".
    httplib::Client client(url.origin);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);  // a busy board verifies in turn
    client.set_write_timeout(30, 0);
    int status = EXIT_OK;
    Progress progress;
    int done = 0;
    for (const std::string& file : files) {
        progress.show("uploading " + std::to_string(++done) + " of " + std::to_string(files.size()) + ": " + file);
        ReplayInfo info;
        std::string reason;
        // Read locally first, so that a file that is no replay is reported with its reason and
        // costs no request.
        if (!read_replay_info(file.c_str(), info, reason)) {
            progress.clear();
            complain(file, reason);
            status = EXIT_BAD_INPUT;
            continue;
        }
        // Tested before the file is loaded, so an oversized one is never read whole into memory
        // here.
        if (info.file_bytes > MAX_FILE_BYTES) {
            progress.clear();
            complain(file, "larger than a board takes (1 MB)");
            status = EXIT_BAD_INPUT;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        // The same string is signed and posted. Reading the file again for the request could send
        // bytes the signature does not cover if the file changed in between.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        httplib::Headers headers;
        if (!seed.empty()) {
            // Taken anew for each file, as a long list may take minutes. The value goes both into
            // the signed message and into Skerrow-Time, and the two must stay equal for the
            // signature to match what is sent.
            const int64_t now = (int64_t)time(nullptr);
            const std::string signature = player_key::sign(seed, player_key::upload_message(board_origin, now, bytes));
            headers = {{"Skerrow-Key", public_key},
                       {"Skerrow-Time", std::to_string(now)},
                       {"Skerrow-Signature", player_key::base64url(signature)}};
        }
        httplib::Result res =
            client.Post((url.prefix + "/api/replays").c_str(), headers, bytes, "application/octet-stream");
        progress.clear();
        // No HTTP answer at all, as opposed to a refusal. The remaining files are not tried, and
        // the result is EXIT_BAD_INPUT whatever became of the earlier ones.
        if (!res) {
            fprintf(stderr, "skerrow-replay: %s: the board at %s cannot be reached (%s)\n", file.c_str(),
                    o.server.c_str(), httplib::to_string(res.error()).c_str());
            return EXIT_BAD_INPUT;
        }
        // With false as the third argument, a body that is not JSON gives a discarded value
        // instead of an exception; the code below tests for it before looking inside.
        nlohmann::json answer = nlohmann::json::parse(res->body, nullptr, false);
        // 409: another file of the same game, which the board keeps once.
        if (res->status == 200 || res->status == 201 || res->status == 409) {
            // contains() is false for anything but an object, so an answer that is a bare array or
            // string is turned away here too.
            if (answer.is_discarded() || !answer.contains("rank")) {
                complain(file, "the board answered something else than an entry");
                status = EXIT_BAD_INPUT;
                continue;
            }
            const char* word = res->status == 201   ? "new"
                               : res->status == 200 ? "already there"
                                                    : "already there as the same game in another file";
            // Every board the entry stands on: its own, and its day's when it is a daily climb.
            std::string also;
            // Both arms give a temporary, a copy of the member or a null value, and the const
            // reference keeps it alive to the end of the block. A null fails is_object() below, so
            // a missing "daily" needs no case of its own.
            const nlohmann::json& daily = answer.contains("daily") ? answer["daily"] : nlohmann::json();
            if (daily.is_object() && daily.contains("date") && daily["date"].is_string() && daily.contains("rank") &&
                daily["rank"].is_number_integer())
                also = ", and place " + std::to_string(daily["rank"].get<int64_t>()) + " on the daily climb of " +
                       daily["date"].get<std::string>();
            else if (answer.contains("daily_refused") && answer["daily_refused"].is_string())
                also = "; not on a daily board: " + answer["daily_refused"].get<std::string>();
            printf("%s: %s, place %lld on %s %s (entry %lld)%s\n", file.c_str(), word,
                   (long long)answer["rank"].get<int64_t>(),
                   answer["variant"].get<std::string>().c_str(), answer["skill"].get<std::string>().c_str(),
                   (long long)answer["id"].get<int64_t>(), safe_text(also).c_str());
        } else {
            // The board's own words when it sent an error string, otherwise the bare status: a 502
            // with an HTML page as its body reads "HTTP status 502".
            const std::string why = !answer.is_discarded() && answer.contains("error") && answer["error"].is_string()
                                        ? answer["error"].get<std::string>()
                                        : "HTTP status " + std::to_string(res->status);
            printf("%s: refused: %s%s\n", file.c_str(), why.c_str(),
                   res->status == 503 ? " (the board is busy; try again later)" : "");
            // EXIT_BAD_INPUT outranks a refusal whichever comes first: an unreadable file followed
            // by a refused one leaves 2, and so does the reverse order.
            if (status == EXIT_OK) status = EXIT_FAILED_CHECK;
        }
        // Piped output is buffered in blocks; flushing after each answer lets a reader see it at
        // once and keeps it ahead of later messages on standard error.
        fflush(stdout);
    }
    return status;
}
