/*
 * Builds the Atom feeds of games that took first place on a variant and skill board or on a daily
 * climb. A request's name is checked, then answered from the feed kept for that name while the
 * store's version and the base address still match. Otherwise whole boards are read in rank order,
 * reduced to the entries that were first on arrival, sorted newest first, cut to the feed's length
 * and written as XML. The kept feeds are shared between requests under a mutex, which is not held
 * while a feed is made.
 */
#include "feeds.h"

#include <algorithm>

#include "board.h"
#include "core/types.h"
#include "random/daily.h"
#include "xml_writer.h"

namespace {

// A feed says what is new: readers that follow it have seen the older ones.
const size_t FEED_ENTRIES = 50;
// The daily feed looks back this far for days with first places.
const int64_t DAILY_FEED_DAYS = 366;
const int64_t BOARD_PAGE = 1000;
const char* const ATOM = "http://www.w3.org/2005/Atom";

// Newest first; equal upload times fall back to the higher id, so the order stays strict, as
// std::sort needs.
bool later(const Entry& a, const Entry& b) { return a.uploaded != b.uploaded ? a.uploaded > b.uploaded : a.id > b.id; }

class Writer : public XmlWriter {
public:
    Writer() : XmlWriter("feed", true) {}
    void link(const std::string& rel, const std::string& href, const char* type = nullptr) {
        open("link");
        attr("rel", rel);
        attr("href", href);
        if (type) attr("type", type);
        close();
    }
};

// Counts 40 frames to a second and drops the remainder: 5000 frames are 125 seconds, "2:05".
// Minutes are not carried into hours.
std::string play_time(int64_t frames) {
    char text[32];
    snprintf(text, sizeof text, "%lld:%02lld", (long long)(frames / 40 / 60), (long long)(frames / 40 % 60));
    return text;
}

}  // namespace

// Needs the whole board, best entry first. With upload times 30, 10, 20 down the board, 30 and 10
// are kept: 10 came before the better 30, while 20 came when 10 was already above it.
std::vector<Entry> first_places(const std::vector<Entry>& entries) {
    // Down the board, an entry was first when it came exactly when every
    // entry above it came later.
    std::vector<Entry> firsts;
    const Entry* earliest = nullptr;
    for (const Entry& e : entries) {
        // A hidden entry is neither listed nor allowed to become earliest, so it cannot keep those
        // below it out.
        if (e.hidden) continue;
        if (!earliest || later(*earliest, e)) {
            firsts.push_back(e);
            earliest = &e;
        }
    }
    std::sort(firsts.begin(), firsts.end(), later);
    return firsts;
}

// Records must come newest first, since the first one dates the whole feed.
std::string atom_feed(const FeedHead& head, const std::vector<FeedRecord>& records, const std::string& base) {
    Writer w;
    w.open("feed");
    w.attr("xmlns", ATOM);
    w.element("id", head.self);
    w.element("title", head.title);
    w.element("updated", records.empty() ? head.updated : iso_time(records.front().entry.uploaded));
    w.link("self", head.self, "application/atom+xml");
    w.link("alternate", head.alternate, "text/html");
    w.open("author");
    w.element("name", "Skerrow score board");
    w.element("uri", base + "/");
    w.close();
    w.element("generator", "skerrow-board");
    for (const FeedRecord& r : records) {
        const Entry& e = r.entry;
        const std::string watch = base + "/watch/" + std::to_string(e.id);
        const std::string when = iso_time(e.uploaded);
        const std::string name = e.name.empty() ? "(no name)" : e.name;
        w.open("entry");
        // The same game can be first on its board and on its day's: two records.
        w.element("id", r.daily ? watch + "#daily-climb" : watch);
        w.element("title", name + ": " + std::to_string(e.score) + ", first on " + r.board);
        w.element("published", when);
        w.element("updated", when);
        w.link("alternate", watch, "text/html");
        w.open("author");
        w.element("name", name);
        w.close();
        w.open("category");
        w.attr("term", r.daily ? "daily-climb" : board_slug(e.variant, e.skill));
        w.attr("label", r.board);
        w.close();
        w.open("summary");
        w.attr("type", "text");
        w.text(name + " took first place on " + r.board + " with " + std::to_string(e.score) + " points, " +
               std::to_string(e.lines) + " lines in " + play_time(e.frames) + ", uploaded " + when + ".");
        w.close();
        w.close();
    }
    w.close();
    return w.finish();
}

Reply Board::feed(const std::string& name, const std::string& base) {
    const bool daily = name == "daily";
    int32_t variant = 0, skill = -1;
    if (!daily) {
        const size_t dash = name.find('-');
        if (dash != std::string::npos) {
            variant = variant_from_text(name.substr(0, dash));
            skill = skill_from_text(name.substr(dash + 1));
        }
        // The parsers take any case, so comparing with the slug leaves one spelling per board, and
        // feeds_ gets no extra keys from "Classic-Easy".
        if (variant == 0 || skill < 0 || board_slug(variant, skill) != name) return not_found_page();
    }
    Reply r;
    r.content_type = "application/atom+xml";
    // Feed readers ask often and the boards change seldom: a feed is made
    // again only when the store says anything changed.
    const int64_t version = store_.version();
    {
        std::lock_guard<std::mutex> lock(feeds_mutex_);
        const auto kept = feeds_.find(name);
        // The base is compared too because the kept body has it written into its links and ids.
        if (kept != feeds_.end() && kept->second.version == version && kept->second.base == base) {
            r.body = kept->second.body;
            return r;
        }
    }

    std::vector<FeedRecord> records;
    FeedHead head;
    head.self = base + feed_path(name);
    head.updated = iso_time(0);
    if (daily) {
        head.title = "Skerrow daily climb: new first places";
        head.alternate = base + "/daily";
        const int64_t last = std::min(today(), (int64_t)DAILY_LAST_DAY);
        // A day's games come within the day and an hour either side: once
        // enough are found, only the day before can still hold newer ones.
        int64_t enough_at = DAILY_FIRST_DAY - 2;
        for (int64_t day = last; day >= DAILY_FIRST_DAY && day > last - DAILY_FEED_DAYS && day >= enough_at - 1; day--) {
            for (int32_t s = SKILL_EASY; s <= SKILL_HARD; s++) {
                // The size serves as the limit below, so one call reads the day's whole board.
                const int64_t size = store_.daily_size(day, s);
                if (size == 0) continue;
                const std::string board = "the daily climb of " + date_text(day) + ", " + skill_title(s);
                for (const Entry& e : first_places(store_.daily_board(day, s, 0, size)))
                    records.push_back({e, board, true});
            }
            // Set once, after both skills of the day: if day 200 brings the count to 50, day 199
            // is still read and day 198 is not.
            if (records.size() >= FEED_ENTRIES && enough_at < DAILY_FIRST_DAY) enough_at = day;
        }
    } else {
        head.title = std::string("Skerrow ") + variant_title(variant) + " " + skill_title(skill) + ": new first places";
        head.alternate = base + "/#" + name;
        std::vector<Entry> entries;
        for (int64_t offset = 0;; offset += BOARD_PAGE) {
            const std::vector<Entry> page = store_.board(variant, skill, offset, BOARD_PAGE);
            entries.insert(entries.end(), page.begin(), page.end());
            // A short page ends the board: 2500 entries take three reads, and so do exactly 2000,
            // the last one empty.
            if ((int64_t)page.size() < BOARD_PAGE) break;
        }
        const std::string board = std::string(variant_title(variant)) + " " + skill_title(skill);
        for (const Entry& e : first_places(entries)) records.push_back({e, board, false});
    }
    // Each board's firsts are sorted by themselves, but the daily ones were joined by day and
    // skill, so they must be merged before the cut below drops the oldest.
    std::stable_sort(records.begin(), records.end(),
                     [](const FeedRecord& a, const FeedRecord& b) { return later(a.entry, b.entry); });
    if (records.size() > FEED_ENTRIES) records.resize(FEED_ENTRIES);
    r.body = atom_feed(head, records, base);

    std::lock_guard<std::mutex> lock(feeds_mutex_);
    feeds_[name] = {version, base, r.body};
    return r;
}

std::string feed_path(const std::string& name) { return "/feeds/" + name + ".atom"; }
