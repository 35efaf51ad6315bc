// Atom feeds of new first places: one per board and one for the daily climbs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store.h"

// The entries that took first place on their board when they came: each
// scored more than every entry uploaded before it (ties go to the earlier
// upload, as on the boards). entries: the whole board in its order, hidden
// entries left out, so that one taken down neither stands in a feed nor
// holds a place from those after it. Newest first.
std::vector<Entry> first_places(const std::vector<Entry>& entries);

struct FeedRecord {
    Entry entry;
    std::string board;  // "Classic Easy", "the daily climb of 2026-12-01, Hard"
    bool daily = false;
};

struct FeedHead {
    std::string title;
    std::string self;       // the feed's own absolute address, also its id
    std::string alternate;  // the page of its board
    std::string updated;    // RFC 3339, when no record says later
};

// The feed as an Atom document (RFC 4287); base: the board's public address,
// for the watch pages' links.
std::string atom_feed(const FeedHead& head, const std::vector<FeedRecord>& records, const std::string& base);
