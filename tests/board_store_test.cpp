// The board's storage, the same cases over both kinds: a SQLite file in a
// temporary folder and a real PostgreSQL server this test starts itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "store.h"
#include "support/board_support.h"
#include "support/game_fixture.h"

namespace {

class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            const std::string why = PostgresServer::missing();
            if (!why.empty()) GTEST_SKIP() << why;
            postgres_ = std::make_unique<PostgresServer>();
            ASSERT_TRUE(postgres_->running()) << postgres_->error();
            where_ = postgres_->url();
        } else {
            where_ = folder_.path() + "/board.sqlite";
        }
        store = open_store(where_);
    }

    std::unique_ptr<Store> open_again() { return open_store(where_); }

    // An entry for the bytes, as the board makes it after verification.
    static Entry entry_for(const std::string& bytes, int32_t variant, int32_t skill, uint32_t score, int64_t uploaded,
                           const std::string& name = "PILOT") {
        Entry e;
        e.variant = variant;
        e.skill = skill;
        e.name = name;
        e.score = score;
        e.lines = (int32_t)(score / 3);
        e.frames = 2000 + score;
        e.uploaded = uploaded;
        e.sha256 = sha256_hex(bytes);
        return e;
    }

    // Adds an entry whose replay is only the text: distinct text, distinct entry.
    Entry add(const std::string& bytes, int32_t variant, int32_t skill, uint32_t score, int64_t uploaded) {
        bool created = false;
        const Entry e = store->add(entry_for(bytes, variant, skill, score, uploaded), bytes, created);
        EXPECT_TRUE(created) << bytes;
        return e;
    }

    std::unique_ptr<Store> store;

private:
    TempFolder folder_;
    std::unique_ptr<PostgresServer> postgres_;
    std::string where_;
};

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
    wanted.id = made.id;
    expect_same(made, wanted);
    ASSERT_TRUE(store->find(made.id));
    expect_same(*store->find(made.id), wanted);
    ASSERT_TRUE(store->find_by_hash(wanted.sha256));
    expect_same(*store->find_by_hash(wanted.sha256), wanted);

    // The same bytes again, even with other figures, give back the first entry.
    Entry again = entry_for("replay one", 1, 0, 5, 1800000000000);
    created = true;
    const Entry kept = store->add(again, "replay one", created);
    EXPECT_FALSE(created);
    expect_same(kept, wanted);
    EXPECT_EQ(store->board_size(2, 1), 1);
    EXPECT_EQ(store->board_size(1, 0), 0);

    EXPECT_FALSE(store->find(made.id + 1000));
    EXPECT_FALSE(store->find_by_hash(sha256_hex("never added")));
}

TEST_P(StoreTest, SameBytesAddedAtOnceFromSeveralConnectionsMakeOneEntry) {
    const int adders = 4, rounds = 8;
    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < adders; i++) stores.push_back(open_again());
    for (int round = 0; round < rounds; round++) {
        const std::string bytes = "contested replay " + std::to_string(round);
        std::vector<int64_t> got(adders, 0);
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
    EXPECT_EQ(store->board_size(1, 0), rounds);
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
    add("another board", 2, 1, 10000, 100);

    // By hand: 900 (3000), 900 (4000), 700 (2000, the first added), 700 (2000,
    // the second), 500 (1000), 500 (5000), 50.
    const std::vector<int64_t> expected = {entries[1].id, entries[4].id, entries[3].id, entries[5].id,
                                           entries[2].id, entries[0].id, entries[6].id};
    const std::vector<Entry> board = store->board(3, 1, 0, 100);
    EXPECT_EQ(ids(board), expected);
    for (size_t place = 0; place < board.size(); place++) EXPECT_EQ(store->rank(board[place]), (int64_t)place + 1);
    EXPECT_EQ(store->rank(*store->find_by_hash(sha256_hex("other board"))), 1);
}

TEST_P(StoreTest, PagesOfABoardFollowOffsetAndLimit) {
    std::vector<int64_t> all;
    for (int i = 0; i < 25; i++) all.push_back(add("paged " + std::to_string(i), 1, 1, 1000 - (uint32_t)i * 7, i).id);
    EXPECT_EQ(ids(store->board(1, 1, 0, 100)), all);
    std::vector<int64_t> paged;
    for (int offset = 0; offset < 25; offset += 10) {
        const std::vector<Entry> page = store->board(1, 1, offset, 10);
        EXPECT_EQ(page.size(), offset < 20 ? 10u : 5u);
        for (const Entry& e : page) paged.push_back(e.id);
    }
    EXPECT_EQ(paged, all);
    EXPECT_EQ(ids(store->board(1, 1, 24, 1)), std::vector<int64_t>{all[24]});
    EXPECT_EQ(ids(store->board(1, 1, 3, 2)), (std::vector<int64_t>{all[3], all[4]}));
    EXPECT_TRUE(store->board(1, 1, 25, 10).empty());
    EXPECT_TRUE(store->board(1, 1, 999999999, 100).empty());
}

TEST_P(StoreTest, BoardSizesAreCountedPerVariantAndSkill) {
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
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(uint8_t)(i * 131 + i / 977);
    const std::vector<std::string> replays = {every_byte, std::string("\0\0\xff\0", 4), std::string(5000, '\xff'),
                                              big};
    std::vector<int64_t> made;
    for (size_t i = 0; i < replays.size(); i++) made.push_back(add(replays[i], 1, 0, 10, (int64_t)i).id);
    for (size_t i = 0; i < replays.size(); i++) {
        const std::optional<std::string> back = store->replay(made[i]);
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(back->size(), replays[i].size()) << i;
        EXPECT_TRUE(*back == replays[i]) << i;
    }
    EXPECT_FALSE(store->replay(made.back() + 1000));
}

TEST_P(StoreTest, GifIsKeptAndReplacedPerEntry) {
    const int64_t a = add("gif a", 1, 0, 10, 1).id;
    const int64_t b = add("gif b", 1, 0, 20, 2).id;
    EXPECT_FALSE(store->gif(a));
    const std::string first = std::string("GIF89a\0\x01\xff\0;", 11);
    store->put_gif(a, first);
    ASSERT_TRUE(store->gif(a));
    EXPECT_TRUE(*store->gif(a) == first);
    EXPECT_FALSE(store->gif(b));
    const std::string second = std::string("GIF89a") + std::string(70000, '\0') + "\xff;";
    store->put_gif(a, second);
    EXPECT_TRUE(*store->gif(a) == second);
    EXPECT_FALSE(store->gif(a + b + 1000));
}

TEST_P(StoreTest, EverythingIsThereAfterClosingAndOpeningAgain) {
    std::vector<Entry> before;
    for (int i = 0; i < 5; i++) before.push_back(add(std::string("kept\0", 5) + std::to_string(i), 2, 0, 100 * i, i));
    store->put_gif(before[2].id, "GIF89a kept");
    store.reset();

    store = open_again();
    const std::vector<Entry> board = store->board(2, 0, 0, 100);
    ASSERT_EQ(board.size(), 5u);
    for (size_t place = 0; place < 5; place++) expect_same(board[place], before[4 - place]);
    EXPECT_EQ(*store->replay(before[3].id), std::string("kept\0", 5) + "3");
    EXPECT_EQ(*store->gif(before[2].id), "GIF89a kept");
    bool created = false;
    store->add(entry_for(std::string("kept\0", 5) + "1", 2, 0, 1, 1), std::string("kept\0", 5) + "1", created);
    EXPECT_FALSE(created);
    // A new entry never takes an old one's number.
    const Entry later = add("added after reopening", 2, 0, 1, 99);
    for (const Entry& e : before) EXPECT_GT(later.id, e.id);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
