// Players by key: the signed upload's format against the standard's own
// numbers, the replay tool's key commands on real folders, and a real board
// (a SQLite file, or a PostgreSQL server the test starts) taking signed
// uploads from the real tool, refusing bad signatures, naming players by
// key, joining and renaming them, and showing their pages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "player_key.h"
#include "store.h"
#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests signed uploads at three levels: calls into player_key, the replay tool run as a child
// process, and a board process asked over HTTP. The board tests share a fixture that opens a
// database, starts a board on it and makes three seeds. Uploads are signed either in the test or
// by the tool, and results are read back as JSON, as HTML or from the store. Operator commands run
// as separate processes on the same database while the board serves. A signature covers the
// board's address with its port, so the board has to be up before anything can be signed for it.
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
// The tool path leads nowhere, and uploads are still accepted. A rate of 0 does not turn uploads
// away: one test posts twenty bad ones in a row and then expects a good one to be taken.
const std::vector<std::string> QUIET = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute", "0",
                                        "--uploads-per-day", "0", "--workers", "2"};

// Takes two digits at a time, so "d75a" becomes the bytes D7 and 5A. An odd last digit is dropped,
// and a pair that does not begin with a hex digit makes stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines and "" gives none. The tests
// count on this when they ask for exactly one line of error text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // With no newline left, end is npos and the length is far too large; substr cuts it to
        // what remains.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// RFC 8032, section 7.1, test 1: a key and its signature of the empty message.
const char* const RFC_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const RFC_PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* const RFC_SIGNATURE =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(PlayerKeyFormat, KeysLinesAndIdsAreTheStandardsAndOurs) {
    const std::string seed = unhex(RFC_SEED);
    EXPECT_EQ(player_key::public_key(seed), unhex(RFC_PUBLIC));
    // Ed25519 signatures are deterministic, so the result can be compared byte for byte with the
    // standard's.
    EXPECT_EQ(player_key::sign(seed, ""), unhex(RFC_SIGNATURE));
    EXPECT_TRUE(player_key::verify(unhex(RFC_PUBLIC), "", unhex(RFC_SIGNATURE)));
    // The first 8 bytes of SHA-256 of the raw public key, worked out apart.
    EXPECT_EQ(player_key::key_id(unhex(RFC_PUBLIC)), "21fe31dfa154a261");
    EXPECT_EQ(player_key::short_mark("21fe31dfa154a261"), "21fe");
    // The 32 bytes of a seed take 43 characters of base64url without padding. The line ends in a
    // newline, and parse_key_line takes it back in that form.
    EXPECT_EQ(player_key::key_line(seed), "skerrow-key-1 nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A\n");
    EXPECT_EQ(player_key::base64url(unhex(RFC_PUBLIC)), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
    std::string back, why;
    ASSERT_TRUE(player_key::parse_key_line(player_key::key_line(seed), back, why)) << why;
    EXPECT_EQ(back, seed);
    // Two keys made are two keys.
    std::string a, b;
    ASSERT_TRUE(player_key::make_seed(a));
    ASSERT_TRUE(player_key::make_seed(b));
    EXPECT_NE(player_key::key_id(player_key::public_key(a)), player_key::key_id(player_key::public_key(b)));

    struct Address {
        const char* given;
        const char* origin;
    };
    // The origin goes into the signed message, so spellings of one address have to come out as the
    // same bytes. Scheme and host become lower case, the port stays, and path, query and fragment
    // go. An empty result stands for an address that is refused: another scheme, no host, a user
    // name, or no scheme at all.
    const Address addresses[] = {
        {"https://scores.example.org", "https://scores.example.org"},
        {"HTTPS://Scores.Example.ORG/boards/", "https://scores.example.org"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:8080/x?y#z", "http://[::1]:8080"},
        {"ftp://scores.example.org", ""},
        {"http://", ""},
        {"http://user@evil.example", ""},
        {"scores.example.org", ""},
    };
    for (const Address& a : addresses) EXPECT_EQ(player_key::origin(a.given), a.origin) << a.given;
}

// Each part of the signed message counts: a signature for one thing is
// never valid for another.
TEST(PlayerKeyFormat, ASignatureHoldsOnlyForItsNamespaceAddressTimeAndBytes) {
    std::string seed, other;
    ASSERT_TRUE(player_key::make_seed(seed));
    ASSERT_TRUE(player_key::make_seed(other));
    const std::string key = player_key::public_key(seed);
    const std::string replay = genuine_replay(0);
    const std::string message = player_key::upload_message("https://scores.example.org", 1700000000, replay);
    // The length is given because the string would otherwise end at the zero byte. The name has 26
    // characters and the zero byte after it makes 27, which marks where the name stops and the
    // address begins.
    ASSERT_EQ(message.substr(0, 27), std::string("skerrow-upload-signature-1\0", 27));
    const std::string signature = player_key::sign(seed, message);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(player_key::verify(key, message, signature));

    std::string flipped = replay;
    // Changes a single bit and keeps the length, so only the content can give it away.
    flipped[flipped.size() / 2] ^= 1;
    std::string wrong_namespace = message;
    // Index 25 is the last character of the name, its version digit.
    wrong_namespace[25] = '2';
    std::string broken_signature = signature;
    broken_signature[10] ^= 0x40;
    struct Case {
        const char* what;
        std::string key, message, signature;
    };
    // Each row departs in one respect from the message, key and signature that were just verified,
    // so a failure can be put down to that one change. The two truncated rows check that wrong
    // lengths are refused as well.
    const Case cases[] = {
        {"another namespace", key, wrong_namespace, signature},
        {"another board", key, player_key::upload_message("https://other.example.org", 1700000000, replay), signature},
        {"the board over plain http", key, player_key::upload_message("http://scores.example.org", 1700000000, replay),
         signature},
        {"another time", key, player_key::upload_message("https://scores.example.org", 1700000001, replay), signature},
        {"one bit of the replay", key, player_key::upload_message("https://scores.example.org", 1700000000, flipped),
         signature},
        {"the replay cut short", key,
         player_key::upload_message("https://scores.example.org", 1700000000, replay.substr(0, replay.size() - 1)),
         signature},
        {"another key", player_key::public_key(other), message, signature},
        {"a changed signature", key, message, broken_signature},
        {"a truncated signature", key, message, signature.substr(0, 63)},
        {"a truncated key", key.substr(0, 31), message, signature},
    };
    for (const Case& c : cases) EXPECT_FALSE(player_key::verify(c.key, c.message, c.signature)) << c.what;
}

TEST(PlayerKeyFormat, OnlyTheExactFormsAreTaken) {
    // The good text is decoded first, so the refusals below come from the change made in each row.
    const std::string good = player_key::base64url(unhex(RFC_SEED));
    std::string out;
    ASSERT_TRUE(player_key::from_base64url(good, 32, out));
    struct Case {
        const char* what;
        std::string text;
    };
    std::string spare_bits = good;
    // 43 characters hold 258 bits, two more than the 32 bytes need. "A" leaves those two at zero
    // and "B" sets the last one. If that were accepted, two different texts would stand for the
    // same key.
    spare_bits.back() = 'B';  // "A" with a bit set past the 32 bytes
    const Case texts[] = {
        {"padded", good + "="},
        {"a character short", good.substr(1)},
        {"a character long", good + "A"},
        {"standard base64's alphabet", "+" + good.substr(1)},
        {"a space inside", good.substr(0, 20) + " " + good.substr(21)},
        {"spare bits set", spare_bits},
        {"empty", ""},
    };
    for (const Case& c : texts) EXPECT_FALSE(player_key::from_base64url(c.text, 32, out)) << c.what;

    // One newline at the end or none is fine, as key_line writes one and the import test leaves it
    // out. A carriage return or a second line is not.
    const Case lines[] = {
        {"another version", "skerrow-key-2 " + good},
        {"no prefix", good},
        {"a carriage return", "skerrow-key-1 " + good + "\r\n"},
        {"two spaces", "skerrow-key-1  " + good},
        {"two lines", "skerrow-key-1 " + good + "\nskerrow-key-1 " + good + "\n"},
        {"a public key's length", "skerrow-key-1 " + good + "AA"},
    };
    for (const Case& c : lines) {
        std::string seed, why;
        EXPECT_FALSE(player_key::parse_key_line(c.text, seed, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        // The reason is kept to one line because the tool's own errors are expected to be one line
        // long.
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.what;
    }
    EXPECT_TRUE(player_key::is_key_id("21fe31dfa154a261"));
    // An id is exactly 16 lower-case hex digits. The rows try upper case, 15 digits, 17 digits, a
    // letter past f and nothing.
    for (const char* id : {"21FE31DFA154A261", "21fe31dfa154a26", "21fe31dfa154a2611", "21fe31dfa154a26g", ""})
        EXPECT_FALSE(player_key::is_key_id(id)) << id;
}

// The tool ---------------------------------------------------------------

ProgramResult tool(const std::vector<std::string>& args, const std::string& input = "") {
    // Without input the tool is run directly. With input the text goes into a temporary file and a
    // shell redirects it to the tool. Because "" means no redirection, a test that wants blank
    // input has to pass a newline.
    std::vector<std::string> argv = {TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    if (input.empty()) return run_and_wait(argv);
    // Standard input from a file, as a shell's pipe would give it.
    char made[] = "/tmp/skerrow-key-input-XXXXXX";
    // mkstemp writes the name it chose over the X's, which is why the template is a writable array
    // and why made is used as the path afterwards.
    const int fd = mkstemp(made);
    if (fd >= 0) {
        if (write(fd, input.data(), input.size()) != (ssize_t)input.size()) ADD_FAILURE() << "no input file";
        close(fd);
    }
    std::string command = "exec";
    // Single quotes keep spaces and other shell characters as they are. An argument holding a
    // single quote would end the quoting early, so callers must not pass one.
    for (const std::string& a : argv) command += " '" + a + "'";
    const ProgramResult r = run_and_wait({"/bin/sh", "-c", command + " < '" + made + "'"});
    // The tool has finished by now, so nothing still needs the file.
    unlink(made);
    return r;
}

std::string file_text(const std::string& path) {
    // A file that cannot be opened reads as "", so a comparison with the expected text fails
    // instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t mode_of(const std::string& path) {
    // The mask drops the file type and keeps the permission bits. A missing file gives 0, which
    // does not equal the 0600 the tests ask for.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string seed_of_folder(const std::string& folder) {
    std::string seed, why;
    EXPECT_TRUE(player_key::parse_key_line(file_text(folder + "/Skerrow.key"), seed, why)) << why;
    return seed;
}

TEST(ReplayToolKey, MadeOnFirstUseForItsOwnerAndMovedAsOneLine) {
    TempFolder folder;
    // None of these folders exists yet, and the first is two levels deep, so the tool has to make
    // the path as well as the key.
    const std::string a = folder.path() + "/a/skerrow", b = folder.path() + "/b", c = folder.path() + "/c";
    const ProgramResult shown = tool({"key", "show", "--game-folder", a});
    ASSERT_EQ(shown.code, 0) << shown.err;
    // Takes off the newline. Should the output be empty, size() - 1 wraps round to the largest
    // value, substr gives "", and the id check below stops the test.
    const std::string id = shown.out.substr(0, shown.out.size() - 1);
    ASSERT_TRUE(player_key::is_key_id(id)) << shown.out;
    EXPECT_EQ(shown.out, id + "\n");
    EXPECT_EQ(mode_of(a + "/Skerrow.key"), 0600u);
    const std::string line = file_text(a + "/Skerrow.key");
    // "skerrow-key-1 " is 14 characters, the seed is 43, and the newline is one more.
    EXPECT_EQ(line.size(), 14u + 43u + 1u);
    EXPECT_EQ(player_key::key_id(player_key::public_key(seed_of_folder(a))), id);
    // Nothing beside it: written under a name of its own and renamed over.
    EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);
    // The same id a second time shows that the key was read back and not made anew.
    EXPECT_EQ(tool({"key", "show", "--game-folder", a}).out, id + "\n");

    const ProgramResult exported = tool({"key", "export", "--game-folder", a});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, line);

    // On another machine: from standard input, then the same player.
    const ProgramResult imported = tool({"key", "import", "--game-folder", b}, exported.out);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, id + "\n");
    EXPECT_EQ(mode_of(b + "/Skerrow.key"), 0600u);
    EXPECT_EQ(tool({"key", "show", "--game-folder", b}).out, id + "\n");
    // The key is given as an argument here, without its newline. Importing the key a folder
    // already holds replaces nothing, so it succeeds without --force.
    EXPECT_EQ(tool({"key", "import", "--game-folder", b, line.substr(0, line.size() - 1)}).code, 0) << "the same key again";

    // A folder with a key of its own keeps it unless told.
    const std::string own = tool({"key", "show", "--game-folder", c}).out;
    // The folder must really hold a different key, or the refusal below would not be put to the
    // test.
    ASSERT_NE(own, id + "\n");
    const std::string before = file_text(c + "/Skerrow.key");
    const ProgramResult refused = tool({"key", "import", "--game-folder", c, line.substr(0, line.size() - 1)});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(lines_of(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(file_text(c + "/Skerrow.key"), before);
    const ProgramResult forced = tool({"key", "import", "--force", "--game-folder", c, line.substr(0, line.size() - 1)});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(tool({"key", "show", "--game-folder", c}).out, id + "\n");
    // Replacing an existing key has to leave the file as private as making a new one.
    EXPECT_EQ(mode_of(c + "/Skerrow.key"), 0600u);
}

TEST(ReplayToolKey, BadLinesAndFoldersGetOneLineAndChangeNothing) {
    TempFolder folder;
    const std::string good = player_key::base64url(unhex(RFC_SEED));
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"no prefix", good},
        {"truncated", "skerrow-key-1 " + good.substr(0, 40)},
        {"padded", "skerrow-key-1 " + good + "="},
        {"another version", "skerrow-key-9 " + good},
        {"a public key in place of the seed with junk", "skerrow-key-1 " + good + "xyz"},
    };
    const std::string empty = folder.path() + "/empty";
    for (const Case& c : cases) {
        // Every bad line is tried on the same folder. The check that no key file appears after
        // each row also keeps the next row starting from an empty folder.
        const ProgramResult r = tool({"key", "import", "--game-folder", empty, c.line});
        EXPECT_EQ(r.code, 2) << c.what;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_FALSE(fs::exists(empty + "/Skerrow.key")) << c.what;
    }
    // A blank line on standard input, which counts as a bad key and not as a request for a new
    // one.
    const ProgramResult none = tool({"key", "import", "--game-folder", empty}, "\n");
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(lines_of(none.err).size(), 1u) << none.err;

    // A damaged key file is said so and kept: it may be the player's only copy.
    folder.write_file("damaged/Skerrow.key", "skerrow-key-1 short\n");
    const ProgramResult damaged = tool({"key", "show", "--game-folder", folder.path() + "/damaged"});
    EXPECT_EQ(damaged.code, 2);
    EXPECT_EQ(lines_of(damaged.err).size(), 1u) << damaged.err;
    // Show makes a key where there is none, so this checks that it does not take a damaged file
    // for a missing one and write over it.
    EXPECT_EQ(file_text(folder.path() + "/damaged/Skerrow.key"), "skerrow-key-1 short\n");

    // A game folder that cannot be: under a file.
    folder.write_file("plain", "a file");
    // A folder cannot be made below a plain file whatever rights the user has, so this fails for
    // root as well, which a permission bit would not do.
    for (const char* action : {"show", "export"}) {
        const ProgramResult r = tool({"key", action, "--game-folder", folder.path() + "/plain/skerrow"});
        EXPECT_EQ(r.code, 2) << action;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("cannot hold the player's key"), std::string::npos) << r.err;
    }
    // Nor can a signed upload be made there; an unsigned one still can be tried.
    const ProgramResult upload = tool({"upload", "--server", "http://127.0.0.1:1", "--game-folder",
                                       folder.path() + "/plain/skerrow", std::string(SKERROW_SOURCE_DIR) +
                                       "/tests/fixtures/replays/classic-easy.replay"});
    // Exit code 2 means that the upload stopped on this machine for want of a key. An upload
    // refused by a board gives 1, as the proxy test expects.
    EXPECT_EQ(upload.code, 2);
    EXPECT_NE(upload.err.find("--unsigned"), std::string::npos) << upload.err;
}

// The board ----------------------------------------------------------------

struct Answer {
    // Stays 0 when no answer came at all, for instance when the connection failed, so it cannot be
    // taken for a status sent by the board.
    int status = 0;
    std::string body, content_type;
    // Exceptions are off: text that is not JSON gives a discarded value, for which is_object() is
    // false, so a test can report the body instead of ending in a throw.
    json parsed() const { return json::parse(body, nullptr, false); }
};

Answer answer_of(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.content_type = r->get_header_value("Content-Type");
    return a;
}

Answer get(int port, const std::string& path) {
    // A new client for each request, so no test depends on a connection left open by an earlier
    // one.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    return answer_of(c.Get(path.c_str()));
}

Answer post(int port, const std::string& body, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", port);
    // A minute is allowed for the answer; if that runs out the result is empty and the status
    // reads as 0.
    c.set_read_timeout(60, 0);
    return answer_of(c.Post("/api/replays", headers, body, "application/octet-stream"));
}

int64_t now_seconds() { return (int64_t)time(nullptr); }

// The three headers of an upload signed as the tool signs it.
httplib::Headers signed_for(const std::string& seed, const std::string& origin, int64_t time, const std::string& body) {
    // The key goes out as base64url of its raw 32 bytes. The time is sent here and is also part of
    // the signed message, so changing either one alone breaks the signature. The origin must be
    // the address the board takes for its own, and the body exactly the bytes that are posted.
    return {{"Skerrow-Key", player_key::base64url(player_key::public_key(seed))},
            {"Skerrow-Time", std::to_string(time)},
            {"Skerrow-Signature", player_key::base64url(player_key::sign(seed, player_key::upload_message(origin, time, body)))}};
}

std::string id_of(const std::string& seed) { return player_key::key_id(player_key::public_key(seed)); }

std::string me() {
    // Looks the user up by id and not through an environment variable; the audit is expected to
    // name the same user. A user without an entry gives "".
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Runs each test once for every kind of database named at the end. SetUp opens the database,
// starts a board on it and makes three seeds, so each test begins with an empty board and keys it
// has not seen. The helpers build on one another: origin() needs the board's port, upload_as()
// signs for that origin, and board_command() reaches the same database from another process.
class PlayersOnABoard : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        bool skip = false;
        // Two results come back: skip is set when this kind cannot be tested here, and otherwise
        // any text in why is a failure.
        const std::string why = database_.open(GetParam(), folder_.path(), skip);
        if (skip) GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
        db_ = database_.where;
        board_ = std::make_unique<BoardProcess>(db_, QUIET);
        // Nothing can be posted or signed until the board is up, because the address uses its
        // port.
        ASSERT_TRUE(board_->ready()) << board_->log();
        for (std::string* seed : {&alice_, &bob_, &carol_}) ASSERT_TRUE(player_key::make_seed(*seed));
    }

    int port() const { return board_->port(); }
    // Has to match the address that get and post connect to, port included, since that is what the
    // signatures are made for.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    const std::string& db() const { return db_; }
    const std::string& folder() const { return folder_.path(); }

    // An upload signed with the key; the entry's JSON.
    json upload_as(const std::string& seed, const std::string& replay) {
        // Signed with the current time, because the board refuses a signature that is too old or
        // too far ahead.
        const Answer a = post(port(), replay, signed_for(seed, origin(), now_seconds(), replay));
        EXPECT_EQ(a.status, 201) << a.body;
        return a.parsed();
    }

    ProgramResult board_command(std::vector<std::string> args) {
        args.insert(args.begin(), BOARD);
        // Appended last, so a test writes just the command and its arguments. The board started in
        // SetUp goes on serving meanwhile, so the tests also see whether it picks up the change.
        args.insert(args.end(), {"--db", db_});
        return run_and_wait(args);
    }

    std::string alice_, bob_, carol_;

private:
    // The order matters: members are destroyed from the last to the first, so the board goes
    // before the database it uses and the folder goes after both.
    TempFolder folder_;
    TestDatabase database_;
    std::string db_;
    std::unique_ptr<BoardProcess> board_;
};

TEST_P(PlayersOnABoard, TheToolsSignedUploadIsKeptWithItsKeyAndAnUnsignedOneIsUnclaimed) {
    const std::string game = folder() + "/game";
    const std::string replays = std::string(SKERROW_SOURCE_DIR) + "/tests/fixtures/replays/";
    // The game folder does not exist yet, so the upload itself makes the key that the next lines
    // read back.
    const ProgramResult sent = tool({"upload", "--server", origin(), "--game-folder", game, replays + "classic-easy.replay"});
    ASSERT_EQ(sent.code, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find(": new, place 1 on Classic Easy"), std::string::npos) << sent.out;
    const std::string id = lines_of(tool({"key", "show", "--game-folder", game}).out).at(0);
    const std::string key = player_key::base64url(player_key::public_key(seed_of_folder(game)));

    // Sent from the same folder, which now holds a key, so it is --unsigned and not a missing key
    // that leaves this game without a player. It goes to another board, so each game is the first
    // entry of its own.
    const ProgramResult plain =
        tool({"upload", "--unsigned", "--server", origin(), "--game-folder", game, replays + "arcade-hard.replay"});
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;

    const json classic = get(port(), "/api/boards/classic/easy").parsed()["entries"].at(0);
    EXPECT_EQ(classic["player"], id);
    EXPECT_TRUE(classic["name"].is_string());
    const json arcade = get(port(), "/api/boards/arcade/hard").parsed()["entries"].at(0);
    EXPECT_FALSE(arcade.contains("player")) << arcade;

    // What the board keeps, read from its database.
    std::unique_ptr<Store> store = open_store(db());
    // Opened by the test itself while the board is running. The full public key is checked here,
    // while the JSON answer is checked for the player's id.
    const Entry kept = *store->find(classic["id"].get<int64_t>());
    EXPECT_EQ(kept.public_key, key);
    EXPECT_EQ(kept.key_id, id);
    // No keys have been joined, so the player's id is simply the id of its one key.
    EXPECT_EQ(kept.player, id);
    const Entry unclaimed = *store->find(arcade["id"].get<int64_t>());
    EXPECT_EQ(unclaimed.public_key, "");
    EXPECT_EQ(unclaimed.key_id, "");

    // The front page leads from the claimed name to the player, and from the
    // unclaimed one to its game, as before.
    const std::string front = get(port(), "/").body;
    EXPECT_NE(front.find("<a href=\"/player/" + id + "\""), std::string::npos);
    // The closing quote after the number matters: without it, game 1 would also match a link to
    // game 12.
    EXPECT_NE(front.find("<a class=\"unclaimed\" href=\"/watch/" + std::to_string(unclaimed.id) + "\""), std::string::npos);
    const std::string watch = get(port(), "/watch/" + std::to_string(kept.id)).body;
    EXPECT_NE(watch.find("<h1><a href=\"/player/" + id + "\""), std::string::npos);
}

TEST_P(PlayersOnABoard, BadSignaturesAreRefusedWithOneLineAndNothingIsKept) {
    const std::string replay = genuine_replay(0), other = genuine_replay(1);
    const int64_t now = now_seconds();
    // Takes the headers by value, so every row starts again from the good set. An empty value
    // means that the header is left out, not sent empty.
    auto with = [&](httplib::Headers h, const std::string& name, const std::string& value) {
        h.erase(name);
        if (!value.empty()) h.emplace(name, value);
        return h;
    };
    const httplib::Headers good = signed_for(alice_, origin(), now, replay);
    const std::string key = good.find("Skerrow-Key")->second, sig = good.find("Skerrow-Signature")->second;
    httplib::Headers twice = good;
    // Headers is a multimap, so this adds a second line instead of replacing the first. Both carry
    // the same correct time, and the upload must still be refused.
    twice.emplace("Skerrow-Time", std::to_string(now));
    // Put together by hand because upload_message writes the right name itself. It shows the
    // layout: name, address and time as decimal text, each followed by a zero byte, then the
    // replay as it is.
    const std::string wrong_namespace =
        std::string("skerrow-upload-signature-2\0", 27) + origin() + '\0' + std::to_string(now) + '\0' + replay;
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    // A key is 43 characters and a signature 86, so the rows cut to 42 and 85 are each one short.
    // The time has to be plain decimal digits in one spelling, with no sign, leading zero or
    // fraction. The rows signed 16 minutes off carry a signature that fits their own time, so they
    // fail on the window alone.
    const Case cases[] = {
        {"no signature", with(good, "Skerrow-Signature", "")},
        {"no key", with(good, "Skerrow-Key", "")},
        {"no time", with(good, "Skerrow-Time", "")},
        {"a header twice", twice},
        {"a padded key", with(good, "Skerrow-Key", key + "=")},
        {"a truncated key", with(good, "Skerrow-Key", key.substr(0, 42))},
        {"a key in standard base64", with(good, "Skerrow-Key", "+" + key.substr(1))},
        {"a truncated signature", with(good, "Skerrow-Signature", sig.substr(0, 85))},
        {"a signature too long", with(good, "Skerrow-Signature", sig + "AA")},
        {"a time with a sign", with(good, "Skerrow-Time", "+" + std::to_string(now))},
        {"a time in hex", with(good, "Skerrow-Time", "0x10")},
        {"a time with a leading zero", with(good, "Skerrow-Time", "0" + std::to_string(now))},
        {"a time with milliseconds", with(good, "Skerrow-Time", std::to_string(now) + ".5")},
        {"signed 16 minutes ago", signed_for(alice_, origin(), now - 16 * 60, replay)},
        {"signed 16 minutes ahead", signed_for(alice_, origin(), now + 16 * 60, replay)},
        {"signed for another board", signed_for(alice_, "https://scores.example.org", now, replay)},
        {"signed over other bytes", signed_for(alice_, origin(), now, other)},
        {"signed at another time", with(good, "Skerrow-Time", std::to_string(now - 1))},
        {"signed by another key", with(good, "Skerrow-Key", player_key::base64url(player_key::public_key(bob_)))},
        {"under another namespace",
         with(good, "Skerrow-Signature", player_key::base64url(player_key::sign(alice_, wrong_namespace)))},
    };
    for (const Case& c : cases) {
        const Answer a = post(port(), replay, c.headers);
        EXPECT_EQ(a.status, 400) << c.what << ": " << a.body;
        EXPECT_EQ(lines_of(a.body).size(), 1u) << c.what;
        const json j = a.parsed();
        // The body is an object with the error and nothing else, so no part of an entry comes back
        // with a refusal.
        EXPECT_TRUE(j.is_object() && j.size() == 1 && j["error"].is_string()) << c.what << ": " << a.body;
    }
    // Asked after the whole table, so one wrongly kept upload in any row would show here.
    EXPECT_EQ(get(port(), "/api/boards/classic/easy").parsed()["total"], 0);

    // The fixture signs as the board checks: the good one is taken, within the window.
    EXPECT_EQ(post(port(), replay, signed_for(alice_, origin(), now - 14 * 60, replay)).status, 201);
}

// Behind a proxy the board's address is its --public-url, whatever Host the
// proxy sends; uploads are signed for that.
TEST(PlayersBehindAProxy, UploadsAreSignedForThePublicAddress) {
    TempFolder folder;
    std::vector<std::string> options = QUIET;
    // Given with capitals and a slash at the end, while the signatures use the plain lower-case
    // form, so the board has to reduce its own address in the same way.
    options.insert(options.end(), {"--public-url", "https://Scores.Example.org/"});
    BoardProcess board(folder.path() + "/board.sqlite", options);
    ASSERT_TRUE(board.ready()) << board.log();
    std::string seed;
    ASSERT_TRUE(player_key::make_seed(seed));
    const std::string local = "http://127.0.0.1:" + std::to_string(board.port());
    const std::string replay = genuine_replay(0), other = genuine_replay(1);
    // Signed for the address the request is really sent to. It is refused all the same, and the
    // answer names the address that the signature should have been made for.
    const Answer refused = post(board.port(), replay, signed_for(seed, local, now_seconds(), replay));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("https://scores.example.org"), std::string::npos) << refused.body;
    EXPECT_EQ(post(board.port(), replay, signed_for(seed, "https://scores.example.org", now_seconds(), replay)).status,
              201);
    // The tool names the board by the address it is given, as a player would.
    const ProgramResult tool_sent = tool({"upload", "--server", local, "--game-folder", folder.path() + "/game",
                                          std::string(SKERROW_SOURCE_DIR) + "/tests/fixtures/replays/arcade-hard.replay"});
    // The tool signs for the address after --server, here the local one, so the board refuses it.
    // Code 1 tells this apart from the 2 of a failure on the player's side.
    EXPECT_EQ(tool_sent.code, 1) << tool_sent.out << tool_sent.err;
    EXPECT_NE(tool_sent.out.find("refused: the signature"), std::string::npos) << tool_sent.out;
    EXPECT_EQ(board.stop(SIGTERM), 0);
}

TEST_P(PlayersOnABoard, ANameIsHeldByItsFirstKeyAndAnotherKeyShowsItsMark) {
    // The order of these uploads decides the result. Alice's key comes first and holds the name,
    // so Bob's later game with the same name gets a mark. The unsigned game claims nothing, and
    // Alice's second game shows that she still holds the name.
    const json first = upload_as(alice_, renamed(distinct_game(0), "ALICE"));
    const json second = upload_as(bob_, renamed(distinct_game(3), "ALICE"));
    const Answer plain = post(port(), renamed(distinct_game(6), "ALICE"));
    ASSERT_EQ(plain.status, 201) << plain.body;
    const json again = upload_as(alice_, renamed(distinct_game(9), "ALICE"));

    const std::string mark = player_key::short_mark(id_of(bob_));
    EXPECT_EQ(first["name"], "ALICE");
    EXPECT_EQ(first["player"], id_of(alice_));
    // The mark is the first four digits of the key's id after a middle dot, so an id starting 21fe
    // would give ALICE, the dot and 21fe.
    EXPECT_EQ(second["name"], "ALICE\u00b7" + mark);
    EXPECT_EQ(second["player"], id_of(bob_));
    // An unsigned game keeps the name as written, with no mark and no player; the missing player
    // field is what tells it from Alice's.
    EXPECT_EQ(plain.parsed()["name"], "ALICE");
    EXPECT_FALSE(plain.parsed().contains("player"));
    EXPECT_EQ(again["name"], "ALICE");

    const json board = get(port(), "/api/boards/classic/easy").parsed();
    for (const json& e : board["entries"]) {
        const std::string player = e.contains("player") ? e["player"].get<std::string>() : "";
        // The unsigned entry has no player and so falls on the plain side together with Alice's
        // two.
        EXPECT_EQ(e["name"], player == id_of(bob_) ? "ALICE\u00b7" + mark : "ALICE") << e;
    }
    const std::string front = get(port(), "/").body;
    EXPECT_NE(front.find("<a href=\"/player/" + id_of(bob_) + "\" title=\"The player&#39;s page\">ALICE&middot;" + mark +
                         "</a>"),
              std::string::npos);
    EXPECT_NE(front.find("<a href=\"/player/" + id_of(alice_) + "\" title=\"The player&#39;s page\">ALICE</a>"),
              std::string::npos);
    // The page is to be pure ASCII, which is why the dot appears as an entity. The loop variable
    // is unsigned because a plain char may be negative above 0x7F, and the message would then
    // print the wrong number.
    for (unsigned char c : front) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << (int)c;
}

TEST_P(PlayersOnABoard, OperatorsJoinAndRenamePlayersEachALineOfTheAudit) {
    const int64_t a = upload_as(alice_, renamed(distinct_game(0), "ALICE"))["id"];
    const int64_t b = upload_as(bob_, renamed(distinct_game(3), "ALICE"))["id"];
    upload_as(carol_, renamed(distinct_game(6), "CAROL"));
    const std::string A = id_of(alice_), B = id_of(bob_), C = id_of(carol_);
    // Fetched before any change, so the later check shows that the new name was not there already
    // and that the page had to be renewed.
    const std::string front_before = get(port(), "/").body;

    // The first id is the player that stays and the second is the key that moves to it.
    const ProgramResult joined = board_command({"players", "join", A, B, "--reason", "the same player's browser"});
    ASSERT_EQ(joined.code, 0) << joined.err;
    EXPECT_EQ(joined.out, "key " + B + " joined to player " + A + "\n");
    // Asked for by the joined key, the board answers with the player it now belongs to, listing
    // both keys and the games of both.
    const json bob = get(port(), "/api/player/" + B).parsed();
    EXPECT_EQ(bob["id"], A);
    EXPECT_EQ(bob["keys"], json::array({A, B}));
    EXPECT_EQ(bob["total"], 2);
    // Kept in a variable of its own: looping straight over a part of a temporary value would leave
    // the loop reading it after it had been destroyed.
    const json joined_board = get(port(), "/api/boards/classic/easy").parsed();
    for (const json& e : joined_board["entries"]) {
        // Bob's game carried a mark until now; as part of the player that holds the name it shows
        // the plain one.
        if (e["id"] == b) { EXPECT_EQ(e["name"], "ALICE") << e; }
    }

    // Named by the joined key on purpose of the check below: the rename reaches the whole player,
    // so the games of both keys change.
    const ProgramResult renamed_player = board_command({"players", "rename", B, "ACE"});
    ASSERT_EQ(renamed_player.code, 0) << renamed_player.err;
    const json renamed_board = get(port(), "/api/boards/classic/easy").parsed();
    for (const json& e : renamed_board["entries"]) {
        if (e["id"] == a || e["id"] == b) { EXPECT_EQ(e["name"], "ACE") << e; }
    }
    // A running board's cached front page follows within a second or so.
    bool followed = false;
    // Asks up to 50 times with a tenth of a second between, so about five seconds at most, and
    // stops as soon as the new name shows.
    for (int tries = 0; tries < 50 && !followed; tries++) {
        followed = get(port(), "/").body.find(">ACE</a>") != std::string::npos;
        if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(followed);
    EXPECT_EQ(front_before.find(">ACE</a>"), std::string::npos);

    // Refused, each with one line, writing nothing.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
    };
    // Code 1 is for a command that was understood but cannot be carried out, and 2 is for a
    // command written wrongly. By now A holds ACE and B is already joined to it, so several rows
    // depend on the steps above.
    const Case refusals[] = {
        {"a key the board has not seen", {"players", "join", A, "0123456789abcdef"}, 1},
        {"not a key id", {"players", "join", A, "XYZ"}, 1},
        {"a key joined already", {"players", "join", A, B}, 1},
        {"a key with itself", {"players", "join", C, C}, 1},
        {"a name another player holds", {"players", "rename", A, "CAROL"}, 1},
        {"the name it has", {"players", "rename", A, "ACE"}, 1},
        {"a name with a control byte", {"players", "rename", A, "A\tB"}, 1},
        {"a name too long", {"players", "rename", A, std::string(33, 'N')}, 1},
        {"no name", {"players", "rename", A}, 2},
        {"no such command", {"players", "merge", A, B}, 2},
    };
    for (const Case& c : refusals) {
        const ProgramResult r = board_command(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.what;
        // The one-line rule is checked for code 1 only; a wrongly written command may print more.
        if (c.code == 1) { EXPECT_EQ(lines_of(r.err).size(), 1u) << c.what << ": " << r.err; }
    }
    EXPECT_EQ(get(port(), "/api/player/" + C).parsed()["name"], "CAROL");

    const ProgramResult audit = board_command({"audit"});
    ASSERT_EQ(audit.code, 0) << audit.err;
    const std::vector<std::string> lines = lines_of(audit.out);
    // Two changes and ten refusals have gone before, so exactly two lines show that a refusal
    // leaves no trace here.
    ASSERT_EQ(lines.size(), 2u) << audit.out;
    EXPECT_NE(lines[0].find(" join " + A + " " + B + " by " + me() + ": the same player's browser"), std::string::npos)
        << lines[0];
    // The rename was given B, and the audit names A, the player it was carried out on.
    EXPECT_NE(lines[1].find(" rename " + A + " \"ACE\" by " + me()), std::string::npos) << lines[1];
    const ProgramResult help = run_and_wait({BOARD, "players", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("join"), std::string::npos);
    EXPECT_NE(help.out.find("rename"), std::string::npos);
}

TEST_P(PlayersOnABoard, APlayersPageShowsBestsAndEveryGameAndLosesHiddenOnes) {
    // A game on another board first, then three on Classic Easy.
    std::vector<json> made = {upload_as(alice_, renamed(genuine_replay(1), "ALICE"))};
    // These follow the first game, so made[0] is on the other board and made[1] to made[3] are on
    // Classic Easy, in the order they were sent. Later checks rely on those positions.
    for (int n : {0, 3, 6}) made.push_back(upload_as(alice_, renamed(distinct_game(n), "ALICE")));
    // Another player's game on the same board, which must not be counted on Alice's page.
    upload_as(bob_, renamed(distinct_game(9), "BOB"));
    const std::string A = id_of(alice_);

    const json page = get(port(), "/api/player/" + A).parsed();
    EXPECT_EQ(page["id"], A);
    EXPECT_EQ(page["name"], "ALICE");
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["pages"], 1);
    // Newest first.
    std::vector<int64_t> listed;
    for (const json& e : page["entries"]) listed.push_back(e["id"]);
    // The order sent was 0, 1, 2, 3, so the list has to run 3, 2, 1, 0.
    EXPECT_EQ(listed, (std::vector<int64_t>{made[3]["id"], made[2]["id"], made[1]["id"], made[0]["id"]}));
    // The best of each board: the highest of the three on Classic Easy, the one game on the other.
    json best_classic;
    // Works out the expected best from the scores the uploads returned. The comparison is strict,
    // so of two equal scores the earlier game would stand.
    for (int i = 1; i < 4; i++)
        if (best_classic.is_null() || made[i]["score"] > best_classic["score"]) best_classic = made[i];
    int boards_with_a_best = 0;
    for (const json& b : page["bests"]) {
        // A board the player has no game on may still be listed, with a null entry, so just the
        // filled ones are counted.
        if (b["entry"].is_null()) continue;
        boards_with_a_best++;
        if (b["variant"] == "Classic" && b["skill"] == "Easy") EXPECT_EQ(b["entry"]["id"], best_classic["id"]);
        else EXPECT_EQ(b["entry"]["id"], made[0]["id"]) << b;
    }
    EXPECT_EQ(boards_with_a_best, 2);
    EXPECT_EQ(page["daily_bests"].size(), 2u);

    const Answer html = get(port(), "/player/" + A);
    ASSERT_EQ(html.status, 200);
    EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
    EXPECT_NE(html.body.find("<h1>ALICE</h1>"), std::string::npos);
    for (const json& e : made)
        EXPECT_NE(html.body.find("href=\"/watch/" + std::to_string(e["id"].get<int64_t>()) + "\""), std::string::npos);
    // The page has to work without scripts, the part with the scores over time included.
    EXPECT_EQ(html.body.find("<script"), std::string::npos);
    EXPECT_NE(html.body.find("Scores over time"), std::string::npos);

    // Hidden, it leaves the page as it leaves the boards.
    const std::string hidden = std::to_string(best_classic["id"].get<int64_t>());
    // The best Classic Easy game is the one hidden, so the list, the total and the best of that
    // board all have to change.
    const ProgramResult hide = board_command({"hide", hidden, "--reason", "a test"});
    ASSERT_EQ(hide.code, 0) << hide.err;
    const json after = get(port(), "/api/player/" + A).parsed();
    EXPECT_EQ(after["total"], 3);
    for (const json& e : after["entries"]) EXPECT_NE(e["id"], best_classic["id"]);
    // A board's best may now be another game or null; what matters is that the hidden one is gone.
    for (const json& b : after["bests"])
        if (!b["entry"].is_null()) { EXPECT_NE(b["entry"]["id"], best_classic["id"]); }
    // Looks for the link with its closing quote, so a longer number that begins with the same
    // digits does not count.
    EXPECT_EQ(get(port(), "/player/" + A).body.find("href=\"/watch/" + hidden + "\""), std::string::npos);

    // What is no player, or no page of one.
    const std::vector<std::string> nowhere = {"/player/0123456789abcdef", "/player/XYZ",
                                              "/player/" + A + "?page=2", "/player/" + A + "?page=0",
                                              "/player/" + A + "?page=x", "/player/" + A.substr(0, 15),
                                              "/player/" + A + "0"};
    // Alice's games fit on one page, so page 2 is as missing as page 0 or a page that is not a
    // number. Ids of 15 and 17 digits must not be matched to hers. Each path is tried as a page
    // and again under /api, where the 404 carries its reason as JSON.
    for (const std::string& path : nowhere) {
        EXPECT_EQ(get(port(), path).status, 404) << path;
        const Answer api = get(port(), "/api" + path);
        EXPECT_EQ(api.status, 404) << path;
        EXPECT_TRUE(api.parsed()["error"].is_string()) << path;
    }
}

// The parameter itself becomes the last part of the test's name, so a failure tells which database
// it was. gtest takes just letters, digits and underscores there, which a new kind has to respect.
INSTANTIATE_TEST_SUITE_P(Kinds, PlayersOnABoard, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
