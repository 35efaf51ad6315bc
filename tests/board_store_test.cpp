// The board's storage, the same cases over both kinds: a SQLite file in a
// temporary folder and a real PostgreSQL server this test starts itself.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/verify.h"
#include "board.h"
#include "play/play.h"
#include "random/daily.h"
#include "replay/replay.h"
#include "player_key.h"
#include "store.h"
#include "support/board_support.h"
#include "support/distinct_games.h"
#include "verifier.h"
#include "support/game_fixture.h"

namespace {

// Runs one set of storage cases twice, once on SQLite and once on PostgreSQL, so both kinds have
// to answer alike. The fixture opens a database and keeps its address, which lets a case add
// connections to it, or close the store, rebuild the tables with plain SQL and open it again. Many
// cases call the store directly, with short texts standing for replays, since the store does not
// ask whether the bytes are a game. The others put a board over the store, with verifier workers
// started from the board program, and upload playable replays. Races are made by threads that each
// hold a store of their own on the shared database.
const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";

// The parameter names the kind of database and goes straight to TestDatabase. GoogleTest builds a
// new fixture for each case, so entries of one case are not meant to show in another, and cases
// may count on exact board sizes.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        bool skip = false;
        // One string carries two outcomes: with skip set it is the reason this kind cannot run
        // here, otherwise any text is a failure. So skip has to be looked at first, or a machine
        // without PostgreSQL would fail where it should skip.
        const std::string why = database_.open(GetParam(), folder_.path(), skip);
        if (skip) GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
        where_ = database_.where;
        store = open_store(where_);
    }

    // Gives a second store on the same database. While the fixture's store is open this acts as
    // another server's connection; after store.reset() it is a plain reopening.
    std::unique_ptr<Store> open_again() { return open_store(where_); }
    const std::string& where() const { return where_; }

    // An entry for the bytes, as the board makes it after verification.
    static Entry entry_for(const std::string& bytes, int32_t variant, int32_t skill, uint32_t score, int64_t uploaded,
                           const std::string& name = "PILOT") {
        // The id is left for the store to give, and identity stays empty, so two entries made here
        // clash only through their bytes. A case about one game in several files sets identity
        // itself.
        Entry e;
        e.variant = variant;
        e.skill = skill;
        e.name = name;
        e.score = score;
        // Lines and frames follow from the score so that the columns hold different figures and a
        // mix-up shows: score 300 gives 100 lines and 2300 frames. The largest score used,
        // 4000000000, gives 1333333333 lines, which fits int32_t, and 4000002000 frames, still
        // under the 2^32 where the unsigned sum would wrap.
        e.lines = (int32_t)(score / 3);
        e.frames = 2000 + score;
        e.uploaded = uploaded;
        e.sha256 = sha256_hex(bytes);
        return e;
    }

    // Adds an entry whose replay is only the text: distinct text, distinct entry.
    Entry add(const std::string& bytes, int32_t variant, int32_t skill, uint32_t score, int64_t uploaded) {
        // Starts as false so that the check below passes only if the store itself reports a new
        // entry. A text used twice within one case fails here rather than later in a puzzling
        // count.
        bool created = false;
        const Entry e = store->add(entry_for(bytes, variant, skill, score, uploaded), bytes, created);
        EXPECT_TRUE(created) << bytes;
        return e;
    }

    std::unique_ptr<Store> store;

private:
    TempFolder folder_;
    TestDatabase database_;
    std::string where_;
};

// Compares the figures that every upload has. The identity, the hidden mark and the player fields
// are left out, so a case that depends on those has to check them itself.
void expect_same(const Entry& a, const Entry& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.variant, b.variant);
    EXPECT_EQ(a.skill, b.skill);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.uploaded, b.uploaded);
    EXPECT_EQ(a.sha256, b.sha256);
}

// Keeps the order of the entries, so comparing two such lists checks the order of a board as well
// as what is on it.
std::vector<int64_t> ids(const std::vector<Entry>& entries) {
    std::vector<int64_t> v;
    for (const Entry& e : entries) v.push_back(e.id);
    return v;
}

TEST_P(StoreTest, AddKeepsEveryFieldAndTheSameBytesMakeNoSecondEntry) {
    // A score above 2^31 and a name with SQL's quoting characters.
    Entry wanted = entry_for("replay one", 2, 1, 4000000000u, 1700000000123, "a'b\"c;--");
    bool created = false;
    const Entry made = store->add(wanted, "replay one", created);
    EXPECT_TRUE(created);
    EXPECT_GT(made.id, 0);
    // The id is the one field the store chooses, so it is copied over before the comparison;
    // everything else has to come back as it was given.
    wanted.id = made.id;
    expect_same(made, wanted);
    ASSERT_TRUE(store->find(made.id));
    expect_same(*store->find(made.id), wanted);
    ASSERT_TRUE(store->find_by_hash(wanted.sha256));
    expect_same(*store->find_by_hash(wanted.sha256), wanted);

    // The same bytes again, even with other figures, give back the first entry.
    Entry again = entry_for("replay one", 1, 0, 5, 1800000000000);
    // Set to true first, so the check below proves that add writes false and does not just leave
    // the flag alone.
    created = true;
    const Entry kept = store->add(again, "replay one", created);
    EXPECT_FALSE(created);
    expect_same(kept, wanted);
    EXPECT_EQ(store->board_size(2, 1), 1);
    // The repeated bytes came with variant 1 and skill 0. That board must stay empty, which shows
    // the new figures were dropped and not written over the first entry.
    EXPECT_EQ(store->board_size(1, 0), 0);

    EXPECT_FALSE(store->find(made.id + 1000));
    EXPECT_FALSE(store->find_by_hash(sha256_hex("never added")));
}

// Four stores add the same bytes at the same moment, eight times over. A store that looked for the
// hash and then inserted, with nothing to settle the race, could report two new entries or fail on
// the second insert.
TEST_P(StoreTest, SameBytesAddedAtOnceFromSeveralConnectionsMakeOneEntry) {
    const int adders = 4, rounds = 8;
    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < adders; i++) stores.push_back(open_again());
    for (int round = 0; round < rounds; round++) {
        const std::string bytes = "contested replay " + std::to_string(round);
        std::vector<int64_t> got(adders, 0);
        // Ints and not bools, because vector<bool> packs its elements into shared words, and
        // threads writing neighbouring flags would then race with each other.
        std::vector<int> made(adders, 0);
        std::mutex m;
        std::condition_variable go;
        int waiting = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < adders; i++)
            threads.emplace_back([&, i] {
                {
                    // Every thread starts its add at the same moment.
                    std::unique_lock<std::mutex> lock(m);
                    // The last thread to arrive wakes the others and finds its own condition
                    // already true. The condition given to wait also covers waking for no reason,
                    // and a notification sent before a thread has begun to wait.
                    if (++waiting == adders) go.notify_all();
                    go.wait(lock, [&] { return waiting == adders; });
                }
                bool created = false;
                got[i] = stores[i]->add(entry_for(bytes, 1, 0, 100 + (uint32_t)i, 1000 + i), bytes, created).id;
                made[i] = created;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(std::count(made.begin(), made.end(), 1), 1) << "round " << round;
        for (int i = 1; i < adders; i++) EXPECT_EQ(got[i], got[0]) << "round " << round;
    }
    // Asked through the fixture's own store, which took no part in the races: eight rounds of
    // distinct bytes make eight entries, so neither a lost nor a doubled insert can hide.
    EXPECT_EQ(store->board_size(1, 0), rounds);
}

// The hash of the bytes and the identity of the game are separate keys. This case gives two
// entries different bytes but one identity, so only the identity can bring them together.
TEST_P(StoreTest, TheSameGameInOtherBytesMakesNoSecondEntry) {
    Entry first = entry_for("game one", 1, 0, 300, 10);
    first.identity = "game-one";
    bool created = false;
    const Entry made = store->add(first, "game one", created);
    ASSERT_TRUE(created);
    EXPECT_EQ(made.identity, "game-one");
    EXPECT_EQ(store->find(made.id)->identity, "game-one");

    Entry disguised = entry_for("game one, renamed", 1, 0, 300, 20, "THIEF");
    disguised.identity = "game-one";
    created = true;
    const Entry kept = store->add(disguised, "game one, renamed", created);
    EXPECT_FALSE(created);
    EXPECT_EQ(kept.id, made.id);
    EXPECT_EQ(kept.sha256, made.sha256) << "the first file's entry, not the new one";
    // The refused file leaves no trace, not even its hash, so looking it up by its bytes finds
    // nothing although its game is on the board.
    EXPECT_FALSE(store->find_by_hash(disguised.sha256));

    // Entries of no known game (those of old boards) never clash with each other.
    for (const char* bytes : {"old one", "old two"}) {
        created = false;
        store->add(entry_for(bytes, 1, 0, 5, 30), bytes, created);
        EXPECT_TRUE(created) << bytes;
    }
    EXPECT_EQ(store->board_size(1, 0), 3);
}

// The same race as for equal bytes, except that each thread's copy has bytes of its own.
// Uniqueness of the hash cannot settle this one; only uniqueness of the identity can.
TEST_P(StoreTest, OneGameAddedAtOnceInOtherBytesFromSeveralConnectionsMakesOneEntry) {
    const int adders = 4, rounds = 8;
    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < adders; i++) stores.push_back(open_again());
    for (int round = 0; round < rounds; round++) {
        std::vector<int64_t> got(adders, 0);
        std::vector<int> made(adders, 0);
        std::mutex m;
        std::condition_variable go;
        int waiting = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < adders; i++)
            threads.emplace_back([&, i] {
                // The entry and its hash are made before the gate, so that once it opens the
                // threads go straight into add and their inserts overlap as closely as possible.
                const std::string bytes = "game " + std::to_string(round) + ", copy " + std::to_string(i);
                Entry e = entry_for(bytes, 2, 0, 100, 1000 + i);
                e.identity = "game " + std::to_string(round);
                {
                    std::unique_lock<std::mutex> lock(m);
                    if (++waiting == adders) go.notify_all();
                    go.wait(lock, [&] { return waiting == adders; });
                }
                bool created = false;
                got[i] = stores[i]->add(e, bytes, created).id;
                made[i] = created;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(std::count(made.begin(), made.end(), 1), 1) << "round " << round;
        for (int i = 1; i < adders; i++) EXPECT_EQ(got[i], got[0]) << "round " << round;
    }
    EXPECT_EQ(store->board_size(2, 0), rounds);
}

TEST_P(StoreTest, BoardIsInScoreOrderWithTiesToTheEarlierUploadAndRanksAgree) {
    // score, uploaded: two ties on score, and one tie on score and time.
    const std::vector<std::pair<uint32_t, int64_t>> added = {
        {500, 5000}, {900, 3000}, {500, 1000}, {700, 2000}, {900, 4000}, {700, 2000}, {50, 0}};
    std::vector<Entry> entries;
    for (size_t i = 0; i < added.size(); i++)
        entries.push_back(add("entry " + std::to_string(i), 3, 1, added[i].first, added[i].second));
    // Entries on the other boards must not mix in.
    add("other board", 3, 0, 800, 100);
    // Each stray entry shares just one of variant and skill with the board under test. With 10000
    // points this one would lead the board if the variant were ignored, and the 800 above would
    // come third if the skill were.
    add("another board", 2, 1, 10000, 100);

    // By hand: 900 (3000), 900 (4000), 700 (2000, the first added), 700 (2000,
    // the second), 500 (1000), 500 (5000), 50.
    const std::vector<int64_t> expected = {entries[1].id, entries[4].id, entries[3].id, entries[5].id,
                                           entries[2].id, entries[0].id, entries[6].id};
    const std::vector<Entry> board = store->board(3, 1, 0, 100);
    EXPECT_EQ(ids(board), expected);
    // Ranks start at 1 and are not shared between ties: the two entries of 700 points, equal in
    // time as well, stand at places 2 and 3 and must get ranks 3 and 4. Rank therefore has to
    // break ties just as the board's order does.
    for (size_t place = 0; place < board.size(); place++) EXPECT_EQ(store->rank(board[place]), (int64_t)place + 1);
    // The entry of 800 points is alone on its board, so it is first there. Counted among the
    // entries of the other skill it would be third, behind the two of 900.
    EXPECT_EQ(store->rank(*store->find_by_hash(sha256_hex("other board"))), 1);
}

TEST_P(StoreTest, PagesOfABoardFollowOffsetAndLimit) {
    std::vector<int64_t> all;
    // Scores fall by 7 with each entry, from 1000 down to 832, so the order of adding is also the
    // order of the board and the list of ids can serve as the expected result.
    for (int i = 0; i < 25; i++) all.push_back(add("paged " + std::to_string(i), 1, 1, 1000 - (uint32_t)i * 7, i).id);
    EXPECT_EQ(ids(store->board(1, 1, 0, 100)), all);
    std::vector<int64_t> paged;
    for (int offset = 0; offset < 25; offset += 10) {
        const std::vector<Entry> page = store->board(1, 1, offset, 10);
        // The offsets are 0, 10 and 20 over 25 entries, so the pages hold 10, 10 and 5. The last
        // page is simply shorter.
        EXPECT_EQ(page.size(), offset < 20 ? 10u : 5u);
        for (const Entry& e : page) paged.push_back(e.id);
    }
    EXPECT_EQ(paged, all);
    EXPECT_EQ(ids(store->board(1, 1, 24, 1)), std::vector<int64_t>{all[24]});
    EXPECT_EQ(ids(store->board(1, 1, 3, 2)), (std::vector<int64_t>{all[3], all[4]}));
    // Offset 25 is the first one past the end. That, like an offset far beyond it, gives an empty
    // page and not an error.
    EXPECT_TRUE(store->board(1, 1, 25, 10).empty());
    EXPECT_TRUE(store->board(1, 1, 999999999, 100).empty());
}

TEST_P(StoreTest, BoardSizesAreCountedPerVariantAndSkill) {
    // n runs on across the boards so that each text is new. The six boards get 2, 3, 4, 5, 6 and 7
    // entries, 27 in all; as no two sizes are equal, a count taken from the wrong board cannot
    // pass.
    int n = 0;
    for (int32_t variant = 1; variant <= 3; variant++)
        for (int32_t skill = 0; skill <= 1; skill++)
            for (int i = 0; i < variant * 2 + skill; i++, n++) add("sized " + std::to_string(n), variant, skill, 10, n);
    for (int32_t variant = 1; variant <= 3; variant++)
        for (int32_t skill = 0; skill <= 1; skill++) {
            EXPECT_EQ(store->board_size(variant, skill), variant * 2 + skill) << variant << " " << skill;
            EXPECT_EQ((int64_t)store->board(variant, skill, 0, 100).size(), store->board_size(variant, skill));
        }
    EXPECT_EQ(store->board_size(4, 0), 0);
}

TEST_P(StoreTest, ReplayBytesComeBackExactly) {
    std::string every_byte;
    for (int i = 0; i < 256; i++) every_byte += (char)i;
    std::string big(MAX_UPLOAD_BYTES, '\0');
    // The first term repeats every 256 bytes, and the second moves that cycle on by one every 977
    // bytes, so neighbouring blocks differ: bytes 0 and 256 are both 0 but byte 1024 is 1. A block
    // dropped or swapped on the way would show.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(uint8_t)(i * 131 + i / 977);
    // The length 4 is needed because the literal begins with a zero byte; without it the string
    // would be empty. The run of 0xff bytes is not valid UTF-8, so a store that treated replays as
    // text would refuse or change it.
    const std::vector<std::string> replays = {every_byte, std::string("\0\0\xff\0", 4), std::string(5000, '\xff'),
                                              big};
    std::vector<int64_t> made;
    for (size_t i = 0; i < replays.size(); i++) made.push_back(add(replays[i], 1, 0, 10, (int64_t)i).id);
    for (size_t i = 0; i < replays.size(); i++) {
        const std::optional<std::string> back = store->replay(made[i]);
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(back->size(), replays[i].size()) << i;
        // Compared inside EXPECT_TRUE so that a failure does not print the whole of a replay as
        // large as an upload may be. The sizes are checked on their own just before, since that
        // message is short and useful.
        EXPECT_TRUE(*back == replays[i]) << i;
    }
    EXPECT_FALSE(store->replay(made.back() + 1000));
}

TEST_P(StoreTest, EverythingIsThereAfterClosingAndOpeningAgain) {
    std::vector<Entry> before;
    // The length 5 keeps the zero byte inside the text, so the digit that tells the five replays
    // apart comes after it. Cut at the zero, they would be five times the same bytes.
    for (int i = 0; i < 5; i++) before.push_back(add(std::string("kept\0", 5) + std::to_string(i), 2, 0, 100 * i, i));
    // Closed before the new store is opened, so what is read next has to come from the database
    // and not from anything the first store held in memory.
    store.reset();

    store = open_again();
    const std::vector<Entry> board = store->board(2, 0, 0, 100);
    ASSERT_EQ(board.size(), 5u);
    // Scores are 0, 100, 200, 300 and 400 in the order of adding, so the board shows them
    // backwards: place 0 is before[4].
    for (size_t place = 0; place < 5; place++) expect_same(board[place], before[4 - place]);
    EXPECT_EQ(*store->replay(before[3].id), std::string("kept\0", 5) + "3");
    bool created = false;
    store->add(entry_for(std::string("kept\0", 5) + "1", 2, 0, 1, 1), std::string("kept\0", 5) + "1", created);
    EXPECT_FALSE(created);
    // A new entry never takes an old one's number.
    const Entry later = add("added after reopening", 2, 0, 1, 99);
    for (const Entry& e : before) EXPECT_GT(later.id, e.id);
}

// Where a replay's record ends: its first pair of no frames.
size_t record_end(const std::string& r) {
    // After the header the record is a row of pairs, a count of frames and a control byte, and a
    // count of 0 ends it. With two runs the result is the header's length plus 4. If there is no
    // such pair, it is the first place where no whole pair is left.
    size_t pos = REPLAY_HEADER_BYTES;
    while (pos + 2 <= r.size() && r[pos] != 0) pos += 2;
    return pos;
}

// The same game in other bytes, as someone passing another's game off as
// their own would make it.
struct Disguise {
    const char* what;
    // Takes the replay by value, so a disguise may alter its argument and return it while the
    // caller's copy stays as it was. A plain function pointer is enough because none of the
    // lambdas captures anything.
    std::string (*make)(std::string);
};

// The order matters to the cases below. The concurrent upload takes the first four, the old board
// uses indexes 0 and 2, and one case applies the whole list in turn to a single file, so each
// disguise must also work on what the ones before it left.
const Disguise DISGUISES[] = {
    {"another name", [](std::string r) { return renamed(r, "THIEF"); }},
    {"another format word", [](std::string r) {
         put_le32(r, 0, 7);
         return r;
     }},
    {"bytes appended", [](std::string r) { return r + "appended"; }},
    {"cut inside the zero tail", [](std::string r) { return r.substr(0, record_end(r) + 3); }},
    {"zero tail removed", [](std::string r) { return r.substr(0, record_end(r)); }},
    {"zero tail extended", [](std::string r) { return r + std::string(1000, '\0'); }},
    {"a run split in two pairs", [](std::string r) {
         // Looks for a run of at least two frames. Splitting a run of one would leave a second
         // pair with count 0, which would end the record there and make it a different, shorter
         // game.
         size_t pos = REPLAY_HEADER_BYTES;
         while ((uint8_t)r[pos] < 2) pos += 2;
         // Both bytes are kept before the first is overwritten. A pair of 5 frames becomes one of
         // 1 and one of 4 with the same controls: the same 5 frames of play in a file two bytes
         // longer.
         const char run = r[pos], byte = r[pos + 1];
         r[pos] = 1;
         return r.insert(pos + 2, std::string{(char)(run - 1), byte});
     }},
    {"every run split into single frames", [](std::string r) {
         // Builds a new string, so record_end keeps measuring the unchanged r while the loop runs.
         // A pair of 3 frames becomes three pairs of 1, and whatever followed the record is copied
         // behind them. The count is read as uint8_t because a run of 128 or more would be
         // negative as a signed char.
         std::string out = r.substr(0, REPLAY_HEADER_BYTES);
         for (size_t pos = REPLAY_HEADER_BYTES; pos < record_end(r); pos += 2)
             for (int i = 0; i < (uint8_t)r[pos]; i++) out += {(char)1, r[pos + 1]};
         return out + r.substr(record_end(r));
     }},
    {"pairs after the game over", [](std::string r) {
         // Two more runs, 200 and 90 frames, laid over the first bytes of the zero tail. The
         // record then goes on past the point where the game is over, so the identity must come
         // from the play up to that point and not from the whole record.
         const std::string more = {(char)200, (char)INPUT_THRUST, (char)90, (char)(INPUT_LEFT | INPUT_BLAST)};
         return r.replace(record_end(r), more.size(), more);
     }},
    {"control bits the flight does not read", [](std::string r) {
         // Changes controls without changing the game. The cases expect the same identity
         // afterwards, so LEFT must not matter while RIGHT is held, COARSE must not matter without
         // a direction, and the bits of 0x0E must not matter at all. If the flight came to read
         // one of these, this disguise would be another game.
         for (size_t pos = REPLAY_HEADER_BYTES; pos < record_end(r); pos += 2) {
             uint8_t& b = (uint8_t&)r[pos + 1];
             if (b & INPUT_RIGHT) b |= INPUT_LEFT;
             if (!(b & (INPUT_LEFT | INPUT_RIGHT))) b |= INPUT_COARSE;
             b |= 0x0E;
         }
         return r;
     }},
};

// A board over the test's store with real verifier workers.
struct RealBoard {
    // The verify callback captures this, so a RealBoard must stay where it was built; a copy or a
    // move would leave the board calling into the old object. The clock stands still, which gives
    // every upload the same time.
    explicit RealBoard(Store& store, int workers = 2)
        : pool({BOARD, "--verify-worker"}, workers, 8, std::chrono::seconds(60)),
          board(
              store, [this](const std::string& r) { return pool.verify(r); },
              [] { return (int64_t)1700000000000; }) {}
    // Declared before the board because members are built in this order and destroyed in reverse.
    // Entries of an old board are identified by the time the constructor returns, so the pool has
    // to be ready before the board, and it must outlast it.
    VerifierPool pool;
    Board board;
};

// Throws when the body is not JSON, which ends the case as a failure, so callers can index the
// result straight away.
nlohmann::json body_of(const Reply& r) { return nlohmann::json::parse(r.body); }

// Tells three answers apart: 201 for a new game, 200 for the very same file again, and 409 for the
// same game in another file. The last two both name the entry that is already there.
TEST_P(StoreTest, AGameComesOnceWhateverFileCarriesItAndWhoeverSendsIt) {
    RealBoard b(*store);
    const std::string genuine = genuine_replay(0);
    const Reply first = b.board.upload(genuine);
    ASSERT_EQ(first.status, 201) << first.body;
    const int64_t id = body_of(first)["id"];
    const std::string identity = store->find(id)->identity;
    EXPECT_EQ(identity.size(), 64u) << "a sha256 in hex";

    const Reply again = b.board.upload(genuine);
    EXPECT_EQ(again.status, 200) << "the same bytes are no error";
    EXPECT_EQ(body_of(again)["id"], id);

    std::string all_at_once = genuine;
    for (const Disguise& d : DISGUISES) {
        SCOPED_TRACE(d.what);
        const std::string copy = d.make(genuine);
        // A disguise that changed nothing would be the same file and get 200, so this points to
        // the disguise itself before the status check can mislead.
        ASSERT_NE(copy, genuine);
        // Gathers the disguises one upon another, each applied to the result of those before, for
        // the single upload after the loop.
        all_at_once = d.make(all_at_once);
        const Reply r = b.board.upload(copy);
        EXPECT_EQ(r.status, 409) << r.body;
        const nlohmann::json j = body_of(r);
        EXPECT_EQ(j["id"], id);
        EXPECT_EQ(j["name"], body_of(first)["name"]) << "the entry as it was first uploaded";
        EXPECT_NE(j["error"].get<std::string>().find("already on the board"), std::string::npos) << r.body;
    }
    const Reply disguised = b.board.upload(all_at_once);
    EXPECT_EQ(disguised.status, 409) << "every disguise together: " << disguised.body;
    EXPECT_EQ(body_of(disguised)["id"], id);
    // Thirteen uploads of one game lie behind this 1: the file itself twice, one for each of the
    // ten disguises, and one with all of them together.
    EXPECT_EQ(store->board_size(GENUINE_REPLAYS[0].variant, GENUINE_REPLAYS[0].skill), 1);

    // A file cut before its record ends is no whole game at all.
    const Reply cut = b.board.upload(genuine.substr(0, record_end(genuine) - 2));
    EXPECT_EQ(cut.status, 422) << cut.body;
    EXPECT_NE(body_of(cut)["error"].get<std::string>().find("before the game is over"), std::string::npos);
    // Another game is welcome, and has an identity of its own.
    const Reply other = b.board.upload(genuine_replay(1));
    ASSERT_EQ(other.status, 201) << other.body;
    EXPECT_NE(store->find(body_of(other)["id"])->identity, identity);
    // Even the file that was refused must not have cost a worker: the count of replaced workers is
    // still 0 after every upload of this case.
    EXPECT_EQ(b.pool.replaced(), 0);
}

// Here the race runs through whole boards, from upload by way of verification to the store. The
// four boards share nothing but the database and the pool, so no lock inside one board can settle
// it.
TEST_P(StoreTest, DisguisedCopiesUploadedAtOnceMakeOneEntry) {
    const int uploaders = 4;
    std::vector<std::unique_ptr<Store>> stores;
    std::vector<std::unique_ptr<Board>> boards;
    VerifierPool pool({BOARD, "--verify-worker"}, 2, uploaders, std::chrono::seconds(60));
    // A board for each, as server processes sharing one database.
    for (int i = 0; i < uploaders; i++) {
        stores.push_back(open_again());
        boards.push_back(std::make_unique<Board>(
            *stores.back(), [&](const std::string& r) { return pool.verify(r); }, [] { return (int64_t)1; }));
    }
    const std::string genuine = genuine_replay(2);
    std::vector<Reply> replies(uploaders);
    std::vector<std::thread> threads;
    // Each thread takes another disguise and writes only to its own place in replies, which has
    // its full size beforehand. The four files differ in their bytes, so they can only be matched
    // by the game they hold.
    for (int i = 0; i < uploaders; i++)
        threads.emplace_back([&, i] { replies[i] = boards[i]->upload(DISGUISES[i].make(genuine)); });
    for (std::thread& t : threads) t.join();
    int made = 0;
    for (const Reply& r : replies) {
        made += r.status == 201;
        EXPECT_TRUE(r.status == 201 || r.status == 409) << r.status << " " << r.body;
        // The refused uploads must name the entry as well, and the same one as the upload that
        // made it, whichever of the four won.
        EXPECT_EQ(body_of(r)["id"], body_of(replies[0])["id"]);
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(store->board_size(GENUINE_REPLAYS[2].variant, GENUINE_REPLAYS[2].skill), 1);
}

TEST_P(StoreTest, DistinctGamesForManyEntriesAreEachTakenOnce) {
    RealBoard b(*store);
    const int games = 9;
    std::vector<int64_t> made;
    for (int n = 0; n < games; n++) {
        const Reply r = b.board.upload(distinct_game(n));
        ASSERT_EQ(r.status, 201) << n << " " << r.body;
        made.push_back(body_of(r)["id"]);
        // The same n has to give the same game each time, or the renamed copy would be taken as
        // new. This pins down both the helper and the board.
        EXPECT_EQ(b.board.upload(renamed(distinct_game(n), "AGAIN")).status, 409) << n;
    }
    // The genuine replays are expected to be new here, so none of them may be the same game as one
    // of the nine above.
    for (int which = 0; which < 3; which++) EXPECT_EQ(b.board.upload(genuine_replay(which)).status, 201) << which;
    EXPECT_EQ(std::set<int64_t>(made.begin(), made.end()).size(), (size_t)games);
}

// A board kept by the schema of before games had an identity: its rows as
// they were written then.
// With audit_line, its audit holds a hide from before.
void make_old_board(const std::string& where, const std::vector<std::string>& replays, bool audit_line = false) {
    // An address with this prefix is PostgreSQL and anything else is a SQLite file. The script
    // below drops the views before the tables, because PostgreSQL will not drop a table that a
    // view still depends on.
    const bool postgres = where.rfind("postgresql://", 0) == 0;
    // Over what opening the store made: the tables as that board had them.
    const std::string schema =
        std::string("DROP VIEW IF EXISTS listed; DROP VIEW IF EXISTS player_of; DROP TABLE IF EXISTS players;"
                    " DROP TABLE IF EXISTS names; DROP TABLE audit; CREATE TABLE audit (id ") +
        (postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT") +
        ", at BIGINT NOT NULL, action TEXT NOT NULL CHECK (action IN ('hide', 'unhide')), entry BIGINT NOT NULL,"
        " reason TEXT NOT NULL, operator TEXT NOT NULL);" +
        (audit_line ? " INSERT INTO audit (at, action, entry, reason, operator) VALUES (5, 'hide', 9, 'kept', 'carol');"
                    : "") +
        " DROP TABLE IF EXISTS gifs; DROP TABLE entries; CREATE TABLE entries (id " +
        (postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT") +
        ", variant INTEGER NOT NULL, skill INTEGER NOT NULL, name TEXT NOT NULL, score BIGINT NOT NULL,"
        " lines INTEGER NOT NULL, frames BIGINT NOT NULL, uploaded BIGINT NOT NULL, sha256 TEXT NOT NULL UNIQUE,"
        " replay " + (postgres ? "BYTEA" : "BLOB") + " NOT NULL)";
    // No id is given, so the new table numbers the rows 1, 2, 3 in the order of replays, and the
    // cases use those numbers. The same text serves both databases: SQLite takes $1 as a
    // parameter's name and numbers names as they first appear, so $1 to $7 get the indexes 1 to 7.
    const char* insert =
        "INSERT INTO entries (variant, skill, name, score, lines, frames, uploaded, sha256, replay)"
        " VALUES ($1, $2, 'OLD', $3, $4, 2000, $5, $6, $7)";
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < replays.size(); i++) {
        ReplayHeader h;
        replay_header_problem((const uint8_t*)replays[i].data(), replays[i].size(), h);
        // Variant, skill and score come from the replay's own header, so each row lands on the
        // board that GENUINE_REPLAYS names for it. The upload times are just 1, 2, 3.
        rows.push_back({std::to_string(h.mode), std::to_string(h.skill), std::to_string(h.final_score),
                        std::to_string(h.final_lines), std::to_string(i + 1), sha256_hex(replays[i]), replays[i]});
    }
    if (postgres) {
        PGconn* c = PQconnectdb(where.c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK);
        // PQexec runs the whole script and stops at the first statement that fails, returning that
        // error; otherwise it returns the last result. One check of the status therefore covers
        // every statement.
        PGresult* made = PQexec(c, schema.c_str());
        EXPECT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQresultErrorMessage(made);
        PQclear(made);
        for (const std::vector<std::string>& row : rows) {
            const char* values[7];
            int lengths[7], formats[7];
            for (int k = 0; k < 7; k++) {
                values[k] = row[k].data();
                lengths[k] = (int)row[k].size();
                // Only the replay, the last value, is sent as binary. Sent as text it would end at
                // its first zero byte; for the text values libpq ignores the length and reads up
                // to the terminating zero.
                formats[k] = k == 6;
            }
            PGresult* r = PQexecParams(c, insert, 7, nullptr, values, lengths, formats, 0);
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(where.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (const std::vector<std::string>& row : rows) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, insert, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // SQLite counts parameters from 1. The figures are bound as text and become integers
        // through the type of their columns, so they compare and sort as numbers afterwards.
        for (int k = 0; k < 6; k++) sqlite3_bind_text(s, k + 1, row[k].data(), (int)row[k].size(), SQLITE_TRANSIENT);
        // Bound as a blob with its length, so zero bytes inside the replay are kept.
        sqlite3_bind_blob(s, 7, row[6].data(), (int)row[6].size(), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

TEST_P(StoreTest, AnOldBoardGetsItsGamesIdentifiedWhenTheBoardStarts) {
    store.reset();
    // Two files of one game kept as two entries before, and another game.
    const std::string genuine = genuine_replay(0);
    // Row 1 is the genuine file, row 2 the same game under another name and row 3 another game.
    // Two rows of one game could exist then because only the hash of the bytes was unique.
    make_old_board(where(), {genuine, DISGUISES[0].make(genuine), genuine_replay(1)});
    store = open_again();
    ASSERT_EQ(store->without_identity(), (std::vector<int64_t>{1, 2, 3}));
    {
        // Making the board is what fills in the identities: the checks follow with no upload in
        // between. The block ends the board before store is replaced below, since the board works
        // on that very store.
        RealBoard b(*store);
        EXPECT_EQ(store->find(1)->identity.size(), 64u);
        EXPECT_EQ(store->find(3)->identity.size(), 64u);
        EXPECT_NE(store->find(1)->identity, store->find(3)->identity);
        // The later file of the same game stays listed, as it was.
        EXPECT_EQ(store->without_identity(), std::vector<int64_t>{2});
        EXPECT_EQ(store->board_size(GENUINE_REPLAYS[0].variant, GENUINE_REPLAYS[0].skill), 2);

        // This file matches neither row by its bytes, so the board has to find the game by its
        // identity. That belongs to entry 1, and so entry 1 is named, not entry 2.
        const Reply copy = b.board.upload(DISGUISES[2].make(genuine));
        EXPECT_EQ(copy.status, 409) << copy.body;
        EXPECT_EQ(body_of(copy)["id"], 1);
        EXPECT_EQ(b.board.upload(genuine_replay(2)).status, 201);
    }
    // Opened again, the old board is not changed a second time.
    store = open_again();
    // Entry 2 is still the only one without an identity, since its game's identity is held by
    // entry 1. Opening the store once more must neither drop it nor give it one.
    EXPECT_EQ(store->without_identity(), std::vector<int64_t>{2});
    EXPECT_EQ(store->board_size(GENUINE_REPLAYS[0].variant, GENUINE_REPLAYS[0].skill), 2);
}

AuditRecord record_by(const std::string& who, const std::string& why, int64_t at) {
    // Sets only who, why and when. The action and the entry are filled in by the call that makes
    // the change, as the audit cases below show.
    AuditRecord r;
    r.at = at;
    r.reason = why;
    r.operator_name = who;
    return r;
}

TEST_P(StoreTest, HiddenEntriesLeaveTheBoardsAndThePlacesBelowCloseUp) {
    std::vector<Entry> e;
    for (uint32_t score : {400u, 300u, 200u, 100u}) e.push_back(add("ranked " + std::to_string(score), 2, 0, score, 1));
    const Entry elsewhere = add("elsewhere", 2, 1, 250, 1);

    ASSERT_EQ(store->set_hidden(e[1].id, true, record_by("alice", "a copied game", 5)), Moderation::DONE);
    EXPECT_EQ(ids(store->board(2, 0, 0, 100)), (std::vector<int64_t>{e[0].id, e[2].id, e[3].id}));
    // The offset counts listed entries only: skipping one passes over the 400, and the next is the
    // 200, not the hidden 300. Were hidden entries dropped after paging, pages would come out
    // short.
    EXPECT_EQ(ids(store->board(2, 0, 1, 100)), (std::vector<int64_t>{e[2].id, e[3].id}));
    EXPECT_EQ(store->board_size(2, 0), 3);
    // The entry of 200 points moves from third to second while the 300 is hidden, and goes back to
    // 3 once it is shown again.
    EXPECT_EQ(store->rank(e[2]), 2);
    EXPECT_EQ(store->rank(e[3]), 3);
    EXPECT_EQ(store->rank(elsewhere), 1);
    EXPECT_EQ(store->board_size(2, 1), 1);
    // Still known by its number and its bytes, as hidden.
    ASSERT_TRUE(store->find(e[1].id));
    EXPECT_TRUE(store->find(e[1].id)->hidden);
    EXPECT_TRUE(store->find_by_hash(e[1].sha256)->hidden);
    EXPECT_FALSE(store->find(e[0].id)->hidden);
    // Its bytes still make no second entry.
    bool created = true;
    // These are the bytes of e[1]. If hidden entries were overlooked here, uploading the file
    // again would put a hidden game back on the board.
    const Entry again = store->add(entry_for("ranked 300", 2, 0, 300, 9), "ranked 300", created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.id, e[1].id);
    EXPECT_TRUE(again.hidden);

    ASSERT_EQ(store->set_hidden(e[1].id, false, record_by("bob", "", 6)), Moderation::DONE);
    EXPECT_EQ(ids(store->board(2, 0, 0, 100)), (std::vector<int64_t>{e[0].id, e[1].id, e[2].id, e[3].id}));
    EXPECT_EQ(store->rank(e[2]), 3);
    EXPECT_FALSE(store->find(e[1].id)->hidden);
}

TEST_P(StoreTest, ModerationThatChangesNothingIsRefusedAndWritesNothing) {
    // The entries are added from left to right, so hidden has the larger id and hidden.id + 100
    // below belongs to neither.
    const Entry shown = add("shown", 1, 0, 10, 1), hidden = add("hidden", 1, 0, 20, 2);
    ASSERT_EQ(store->set_hidden(hidden.id, true, record_by("alice", "first", 1)), Moderation::DONE);
    struct Case {
        const char* what;
        int64_t id;
        bool hide;
        Moderation expected;
    };
    const Case cases[] = {
        {"hide an unknown entry", hidden.id + 100, true, Moderation::NO_SUCH_ENTRY},
        {"unhide an unknown entry", hidden.id + 100, false, Moderation::NO_SUCH_ENTRY},
        {"hide a hidden entry", hidden.id, true, Moderation::ALREADY},
        {"unhide a shown entry", shown.id, false, Moderation::ALREADY},
    };
    // Read after the one change that counts, so each refused change is measured against it. The
    // version must stand still because a rise tells readers that the board has changed.
    const int64_t version = store->version();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store->set_hidden(c.id, c.hide, record_by("mallory", c.what, 2)), c.expected);
        // The one line is alice's from the start. A refused change must not appear in the audit,
        // or the audit would tell of things that did not happen.
        EXPECT_EQ(store->audit().size(), 1u);
        EXPECT_EQ(store->version(), version);
        EXPECT_FALSE(store->find(shown.id)->hidden);
        EXPECT_TRUE(store->find(hidden.id)->hidden);
    }
}

// A statement run on the database directly, as someone with its password
// might; the error it met, or empty.
std::string run_sql(const std::string& where, const std::string& sql) {
    if (where.rfind("postgresql://", 0) == 0) {
        // Uses a connection of its own and goes past the store's code, so a refusal met here must
        // come from the database itself.
        PGconn* c = PQconnectdb(where.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        // Copied into a string before PQclear, which frees the result and the message with it.
        const std::string why = ok ? "" : PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
        return why;
    }
    sqlite3* db = nullptr;
    sqlite3_open(where.c_str(), &db);
    char* error = nullptr;
    std::string why;
    // The word stands in when SQLite gives no text, because an empty result means success to the
    // caller.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) why = error ? error : "failed";
    sqlite3_free(error);
    sqlite3_close(db);
    return why;
}

TEST_P(StoreTest, TheAuditKeepsEveryChangeInOrderAndIsOnlyAppendedTo) {
    const Entry a = add("audited a", 3, 0, 10, 1), b = add("audited b", 3, 0, 20, 2);
    ASSERT_EQ(store->set_hidden(a.id, true, record_by("alice", "cheating, says 'the' \"report\"", 1000)),
              Moderation::DONE);
    // Made through another store and read back through the first one, so the audit has to be kept
    // in the database in the order of the changes, whichever connection made them.
    ASSERT_EQ(open_again()->set_hidden(b.id, true, record_by("bob", "a rude name", 2000)), Moderation::DONE);
    ASSERT_EQ(store->set_hidden(a.id, false, record_by("carol", "", 3000)), Moderation::DONE);
    const std::vector<AuditRecord> audit = store->audit();
    ASSERT_EQ(audit.size(), 3u);
    // The ids here are only placeholders and are not compared; the loop asks instead that ids grow
    // from line to line. The quotes in the first reason show that text reaches the database as a
    // value and not as part of a statement.
    const AuditRecord expected[] = {{0, 1000, "hide", a.id, "cheating, says 'the' \"report\"", "alice", "", ""},
                                    {0, 2000, "hide", b.id, "a rude name", "bob", "", ""},
                                    {0, 3000, "unhide", a.id, "", "carol", "", ""}};
    for (size_t i = 0; i < audit.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audit[i].at, expected[i].at);
        EXPECT_EQ(audit[i].action, expected[i].action);
        EXPECT_EQ(audit[i].entry, expected[i].entry);
        EXPECT_EQ(audit[i].reason, expected[i].reason);
        EXPECT_EQ(audit[i].operator_name, expected[i].operator_name);
        if (i) {
            EXPECT_GT(audit[i].id, audit[i - 1].id);
        }
    }
    // Not even the database's own statements change or remove a line.
    for (const char* sql : {"UPDATE audit SET reason = 'nothing to see'", "DELETE FROM audit",
                            "UPDATE audit SET operator = 'nobody' WHERE action = 'hide'"}) {
        SCOPED_TRACE(sql);
        const std::string why = run_sql(where(), sql);
        // Both databases have to refuse with the same words. Looking for them, and not just for
        // any error, keeps a mistake in the statement from passing as a refusal.
        EXPECT_NE(why.find("only appended to"), std::string::npos) << why;
    }
    EXPECT_EQ(store->audit().size(), 3u);
    EXPECT_EQ(store->audit()[0].reason, expected[0].reason);
}

// The changes are made through one store and the version is read through another, so the number
// cannot live in a store's memory. The checks ask only that it grows, not by how much.
TEST_P(StoreTest, TheVersionGoesUpWithEveryChangeFromAnyConnection) {
    std::unique_ptr<Store> other = open_again();
    const int64_t start = store->version();
    const Entry e = [&] {
        bool created = false;
        return other->add(entry_for("versioned", 1, 1, 10, 1), "versioned", created);
    }();
    const int64_t added = store->version();
    EXPECT_GT(added, start);
    bool created = true;
    other->add(entry_for("versioned", 1, 1, 10, 1), "versioned", created);
    EXPECT_FALSE(created);
    EXPECT_EQ(store->version(), added) << "nothing added, nothing changed";
    ASSERT_EQ(other->set_hidden(e.id, true, record_by("alice", "why", 1)), Moderation::DONE);
    const int64_t hidden = store->version();
    EXPECT_GT(hidden, added);
    ASSERT_EQ(other->set_hidden(e.id, false, record_by("alice", "", 2)), Moderation::DONE);
    EXPECT_GT(store->version(), hidden);
}

TEST_P(StoreTest, AnOldBoardGetsModerationWithEveryEntryShown) {
    store.reset();
    make_old_board(where(), {genuine_replay(0), genuine_replay(1)});
    store = open_again();
    ASSERT_EQ(store->board_size(GENUINE_REPLAYS[0].variant, GENUINE_REPLAYS[0].skill), 1);
    EXPECT_FALSE(store->find(1)->hidden);
    ASSERT_EQ(store->set_hidden(1, true, record_by("alice", "old cheat", 1)), Moderation::DONE);
    EXPECT_EQ(store->board_size(GENUINE_REPLAYS[0].variant, GENUINE_REPLAYS[0].skill), 0);
    // Opening the store a second time must leave the moderation as it is: were the upgrade run
    // again, entry 1 would be shown once more.
    store = open_again();
    EXPECT_TRUE(store->find(1)->hidden);
    EXPECT_FALSE(store->find(2)->hidden);
    EXPECT_EQ(store->audit().size(), 1u);
}

// A board of before players had keys: its entries unclaimed and listed as
// they were, its audit kept line for line and taking players' changes.
TEST_P(StoreTest, AnOldBoardsEntriesAreUnclaimedAndItsAuditTakesPlayersChanges) {
    store.reset();
    // The audit table made here accepts only hide and unhide, and its one line names entry 9,
    // which does not exist. Opening the store has to let in other actions, such as the rename
    // below, and still keep that line.
    make_old_board(where(), {genuine_replay(0), genuine_replay(1)}, true);
    store = open_again();
    for (int64_t id : {1, 2}) {
        const Entry e = *store->find(id);
        EXPECT_EQ(e.player, "");
        EXPECT_EQ(e.key_id, "");
        EXPECT_EQ(shown_name(e), "OLD");
    }
    const std::string seed(32, '\x07');
    const std::string key = player_key::public_key(seed), id = player_key::key_id(key);
    Entry signed_entry = entry_for("signed", 1, 0, 700, 10, "OLD");
    // The entry carries the key as base64url text, while the key's id was worked out from the raw
    // key before that encoding.
    signed_entry.public_key = player_key::base64url(key);
    signed_entry.key_id = id;
    bool created = false;
    const Entry added = store->add(signed_entry, "signed", created);
    ASSERT_TRUE(created);
    // The unclaimed entries held nothing: the first key to enter the name holds it.
    EXPECT_EQ(added.player, id);
    EXPECT_EQ(shown_name(added), "OLD");
    // An empty answer means the rename was done. The name belongs to the player and not to the
    // entry, so the new one shows on an entry that was added before.
    EXPECT_EQ(store->rename_player(id, "NEWER", record_by("dave", "asked by mail", 20)), "");
    EXPECT_EQ(shown_name(*store->find(added.id)), "NEWER");
    // Entry 1 bears the same old name but belongs to no player, so renaming the player must leave
    // it alone.
    EXPECT_EQ(shown_name(*store->find(1)), "OLD");
    store = open_again();
    const std::vector<AuditRecord> audit = store->audit();
    // Two lines, the old hide and the rename. Taking the name with the signed upload wrote none,
    // so the audit holds only what operators did.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].action, "hide");
    EXPECT_EQ(audit[0].entry, 9);
    EXPECT_EQ(audit[0].operator_name, "carol");
    EXPECT_EQ(audit[1].action, "rename");
    EXPECT_EQ(audit[1].player, id);
    EXPECT_EQ(audit[1].detail, "NEWER");
    EXPECT_EQ(audit[1].operator_name, "dave");
}

TEST_P(StoreTest, EachPictureIsClaimedByOneAndTakenFromTheStoreOnceMade) {
    // The kinds of picture as the store's calls number them. The claims below give the entry, the
    // kind, the time now and the time before which an unfinished claim counts as abandoned.
    const int GIF = 0, POSTER = 1;
    const int64_t now = 1700000000000;
    if (GetParam() == "sqlite") {
        // One process shares nothing: every claim is its own, again and again.
        for (int i = 0; i < 3; i++) EXPECT_EQ(store->claim_picture(7, GIF, now, now - 1000).state, PictureClaim::MINE);
        // Storing a finished picture has no effect on what is claimed next in this kind: the
        // following claim is again the caller's to make and does not hand out the bytes.
        store->picture_made(7, GIF, "GIF89a...", 1000);
        EXPECT_EQ(store->claim_picture(7, GIF, now, now - 1000).state, PictureClaim::MINE);
        return;
    }
    // Several servers ask at once: one makes it.
    const int servers = 4;
    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < servers; i++) stores.push_back(open_again());
    std::vector<PictureClaim::State> got(servers);
    std::vector<std::thread> threads;
    for (int i = 0; i < servers; i++)
        threads.emplace_back([&, i] { got[i] = stores[i]->claim_picture(7, GIF, now, now - 240000).state; });
    for (std::thread& t : threads) t.join();
    // One server is told to make the picture and the other three that it is being made. Two of the
    // first kind would mean the same work done twice.
    EXPECT_EQ(std::count(got.begin(), got.end(), PictureClaim::MINE), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), PictureClaim::MAKING), servers - 1);
    // The poster of the same entry is another picture.
    EXPECT_EQ(store->claim_picture(7, POSTER, now, now - 240000).state, PictureClaim::MINE);

    std::string gif = "GIF89a";
    // 300 steps go past 255, so each value of a byte occurs, zero included, and the picture has to
    // come back as binary data.
    for (int i = 0; i < 300; i++) gif += (char)i;
    store->picture_made(7, GIF, gif, 10000);
    const PictureClaim made = stores[1]->claim_picture(7, GIF, now + 1, now - 240000);
    EXPECT_EQ(made.state, PictureClaim::MADE);
    EXPECT_TRUE(made.bytes == gif);

    // A failed one may be tried again at once; an abandoned one once stale.
    store->picture_failed(7, POSTER);
    EXPECT_EQ(stores[2]->claim_picture(7, POSTER, now + 2, now - 240000).state, PictureClaim::MINE);
    EXPECT_EQ(stores[3]->claim_picture(7, POSTER, now + 3, now - 240000).state, PictureClaim::MAKING);
    // The claim was made at now + 2 and the limit is now + 3, so it counts as abandoned and passes
    // to the one asking. A line earlier the limit lay 240000 ms before now, and the same claim
    // still held.
    EXPECT_EQ(stores[3]->claim_picture(7, POSTER, now + 300000, now + 3).state, PictureClaim::MINE);
    // A finished picture is never stale.
    EXPECT_EQ(stores[3]->claim_picture(7, GIF, now + 900000, now + 800000).state, PictureClaim::MADE);

    // Within the budget the most recently made stay.
    for (int64_t entry = 20; entry < 24; entry++) {
        ASSERT_EQ(store->claim_picture(entry, GIF, now, now - 1).state, PictureClaim::MINE);
        store->picture_made(entry, GIF, std::string(4000, (char)entry), 10000);
        // The pause gives each picture a later time than the one before, since the store keeps the
        // most recent and pictures made in the same millisecond would have no clear order.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int64_t entry : {22, 23}) EXPECT_EQ(store->claim_picture(entry, GIF, now, now - 1).state, PictureClaim::MADE);
    // Each picture has 4000 bytes and the budget is 10000, so two fit with 8000 and a third would
    // make 12000. The latest two, 22 and 23, stay; 20, 21 and the small older one of entry 7 are
    // gone and may be claimed anew.
    for (int64_t entry : {7, 20, 21}) EXPECT_EQ(store->claim_picture(entry, GIF, now, now - 1).state, PictureClaim::MINE);
}

// A day's course stands on its day's board while the board is open (the day,
// UTC, and an hour's grace either side), and on the Classic board always.
TEST_P(StoreTest, DailyClimbGamesStandOnTheirDaysBoard) {
    int64_t day;
    ASSERT_TRUE(parse_date("2026-12-16", &day));
    int64_t now = day * DAY_MS + 10 * 3600000;
    VerifierPool pool({BOARD, "--verify-worker"}, 2, 8, std::chrono::seconds(60));
    // The clock reads now by reference, so setting the variable moves the board's time. The case
    // goes forward and back through the days in this way without waiting.
    Board board(
        *store, [&](const std::string& r) { return pool.verify(r); }, [&] { return now; });
    std::vector<std::string> games;
    for (int n = 0; n < 5; n++) {
        // The first four games are Easy and the last is Hard, each with its own n so that the
        // board takes them as different games. An empty string means that no such game could be
        // made.
        games.push_back(daily_game(day, n == 4 ? SKILL_HARD : SKILL_EASY, n));
        ASSERT_FALSE(games.back().empty()) << n;
    }

    const struct {
        const char* what;
        int game;
        int64_t at;  // ms after the day began
        bool counts;
        const char* refused;
    } cases[] = {
        {"during the day", 0, 10 * 3600000, true, nullptr},
        {"in the grace hour after it", 1, DAY_MS + 3600000 - 1, true, nullptr},
        {"after the grace hour", 2, DAY_MS + 3600000, false, "closed at 2026-12-17T01:00:00Z"},
        {"well before the day", 3, -3600000 - 1, false, "has not begun"},
        {"Hard, its own table", 4, 0, true, nullptr},
    };
    std::vector<int64_t> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The times stand on both sides of the limits: one millisecond before the end of the grace
        // hour still counts, the end itself does not, and one millisecond before the earlier grace
        // hour begins is too soon.
        now = day * DAY_MS + c.at;
        const Reply r = board.upload(games[c.game]);
        // A game that comes too early or too late is still taken as a new entry. Only its place on
        // the day's board is refused, and the reply says why.
        ASSERT_EQ(r.status, 201) << r.body;
        const nlohmann::json j = body_of(r);
        ids.push_back(j["id"]);
        EXPECT_EQ(j["variant"], "Classic");
        EXPECT_EQ(j.contains("daily"), c.counts) << r.body;
        if (c.counts) {
            EXPECT_EQ(j["daily"]["date"], "2026-12-16");
        }
        if (c.refused) {
            EXPECT_NE(j["daily_refused"].get<std::string>().find(c.refused), std::string::npos) << r.body;
        }
    }
    // Every game stands on the Classic boards whatever its day.
    EXPECT_EQ(store->board_size(MODE_CLASSIC, SKILL_EASY), 4);
    EXPECT_EQ(store->board_size(MODE_CLASSIC, SKILL_HARD), 1);

    // Three days on, the day's board is long closed but can still be read, and the day after it
    // has begun, so next is given.
    now = (day + 3) * DAY_MS;
    const Reply daily = board.daily("2026-12-16");
    ASSERT_EQ(daily.status, 200) << daily.body;
    const nlohmann::json d = body_of(daily);
    EXPECT_EQ(d["date"], "2026-12-16");
    EXPECT_EQ(d["seed"], daily_seed(day));
    EXPECT_EQ(d["previous"], "2026-12-15");
    EXPECT_EQ(d["next"], "2026-12-17");
    ASSERT_EQ(d["boards"]["easy"].size(), 2u) << daily.body;
    ASSERT_EQ(d["boards"]["hard"].size(), 1u);
    EXPECT_EQ(d["boards"]["hard"][0]["id"], ids[4]);
    std::vector<int64_t> easy = {d["boards"]["easy"][0]["id"], d["boards"]["easy"][1]["id"]};
    // Which of the two games scored higher is not known here, so the ids are sorted to check who
    // is on the board. The order by score is checked separately below.
    std::sort(easy.begin(), easy.end());
    EXPECT_EQ(easy, (std::vector<int64_t>{ids[0], ids[1]}));
    EXPECT_GE(d["boards"]["easy"][0]["score"], d["boards"]["easy"][1]["score"]);
    EXPECT_EQ(d["boards"]["easy"][0]["daily"]["rank"], 1);
    EXPECT_EQ(d["boards"]["easy"][1]["daily"]["rank"], 2);

    // The same game again names its day; a hidden one leaves the day's board.
    const Reply again = board.upload(games[0]);
    // The same file comes back three days later, after the board closed, and still names its day:
    // the place was settled at the first upload and is not judged again.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(body_of(again)["daily"]["date"], "2026-12-16");
    AuditRecord note;
    note.reason = "test";
    note.operator_name = "test";
    ASSERT_EQ(store->set_hidden(ids[0], true, note), Moderation::DONE);
    EXPECT_EQ(store->daily_size(day, SKILL_EASY), 1);
    // Whichever of the two was hidden, the one that is left has to be first now, as on the other
    // boards.
    EXPECT_EQ(body_of(board.daily("2026-12-16"))["boards"]["easy"][0]["daily"]["rank"], 1);

    // The page lists the day's games and leads to the days around it.
    const Reply page = board.daily_page("2026-12-16");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/watch/" + std::to_string(ids[1]) + "\""), std::string::npos);
    EXPECT_EQ(page.body.find("/watch/" + std::to_string(ids[0]) + "\""), std::string::npos) << "hidden";
    EXPECT_NE(page.body.find("href=\"/daily/2026-12-15\""), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/daily/2026-12-17\""), std::string::npos);
    // Today's board is the default, and there is no later day to go to.
    now = day * DAY_MS + 5;
    // No date means the day of the board's clock, here five milliseconds old. The day after has
    // not come, so next is null and the page has no link to it.
    EXPECT_EQ(body_of(board.daily(""))["date"], "2026-12-16");
    EXPECT_TRUE(body_of(board.daily(""))["next"].is_null());
    EXPECT_EQ(board.daily_page("").body.find("href=\"/daily/2026-12-17\""), std::string::npos);

    // Only real days from the first daily climb to today have a board.
    for (const char* date : {"2026-12-17", "2025-12-31", "2026-02-29", "2026-12-1", "today", "2026-12-16/x"}) {
        // With the clock on 2026-12-16 the 17th is still to come, 2026 has no 29 February, and a
        // day of one digit or text after the date is not a date. Each gets 404 from the JSON and
        // from the page alike.
        SCOPED_TRACE(date);
        EXPECT_EQ(board.daily(date).status, 404);
        EXPECT_EQ(board.daily_page(date).status, 404);
    }
    // A game of no day names none.
    const Reply plain = board.upload(genuine_replay(0));
    ASSERT_EQ(plain.status, 201);
    EXPECT_FALSE(body_of(plain).contains("daily"));
    EXPECT_FALSE(body_of(plain).contains("daily_refused"));
}

// These strings are what GetParam returns, and the picture case compares against "sqlite", so they
// must stay as they are. They also name the tests, as in
// Kinds/StoreTest.ReplayBytesComeBackExactly/sqlite, and GoogleTest allows only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Kinds, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
