// The board's pages: plain HTML and one style sheet, no scripts or outside fonts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board.h"
#include "player_key.h"
#include "core/types.h"
#include "gifs.h"
#include "random/daily.h"
#include "web_files.h"
#include "pages.h"
#include "plot.h"

namespace fs = std::filesystem;

namespace {

// Set once at start-up, before any request.
std::string public_url_;
// While false, watch pages neither link to an MP4 nor name one in their head tags. Read without a
// lock, so it has to be set before requests are served.
bool videos_made_ = false;
std::string favicon_png_;

// The sizes told to sites that preview a link. They must agree with the pictures and videos as
// made, since a reader of the tags may lay out its preview from them.
const int POSTER_W = 320, POSTER_H = 240;
const int VIDEO_W = 320 * VIDEO_SCALE, VIDEO_H = 240 * VIDEO_SCALE;
// A watch page whose animation is still being made loads itself again after
// this long: about the time a poster takes, and the Retry-After of a picture.
const int WATCH_REFRESH_SECONDS = RETRY_AFTER_SECONDS;
const char* const ICON_NAME = "org.skerrow.Skerrow.png";

// Makes plain text fit for element text and for attributes in either kind of quote: A<B becomes
// A&lt;B. Apply it once, as a second pass would turn &lt; into &amp;lt;. Bytes outside ASCII other
// than the mark pass through unchanged.
std::string escape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        // The mark of a name another player holds: the pages stay ASCII.
        if (s.compare(i, 2, "\xc2\xb7") == 0) {
            // The mark is two bytes in UTF-8. The extra step of i skips the second, which would
            // otherwise be copied out alone as a broken character.
            out += "&middot;";
            i++;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// meta: more tags for the head, already escaped.
std::string head(const std::string& title, const std::string& description, const std::string& meta = "") {
    // Title and description are escaped here, so callers pass them raw; escaping them first would
    // show the entities to the reader. The body is left open for the caller to fill and for TAIL
    // to close. The icon and manifest are linked only when there are files to serve.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           escape(title) + "</title>\n<meta name=\"description\" content=\"" + escape(description) + "\">\n" + meta +
           (favicon_png_.empty() ? "" : "<link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">\n") +
           (!web_file("manifest.webmanifest") ? "" : "<link rel=\"manifest\" href=\"" + web_prefix() + "manifest.webmanifest\">\n") +
           "<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n";
}

// For feed readers and browsers that find feeds by the page they are on.
std::string feed_link(const std::string& name, const std::string& title) {
    return "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" + escape(title) + "\" href=\"" +
           feed_path(name) + "\">\n";
}

// Open Graph tags carry their key in the property attribute, the Twitter card and description tags
// in name, hence two helpers. Both escape the content, so it is passed raw.
std::string meta_property(const char* property, const std::string& content) {
    return std::string("<meta property=\"") + property + "\" content=\"" + escape(content) + "\">\n";
}

std::string meta_name(const char* name, const std::string& content) {
    return std::string("<meta name=\"") + name + "\" content=\"" + escape(content) + "\">\n";
}

// Closes the body and the document that head() opened, so it comes last on each page built with
// head(). Pages from dressed_page bring their own ending and must not add it.
const char* const TAIL =
    "<footer>Every score on this board is a replay the server has played through the game's own code to its end. "
    "Send yours with <code><span>skerrow-replay</span> <span>upload</span> <span>--scores</span> <span>--server</span> <span>URL</span></code>: "
    "it signs them with your key, and your name leads to your page. A name in grey was sent without a key "
    "(unclaimed): anyone may have entered it. A name with a mark, as in NAME&middot;3f2a, is another player's "
    "than the one who entered it first.</footer>\n</body>\n</html>\n";

// An entry's name: leading to its player's page when a key signed it; an
// unclaimed one leads to the game, as names did before there were players.
std::string name_link(const Entry& e) {
    // The result is finished HTML with the name already escaped, so callers insert it as it
    // stands. An empty name still gets text, or the link would have nothing to click.
    const std::string name = shown_name(e);
    const std::string text = name.empty() ? std::string("<i>no name</i>") : escape(name);
    if (e.player.empty())
        return "<a class=\"unclaimed\" href=\"/watch/" + std::to_string(e.id) + "\" title=\"Watch this game\">" + text +
               "</a>";
    return "<a href=\"/player/" + e.player + "\" title=\"The player&#39;s page\">" + text + "</a>";
}

Reply page(int status, const std::string& html) {
    Reply r;
    r.status = status;
    r.body = html;
    r.content_type = "text/html; charset=utf-8";
    return r;
}

// The game runs at 40 frames a second and part seconds are dropped: 5000 frames are 125 seconds,
// shown as 2:05. Minutes are not folded into hours, so 150000 frames read 62:30.
std::string seconds_text(int64_t frames) {
    char text[32];
    snprintf(text, sizeof text, "%lld:%02lld", (long long)(frames / 40 / 60), (long long)(frames / 40 % 60));
    return text;
}

// A board's entries in order: place, the name leading to its player (or,
// unclaimed, to the game), score, lines, the date leading to the game, and
// the replay file.
std::string entries_table(const std::vector<Entry>& entries) {
    std::string html = "<table>\n<thead><tr><th>#</th><th>Name</th><th>Score</th><th>Lines</th><th>Date</th>"
                       "<th><span class=\"hidden\">Replay file</span></th></tr></thead>\n<tbody>\n";
    // Places are simply counted from 1, so the entries must come sorted and from the very top of a
    // board. A list starting further down would be numbered wrongly, and equal scores still get
    // different numbers.
    int place = 0;
    for (const Entry& e : entries) {
        const std::string id = std::to_string(e.id);
        // The full time goes into the datetime attribute, while its first ten characters, the
        // date, are what the visitor reads.
        const std::string date = iso_time(e.uploaded);
        html += "<tr><td class=\"place\">" + std::to_string(++place) + "</td><td class=\"name\">" + name_link(e) +
                "</td><td class=\"number\">" + std::to_string(e.score) + "</td><td class=\"number\">" +
                std::to_string(e.lines) + "</td><td class=\"date\"><a href=\"/watch/" + id + "\" title=\"Watch this game\"><time datetime=\"" + date +
                "\">" + date.substr(0, 10) + "</time></a></td><td class=\"file\"><a href=\"/replays/" + id +
                "\" download title=\"Download the replay\">replay</a></td></tr>\n";
    }
    return html + "</tbody>\n</table>\n";
}

// One of the browser game's pages as the board serves it: its files found
// under the content-named folder, the board's own head tags, attributes on the
// body that tell its scripts where things are, and a header of the board's.
std::string dressed_page(const std::string& name, const std::string& head_tags, const std::string& body_attributes,
                         const std::string& header) {
    // Works by finding literal tags in the page. When the page has no plain <head> or <body>, or
    // has them in the wrong order, the result is empty, and callers must have another answer
    // ready: play_page gives a 404 and watch_page its plain page.
    std::string html = web_page(name);
    size_t head_at = html.find("<head>");
    const size_t body_at = html.find("<body>");
    if (head_at == std::string::npos || body_at == std::string::npos || body_at < head_at) return "";
    // The game's service worker takes the whole site, for the pages offline.
    html.replace(body_at, 6, "<body" + body_attributes + " data-app-scope=\"/\">\n" + header);
    // After the character set, which must come in the first kilobyte.
    const std::string charset = "<meta charset=\"utf-8\">";
    const size_t charset_at = html.find(charset);
    // The 6 taken off here is added back at the insertion, which is written for the length of
    // "<head>". If the 22-character charset tag starts at 30, head_at becomes 46 and the insertion
    // lands at 52, just behind the tag. Without such a tag it lands just behind <head>.
    head_at = charset_at != std::string::npos && charset_at < body_at ? charset_at + charset.size() - 6 : head_at;
    // The base tag has to precede the relative addresses it is meant for: with it they resolve
    // into the content-named folder although the page itself is served from elsewhere.
    html.insert(head_at + 6, "\n<base href=\"" + web_prefix() + "\">\n" + head_tags +
                                 (favicon_png_.empty() ? "" : "<link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">\n"));
    return html;
}

}  // namespace

Reply Board::play_page() {
    // Without the browser game's files there is nothing to play, so the address answers like an
    // unknown one. The pages below leave out their links to it on the same test.
    if (web_prefix().empty()) return not_found_page();
    const std::string html =
        dressed_page("index.html",
                     meta_name("description", "Play Skerrow in the browser: the same game, exact to the pixel, and "
                                              "send your games to this score board."),
                     " data-upload=\"/api/replays\"",
                     "<header class=\"board-links\"><a href=\"/\">Score board</a> <a href=\"/daily\">Daily climb</a></header>\n");
    return html.empty() ? not_found_page() : page(200, html);
}

// Serves a kept copy, checked in two steps: within VERSION_LOOK_MS of the last look it goes out
// without touching the store, and after that it goes out if the store's version is unchanged. Only
// a new upload count or a new version makes the page be rendered again.
Reply Board::front_page() {
    const auto now = std::chrono::steady_clock::now();
    // Taken before rendering, like the version. If the count moves while the page is being made,
    // the kept count no longer matches and the next request renders again.
    const uint64_t uploads = uploads_;
    {
        std::lock_guard<std::mutex> lock(front_mutex_);
        if (!front_.empty() && front_uploads_ == uploads &&
            now - front_checked_ < std::chrono::milliseconds(VERSION_LOOK_MS))
            return page(200, front_);
    }
    // Read before the boards: a change made meanwhile is then seen at the next look.
    const int64_t version = store_.version();
    {
        // The lock was let go while the version was read, so the kept page may have been replaced
        // by another request and all of it is compared afresh.
        std::lock_guard<std::mutex> lock(front_mutex_);
        if (!front_.empty() && front_uploads_ == uploads && front_version_ == version) {
            // The copy is still right, so only the time of the look moves on, and the store is
            // left alone for another interval.
            front_checked_ = now;
            return page(200, front_);
        }
    }
    // Rendered without the lock, so that other requests can still be answered from the copy. The
    // price is that two requests may render the same page at once, and the later one to finish is
    // kept.
    std::string html = render_front_page();
    std::lock_guard<std::mutex> lock(front_mutex_);
    // The four fields belong together and change under one lock. A page stored with another
    // rendering's count or version could be served as current when it is not.
    front_ = html;
    front_uploads_ = uploads;
    front_version_ = version;
    front_checked_ = now;
    return page(200, html);
}

std::string Board::render_front_page() {
    std::string feeds, feed_names;
    // Feeds, navigation and boards are three passes over the same loops, so they list the boards
    // in the same order. The loops count through the mode values, which therefore have to be
    // consecutive: a variant added after the last one is missed until the bounds change.
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) {
            const std::string title = std::string(variant_title(variant)) + " " + skill_title(skill);
            feeds += feed_link(board_slug(variant, skill), "New first places: " + title);
            feed_names += "<a href=\"" + feed_path(board_slug(variant, skill)) + "\">" + title + "</a> ";
        }
    feeds += feed_link("daily", "New first places: daily climb");
    feed_names += "<a href=\"" + feed_path("daily") + "\">Daily climb</a>";
    std::string html = head("Skerrow score board",
                            "High scores of Skerrow, each a replay the board has played through the game to check it.",
                            feeds);
    html += "<header><h1>Skerrow score board</h1><p>Six boards, one per variant and skill. "
            "Every entry was replayed here and scored what it claims.</p>\n<nav>";
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++)
            html += "<a href=\"#" + board_slug(variant, skill) + "\">" + variant_title(variant) + " " + skill_title(skill) +
                    "</a> ";
    html += "<a href=\"/daily\">Daily climb</a></nav></header>\n<main class=\"boards\">\n";
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) {
            // The section's id is the target of the navigation above and of the "All boards" link
            // on watch pages. All of them build it with board_slug, so they stay in step.
            html += "<section class=\"board\" id=\"" + board_slug(variant, skill) + "\">\n<h2>" + variant_title(variant) +
                    " <span>" + skill_title(skill) + "</span></h2>\n";
            // Reads from offset 0, as entries_table numbers its rows from 1.
            const std::vector<Entry> entries = store_.board(variant, skill, 0, BOARD_TOP);
            if (entries.empty()) {
                // This branch closes the section itself, because continue skips the line that
                // closes it for a board with entries.
                html += "<p class=\"empty\">No scores yet.</p>\n</section>\n";
                continue;
            }
            html += entries_table(entries) + "</section>\n";
        }
    html += "</main>\n<p class=\"feeds\">New first places as Atom feeds: " + feed_names + "</p>\n";
    html += TAIL;
    return html;
}

// Refusals come first: 404 for an unknown entry, 410 for a hidden one, then the answers about
// rivals. After that come two forms of the page: one in which the browser game plays the replay,
// and a plain one with pictures for when the game's files are not there.
Reply Board::watch_page(const std::string& id_text, const PictureReady& ready, const std::string& vs_text) {
    const std::optional<Entry> found = entry(id_text);
    if (!found) return not_found_page();
    if (found->hidden) return gone_page();
    const Entry& e = *found;
    const std::string id = std::to_string(e.id);
    // The games raced beside it: of its own course only, each a ghost.
    std::vector<Entry> rivals;
    if (!vs_text.empty()) {
        size_t start = 0;
        // Splits at commas. With "12,15" the parts are 12 and 15: the last search finds no comma,
        // min() puts the end at 5, and start becomes 6, which ends the loop. Since start may equal
        // the size, a trailing comma gives one more, empty part, which is looked up too.
        while (start <= vs_text.size()) {
            const size_t comma = std::min(vs_text.find(',', start), vs_text.size());
            const std::string other = vs_text.substr(start, comma - start);
            const std::optional<Entry> rival = entry(other);
            // A hidden rival gets the same answer as one that never was, so this address does not
            // tell the two apart. The visitor's own text goes into the message, and message_page
            // escapes it.
            if (!rival || rival->hidden) return message_page(404, "No entry " + other + " to race against.");
            // An empty course matches nothing, not even another empty one: two games whose course
            // is unknown cannot be said to share it.
            if (rival->course.empty() || rival->course != e.course)
                return message_page(400, "Entry " + other + " is a game of another course: only games of the same "
                                          "rock, variant, skill and tuning race each other.");
            // The game itself, a repeated rival and any beyond the third are passed over silently.
            // They have still been through the checks above, so a bad id in fourth place refuses
            // the whole page.
            if (rival->id != e.id && rivals.size() < 3 &&
                std::none_of(rivals.begin(), rivals.end(), [&](const Entry& r) { return r.id == rival->id; }))
                rivals.push_back(*rival);
            start = comma + 1;
        }
    }
    const std::string board = std::string(variant_title(e.variant)) + " " + skill_title(e.skill);
    // Kept unescaped, because it goes into the title and the meta tags, which are escaped by their
    // helpers. Where it goes straight into HTML, it is escaped on the spot.
    const std::string name = shown_name(e).empty() ? "(no name)" : shown_name(e);
    // The heading's name leads to the player's page when a key signed the game.
    const std::string heading = e.player.empty()
                                    ? escape(name)
                                    : "<a href=\"/player/" + e.player + "\" title=\"The player&#39;s page\">" + escape(name) + "</a>";
    // The place on the variant's board. The place in the daily climb is a separate count, asked of
    // daily_rank where it is shown.
    const int64_t place = store_.rank(e);
    // A link shared anywhere shows who, which board and how much, over a
    // frame of the game itself.
    const std::string title = name + ": " + std::to_string(e.score) + " on " + board + " - Skerrow";
    const std::string description = name + " scored " + std::to_string(e.score) + " with " + std::to_string(e.lines) +
                                    " lines in " + seconds_text(e.frames) + " on the " + board +
                                    " board, place " + std::to_string(place) + ". Watch the replay.";
    // Absolute only when a public URL is set. Without one it is a path from the root, which works
    // for a browser on the page but may not for a site that previews the link.
    const std::string poster = public_url_ + "/replays/" + id + ".png";
    std::string meta = meta_property("og:type", "website") + meta_property("og:site_name", "Skerrow score board") +
                       meta_property("og:title", title) + meta_property("og:description", description) +
                       meta_property("og:image", poster) + meta_property("og:image:type", "image/png") +
                       meta_property("og:image:width", std::to_string(POSTER_W)) +
                       meta_property("og:image:height", std::to_string(POSTER_H)) +
                       meta_property("og:image:alt", "The last seconds of " + name + "'s game");
    // Left out without a public URL, as a bare path would not name the page to anyone outside.
    if (!public_url_.empty()) meta += meta_property("og:url", public_url_ + "/watch/" + id);
    // Chat programs that play linked videos play this one, sound and all.
    // Made when first asked for, as the page's pictures are: the link says so.
    const std::string video = "/replays/" + id + ".mp4";
    // Stays empty when no videos are made, so both forms of the page can insert it without asking
    // again.
    std::string video_link;
    if (videos_made_) {
        meta += meta_property("og:video", public_url_ + video) + meta_property("og:video:type", "video/mp4") +
                meta_property("og:video:width", std::to_string(VIDEO_W)) +
                meta_property("og:video:height", std::to_string(VIDEO_H));
        video_link = " <a class=\"video\" href=\"" + video +
                     "\" title=\"The game as an MP4 video with its sound (made when first asked for: it may take a "
                     "minute)\">Download video</a>";
    }
    meta += meta_name("twitter:card", "summary_large_image") + meta_name("twitter:title", title) +
            meta_name("twitter:description", description) + meta_name("twitter:image", poster);
    if (!web_prefix().empty()) {
        // The game plays in the page; only the poster of its link is made, at once.
        ready(e.id, PictureKind::POSTER);
        // heading, video_link and the result of race_lines are finished HTML and go in as they
        // are. A day below 0 means the game belongs to no daily climb, and the sentence about it
        // is left out.
        const std::string header =
            "<header class=\"board-links\"><a href=\"/#" + board_slug(e.variant, e.skill) + "\">&larr; All boards</a>"
            "<h1>" + heading + "</h1><p>" + board + ", place " + std::to_string(place) + ", score " +
            std::to_string(e.score) + ", " + std::to_string(e.lines) + " lines" +
            (e.day >= 0 ? ". The <a href=\"/daily/" + date_text(e.day) + "\">daily climb of " + date_text(e.day) +
                              "</a>, place " + std::to_string(store_.daily_rank(e))
                        : std::string()) +
            ". <a href=\"/replays/" + id + "\" download>Download the replay</a>" + video_link + "</p>" +
            race_lines(e, rivals) +
            "<noscript><p><a href=\"/replays/" + id + ".gif\">Watch it as an animation</a> (made when first asked for: "
            "it may take a minute).</p></noscript></header>\n";
        // Tells the page's scripts which replay to load. Rivals follow in one attribute with
        // spaces between them: rivals 12 and 15 give "/replays/12 /replays/15".
        std::string attributes = " data-replay=\"/replays/" + id + "\"";
        if (!rivals.empty()) {
            attributes += " data-vs=\"";
            for (size_t i = 0; i < rivals.size(); i++)
                attributes += (i ? " /replays/" : "/replays/") + std::to_string(rivals[i].id);
            attributes += "\"";
        }
        // The entry's title is put in with the head tags, near the top of the head. That order
        // matters to the next step, which keeps the first title and cuts the second.
        const std::string html = dressed_page("watch.html", "<title>" + escape(title) + "</title>\n" +
                                                  meta_name("description", description) + meta,
                                              attributes, header);
        // The page's own title gives way to the entry's.
        std::string dressed = html;
        // Erases from the second opening tag through its closing tag, whose 8 characters are the 8
        // added. The search starts at first + 1 so that it does not find the first title again. An
        // empty page has no titles, and nothing is erased.
        const size_t first = dressed.find("<title>"), second = dressed.find("<title>", first + 1);
        if (second != std::string::npos) dressed.erase(second, dressed.find("</title>", second) + 8 - second);
        // If the page could not be dressed, nothing is returned here and the plain page below is
        // built instead, with the same meta tags.
        if (!dressed.empty()) return page(200, dressed);
    }
    // The page names only pictures that are there, so a browser never loads
    // one that is still being made: the animation when made, else the
    // poster with a word that the animation comes, else that word alone.
    // The poster is asked for first: it is made in a moment.
    const PictureState still = ready(e.id, PictureKind::POSTER);
    const PictureState gif = ready(e.id, PictureKind::GIF);
    // The page reloads itself only while the animation is on its way. Once it is ready, or when it
    // is not being made at all, there is nothing to wait for and the page stays put.
    if (gif == PictureState::BEING_MADE)
        meta += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(WATCH_REFRESH_SECONDS) + "\">\n";
    std::string html = head(title, description, meta);
    html += "<header><p><a href=\"/#" + board_slug(e.variant, e.skill) + "\">&larr; All boards</a></p><h1>" +
            heading + "</h1><p>" + board + ", place " + std::to_string(place) + "</p>" +
            (e.day >= 0 ? "<p class=\"daily\">The <a href=\"/daily/" + date_text(e.day) + "\">daily climb of " +
                              date_text(e.day) + "</a>, place " + std::to_string(store_.daily_rank(e)) + "</p>"
                        : std::string()) +
            "</header>\n<main class=\"watch\">\n";
    const std::string making = "<p class=\"making\">The animation of this game is being made. This page shows it "
                               "when it is ready: it loads itself again every " +
                               std::to_string(WATCH_REFRESH_SECONDS) + " seconds.</p>\n";
    // When the animation is neither ready nor being made, no branch applies: the page shows no
    // picture and no promise of one, only the figures and the downloads.
    if (gif == PictureState::READY)
        html += "<img class=\"game\" src=\"/replays/" + id + ".gif\" width=\"640\" height=\"480\" alt=\"The game of " +
                escape(name) + " as it was played\">\n";
    else if (still == PictureState::READY && gif == PictureState::BEING_MADE)
        html += "<img class=\"game\" src=\"/replays/" + id + ".png\" width=\"640\" height=\"480\" alt=\"The last seconds of " +
                escape(name) + "'s game\">\n" + making;
    else if (gif == PictureState::BEING_MADE)
        html += "<div class=\"game waiting\">" + making + "</div>\n";
    // The exact frame count stands beside the playing time because seconds_text drops the part
    // below a second.
    html += "<dl>\n<dt>Score</dt><dd>" + std::to_string(e.score) + "</dd>\n<dt>Lines</dt><dd>" +
            std::to_string(e.lines) + "</dd>\n<dt>Playing time</dt><dd>" + seconds_text(e.frames) + " (" +
            std::to_string(e.frames) + " frames)</dd>\n<dt>Uploaded</dt><dd><time datetime=\"" + iso_time(e.uploaded) +
            "\">" + iso_time(e.uploaded) + "</time></dd>\n</dl>\n<p class=\"downloads\"><a href=\"/replays/" + id +
            "\" download>Download the replay</a>" + video_link + "</p>\n</main>\n";
    html += TAIL;
    return page(200, html);
}

// Gives two independent pieces: the rivals of this visit, then links offering other games to race.
// Either may be missing, and the result is empty when both are.
std::string Board::race_lines(const Entry& e, const std::vector<Entry>& rivals) {
    std::string html;
    if (!rivals.empty()) {
        html += "<p class=\"race\">Raced against ";
        for (size_t i = 0; i < rivals.size(); i++)
            html += std::string(i ? ", " : "") + "<a href=\"/watch/" + std::to_string(rivals[i].id) + "\">" +
                    escape(shown_name(rivals[i]).empty() ? "(no name)" : shown_name(rivals[i])) + "</a> (" +
                    std::to_string(rivals[i].score) + ")";
        html += ", flown beside it as ghosts.</p>";
    }
    // A day's game can race the day's other best games of its course.
    if (e.day < 0 || e.course.empty()) return html;
    std::string others;
    int listed = 0;
    // Asks for one more than is offered, because the entry itself may be among the day's best and
    // is skipped. With an offer of five, six are read, and five remain once its own is dropped.
    for (const Entry& o : store_.daily_board(e.day, e.skill, 0, RACE_OFFERED + 1)) {
        // The course is compared although day and skill already match, since watch_page refuses a
        // rival of another course and such a link would lead to an error.
        if (o.id == e.id || o.course != e.course || listed >= RACE_OFFERED) continue;
        listed++;
        // Each link names a single rival and replaces the ones being raced now; it does not add to
        // them.
        others += "<li><a href=\"/watch/" + std::to_string(e.id) + "?vs=" + std::to_string(o.id) + "\">Race against " +
                  escape(shown_name(o).empty() ? "(no name)" : shown_name(o)) + "</a> (" + std::to_string(o.score) + ")</li>";
    }
    if (!others.empty()) html += "<ul class=\"race\">" + others + "</ul>";
    return html;
}

Reply Board::daily_page(const std::string& date) {
    // Everything below uses the parsed day and not the visitor's text, so dates on the page and in
    // its links are written in one form and need no escaping.
    const std::optional<int64_t> day = daily_day(date);
    if (!day) return not_found_page();
    const std::string when = date_text(*day);
    std::string html = head("Daily climb " + when + " - Skerrow score board",
                            "The Skerrow daily climb of " + when +
                                ": the same rock for every player, each score a replay the board has played through.",
                            feed_link("daily", "New first places: daily climb"));
    // Counting ends a grace period after the midnight that closes the day. Characters 11 to 15 of
    // the time are its hours and minutes: a grace of two hours would read 02:00.
    html += "<header><p><a href=\"/\">&larr; All boards</a></p><h1>Daily climb <span>" + when +
            "</span></h1><p>One Classic course for everyone this day, chosen as Daily Climb in the game's start menu. "
            "Games of the day count here until " +
            iso_time((*day + 1) * DAY_MS + DAILY_GRACE_MS).substr(11, 5) + " UTC the day after.</p>\n<nav>";
    // The links stop at the first day there was a climb and at today, so a visitor stepping from
    // day to day is never led to a day outside that range.
    if (*day > DAILY_FIRST_DAY)
        html += "<a href=\"/daily/" + date_text(*day - 1) + "\" rel=\"prev\">&larr; " + date_text(*day - 1) + "</a> ";
    if (*day < today())
        html += "<a href=\"/daily/" + date_text(*day + 1) + "\" rel=\"next\">" + date_text(*day + 1) + " &rarr;</a>";
    html += "</nav>";
    // Any day's course can be climbed again, against that day's ghosts.
    html += "<p class=\"race\">";
    if (!web_prefix().empty()) html += "<a href=\"/play?day=" + when + "\">Race this day</a> in the browser, or ";
    // The remark about the Classic board appears only for past days. On the day itself such a game
    // still counts here, so the sentence just ends.
    html += "race it in the game with <code>skerrow-replay ghosts --date " + when + "</code> and <code>skerrow --daily " +
            when + "</code>" + (*day < today() ? "; such a game stands on the Classic board, not on this day's." : ".") +
            "</p>";
    html += "</header>\n<main class=\"boards\">\n";
    // The skills differ in the section's id, title and entries, and share the one course described
    // above them. Both sections appear even when nobody has played yet.
    for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) {
        const std::string slug = std::string("daily-") + (skill == SKILL_EASY ? "easy" : "hard");
        html += "<section class=\"board\" id=\"" + slug + "\">\n<h2>Daily climb <span>" + skill_title(skill) +
                "</span></h2>\n";
        // From offset 0 again, for the numbering in entries_table.
        const std::vector<Entry> entries = store_.daily_board(*day, skill, 0, BOARD_TOP);
        html += entries.empty() ? "<p class=\"empty\">No scores yet.</p>\n" : entries_table(entries);
        html += "</section>\n";
    }
    html += "</main>\n";
    html += TAIL;
    return page(200, html);
}

// One sentence serves as both the page's description and its text. Pass it raw, as it may quote
// what the visitor typed: head() escapes the one and this function the other.
Reply Board::message_page(int status, const std::string& line) {
    std::string html = head("Skerrow score board", line);
    html += "<header><p><a href=\"/\">&larr; All boards</a></p></header>\n<main>\n<p>" + escape(line) + "</p>\n</main>\n";
    html += TAIL;
    return page(status, html);
}

Reply Board::video_waiting_page(const Entry& e) {
    const std::string watch = "/watch/" + std::to_string(e.id);
    // The refresh tag names no address, so the browser asks again for the one it is at. When the
    // video is ready, that same address answers with it instead of this page.
    std::string html = head("Making the video - Skerrow score board", "The video of this game is being made.",
                            "<meta http-equiv=\"refresh\" content=\"" + std::to_string(WATCH_REFRESH_SECONDS) + "\">\n");
    html += "<header><p><a href=\"" + watch + "\">&larr; Back to the game</a></p><h1>Making the video</h1></header>\n"
            "<main>\n<p class=\"making\">The video of this game is being made. It downloads by itself when it is "
            "ready: this page asks again every " + std::to_string(WATCH_REFRESH_SECONDS) + " seconds.</p>\n</main>\n";
    html += TAIL;
    // The status is 503 and not 200, so that a program fetching the video does not take this page
    // for the file.
    Reply r = page(503, html);
    r.retry_later = true;
    return r;
}

// Answers 410 where not_found_page answers 404: the entry did exist and is gone on purpose, which
// tells crawlers to stop asking for it.
Reply Board::gone_page() {
    // The operator's reason stays in the audit: it may name what a visitor
    // should not read, and the page says no more than that the game went.
    return page(410, head("Taken down - Skerrow score board", "This game was taken down from the Skerrow score board.") +
                         "<header><h1>Taken down</h1><p>This game was taken down from the board by its operators.</p>"
                         "<p><a href=\"/\">All boards</a></p></header>\n" +
                         TAIL);
}

// The common answer to an unknown entry, an unreadable date and a missing browser game. It does
// not repeat what was asked for.
Reply Board::not_found_page() {
    return page(404, head("Not found - Skerrow score board", "No such page on the Skerrow score board.") +
                         "<header><h1>Not found</h1><p><a href=\"/\">All boards</a></p></header>\n" + TAIL);
}

// Kept exactly as given. The pages append paths that begin with a slash, so a URL ending in one
// would give addresses with two.
void set_public_url(const std::string& url) { public_url_ = url; }

void set_videos_made(bool made) { videos_made_ = made; }
const std::string& public_url() { return public_url_; }
std::string board_origin(const std::string& host) {
    // A configured public URL wins over the host name that came with a request. Without one the
    // origin is built from that host, taken as plain http, and with neither it is empty.
    if (!public_url_.empty()) return player_key::origin(public_url_);
    return host.empty() ? "" : player_key::origin("http://" + host);
}

// Finds the icon relative to the program, so no path has to be configured. Every failure just
// leaves the icon empty: the board then runs without one, and head() leaves out the link.
void load_favicon(const std::string& self) {
    std::error_code ec;
    // Symbolic links are resolved first, so a program started through a link still looks beside
    // its real place and not beside the link.
    const fs::path bin = fs::canonical(self, ec).parent_path();
    if (ec) return;
    // Tries the share folder next to the program's own folder, then an icons folder beside the
    // program. The first PNG found ends the search.
    for (const fs::path& icons : {bin / "../share/icons", bin / "icons"}) {
        std::ifstream in(icons / "hicolor/32x32/apps" / ICON_NAME, std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing file needs no check of its own: reading it gives an empty string, which does
        // not begin with the PNG signature either.
        if (png.rfind("\x89PNG", 0) == 0) {
            favicon_png_ = png;
            return;
        }
    }
}

Reply favicon() {
    // Browsers ask for an icon unprompted, so this can be reached although no page links to it.
    if (favicon_png_.empty()) return error_reply(404, "not found");
    Reply r;
    r.content_type = "image/png";
    r.body = favicon_png_;
    return r;
}

Reply Board::style_sheet() {
    Reply r;
    r.content_type = "text/css; charset=utf-8";
    // A raw string, sent as it stands. The class names tie it to the HTML built above and below:
    // unclaimed comes from name_link, waiting and making from watch_page. Renaming one means
    // changing both places. The class hidden moves text off the screen but leaves it for screen
    // readers, as in the table heading for the replay file.
    r.body = R"(:root { color-scheme: light; --ink: #1d1b2e; --paper: #f6f4fb; --line: #d9d4ea; --accent: #6a4fc9; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 system-ui, sans-serif; color: var(--ink); background: var(--paper); }
header, footer, main { max-width: 1200px; margin: 0 auto; padding: 0 16px; }
header h1 { margin: 24px 0 4px; font-size: 1.8rem; }
header p { margin: 4px 0 12px; }
nav a { display: inline-block; margin: 0 10px 6px 0; }
a { color: var(--accent); }
.boards { display: grid; gap: 16px; grid-template-columns: repeat(auto-fit, minmax(min(420px, 100%), 1fr)); }
.board { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 8px 12px 12px; overflow-x: auto; }
.board h2 { margin: 4px 0 8px; font-size: 1.15rem; }
.board h2 span { color: #6b6782; font-weight: normal; }
table { width: 100%; border-collapse: collapse; font-size: 0.92rem; }
th, td { text-align: left; padding: 3px 5px; border-bottom: 1px solid var(--line); white-space: nowrap; }
th:first-child, td:first-child { padding-left: 0; }
th:last-child, td:last-child { padding-right: 0; }
th { font-weight: 600; }
td.number, td.place { font-variant-numeric: tabular-nums; text-align: right; }
td.name { font-family: ui-monospace, monospace; max-width: 9em; overflow: hidden; text-overflow: ellipsis; }
td.name i { font-family: system-ui, sans-serif; color: #6b6782; }
a.unclaimed { color: #6b6782; }
td.file { font-size: 0.85em; }
@media (max-width: 420px) {
  .boards { grid-template-columns: 1fr; }
  .board { padding: 8px 8px 10px; }
  table { font-size: 0.82rem; }
  th, td { padding: 3px 2px; }
  td.name { max-width: 7.5em; }
  td.date { font-size: 0.9em; }
}
.empty { color: #6b6782; }
.player { display: grid; gap: 16px; }
figure.plot { margin: 0; }
figure.plot svg { display: block; max-width: 100%; height: auto; }
.hidden { position: absolute; left: -10000px; }
.watch .waiting { display: flex; align-items: center; justify-content: center; width: 640px; max-width: 100%;
  aspect-ratio: 4 / 3; padding: 24px; background: #fff; border: 1px solid var(--line); color: #6b6782; text-align: center; }
.making { color: #6b6782; }
.watch img.game { display: block; max-width: 100%; height: auto; image-rendering: pixelated; border: 1px solid var(--line); }
.downloads a { display: inline-block; margin: 4px 12px 6px 0; padding: 6px 14px; border: 1px solid var(--accent);
  border-radius: 6px; text-decoration: none; }
.downloads a.video { background: var(--accent); color: #fff; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 4px 16px; }
dt { font-weight: 600; }
dd { margin: 0; font-variant-numeric: tabular-nums; }
footer { margin: 24px auto; color: #6b6782; font-size: 0.9rem; }
.feeds { max-width: 1200px; margin: 16px auto 0; padding: 0 16px; font-size: 0.9rem; }
.feeds a { margin-right: 8px; }
/* a command wraps between its words, never after a hyphen inside an option */
code span { white-space: nowrap; }
)";
    return r;
}

namespace {

// "1" when empty; 0 when not a page number.
int64_t page_number(const std::string& text) {
    if (text.empty()) return 1;
    // At most nine digits, so stoll cannot overflow and throw. A leading zero is refused, which
    // covers 0 itself and leaves each page one spelling: 7 is a page number, 007 is not.
    if (text.size() > 9 || text[0] == '0' || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(text);
}

std::string board_name(const Entry& e) { return std::string(variant_title(e.variant)) + " " + skill_title(e.skill); }

}  // namespace

// Gathers what the HTML page and the JSON both show, so the two cannot disagree. Either a view
// comes back, or nothing does and refused says why. The cheap checks of the key and page number
// come before the first question to the store.
std::optional<Board::PlayerView> Board::player_view(const std::string& key_id, const std::string& page_text,
                                                    std::string& refused) {
    if (!player_key::is_key_id(key_id)) {
        refused = "No player here: a player is named by a key id of 16 hex digits.";
        return std::nullopt;
    }
    const int64_t page = page_number(page_text);
    if (page < 1) {
        // Quotes the visitor's text unescaped, so whoever puts refused into HTML has to escape it.
        // message_page does.
        refused = "Not a page number: " + page_text;
        return std::nullopt;
    }
    // From here on the questions use p->id and not key_id: the key in the address may be one that
    // was joined to a player with another id.
    const std::optional<Player> p = store_.player(key_id);
    if (!p) {
        refused = "No player with the key " + key_id + " has sent a game to this board.";
        return std::nullopt;
    }
    PlayerView v;
    v.player = *p;
    v.page = page;
    v.total = store_.player_size(p->id);
    // Division rounded up, and never below 1. With 50 games a page, 101 games give (101 + 49) / 50
    // = 3 pages, and a player without games still has an empty page 1 that can be shown.
    v.pages = std::max<int64_t>(1, (v.total + PLAYER_PAGE - 1) / PLAYER_PAGE);
    if (page > v.pages) {
        refused = "No page " + std::to_string(page) + ": this player's games fill " + std::to_string(v.pages) + ".";
        return std::nullopt;
    }
    // The offset counts the games on the pages before: page 3 of 50 each starts at offset 100.
    v.entries = store_.player_entries(p->id, (page - 1) * PLAYER_PAGE, PLAYER_PAGE);
    // One item is pushed for each board, empty or not, variant by variant and skill by skill.
    // player_json and player_page walk the same loops with a running index, so changing the order
    // or skipping empty boards here would put scores under the wrong names.
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++)
            v.bests.push_back(store_.player_best(p->id, variant, skill));
    // player_json reads this list with the skill itself as index, so the skills must count up from
    // 0.
    for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++) v.daily_bests.push_back(store_.player_daily_best(p->id, skill));
    v.name = p->name;
    // A player who holds no name goes by the one on the newest game. Page 1 already begins with
    // that game; any other page needs one more query for it. With no games at all the name stays
    // empty.
    if (v.name.empty()) {
        const std::vector<Entry> newest = page == 1 ? v.entries : store_.player_entries(p->id, 0, 1);
        if (!newest.empty()) v.name = shown_name(newest.front());
    }
    return v;
}

Reply Board::player_json(const std::string& key_id, const std::string& page_text) {
    std::string refused;
    const std::optional<PlayerView> v = player_view(key_id, page_text, refused);
    // Every refusal is a 404, a malformed page number included, with the reason in the error.
    if (!v) return error_reply(404, refused);
    nlohmann::json bests = nlohmann::json::array(), daily = nlohmann::json::array(), entries = nlohmann::json::array();
    // The index moves with the inner loop, matching the order in which player_view filled the
    // list: with two skills, the second variant starts at 2.
    size_t i = 0;
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++, i++)
            bests.push_back({{"variant", variant_title(variant)},
                             {"skill", skill_title(skill)},
                             {"entry", v->bests[i] ? entry_json(*v->bests[i]) : nlohmann::json()}});
    // As with the boards above, a skill without a game is listed with a null entry and not left
    // out, so a client finds the same rows for every player.
    for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++)
        daily.push_back({{"skill", skill_title(skill)},
                         {"entry", v->daily_bests[skill] ? entry_json(*v->daily_bests[skill]) : nlohmann::json()}});
    for (const Entry& e : v->entries) entries.push_back(entry_json(e));
    return json_reply(200, {{"id", v->player.id},
                            {"name", v->name},
                            {"keys", v->player.keys},
                            {"bests", bests},
                            {"daily_bests", daily},
                            {"entries", entries},
                            {"total", v->total},
                            {"page", v->page},
                            {"pages", v->pages}});
}

Reply Board::player_page(const std::string& key_id, const std::string& page_text) {
    std::string refused;
    const std::optional<PlayerView> v = player_view(key_id, page_text, refused);
    if (!v) return message_page(404, refused);
    // The player's own id and not the key from the address, so links from here lead to one page
    // whichever of the player's keys was used.
    const std::string& id = v->player.id;
    const std::string name = v->name.empty() ? "Player " + id : v->name;
    // The canonical link makes all of a player's addresses, joined keys and later pages alike,
    // count as one page for search engines. It needs the public URL, as there is no full address
    // to name without it.
    std::string html = head(name + " - Skerrow score board",
                            name + "'s games on the Skerrow score board: personal bests, every game and scores over time.",
                            public_url_.empty() ? "" : "<link rel=\"canonical\" href=\"" + escape(public_url_) + "/player/" + id + "\">\n");
    html += "<header><p><a href=\"/\">&larr; All boards</a> <a href=\"/daily\">Daily climb</a></p><h1>" + escape(name) +
            "</h1><p>Player <code>" + id + "</code>";
    // The first key is left out of the list, which starts at the second. Keys a, b and c give
    // "keys b, c"; with only a and b it reads "key b".
    if (v->player.keys.size() > 1) {
        html += ", also playing with the key";
        html += v->player.keys.size() > 2 ? "s" : "";
        for (size_t k = 1; k < v->player.keys.size(); k++) html += std::string(k > 1 ? "," : "") + " <code>" + v->player.keys[k] + "</code>";
    }
    html += ". " + std::to_string(v->total) + (v->total == 1 ? " game" : " games") + " on this board.</p></header>\n";
    html += "<main class=\"player\">\n<section class=\"board\">\n<h2>Personal bests</h2>\n<table>\n<thead><tr><th>Board</th>"
            "<th>Score</th><th>Place</th><th>Date</th></tr></thead>\n<tbody>\n";
    // Appends one row straight to html. The daily flag decides which date is shown and which
    // ranking is asked, since a daily game has a place both on its day and on its board.
    auto best_row = [&](const std::string& board, const std::string& slug, const std::optional<Entry>& e, bool daily) {
        html += "<tr><td><a href=\"" + slug + "\">" + board + "</a></td>";
        // A board the player has no game on still gets its row, with dashes, so the table has the
        // same rows for every player.
        if (!e) {
            html += "<td class=\"number\">-</td><td class=\"number\">-</td><td></td></tr>\n";
            return;
        }
        // A daily game goes by the day of its climb. The upload date can be a day later, because
        // games are still taken in the grace period after midnight.
        const std::string date = daily ? date_text(e->day) : iso_time(e->uploaded).substr(0, 10);
        html += "<td class=\"number\"><a href=\"/watch/" + std::to_string(e->id) + "\" title=\"Watch this game\">" +
                std::to_string(e->score) + "</a></td><td class=\"number\">" +
                std::to_string(daily ? store_.daily_rank(*e) : store_.rank(*e)) + "</td><td class=\"date\">" +
                (daily ? "<a href=\"/daily/" + date + "\">" + date + "</a>" : date) + "</td></tr>\n";
    };
    // Runs in step with the loops, as in player_json, to pair each board's name with the best that
    // player_view stored for it.
    size_t i = 0;
    for (int32_t variant = MODE_CLASSIC; variant <= MODE_ADRENALINE; variant++)
        for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++, i++)
            best_row(std::string(variant_title(variant)) + " " + skill_title(skill), "/#" + board_slug(variant, skill),
                     v->bests[i], false);
    for (int32_t skill = SKILL_EASY; skill <= SKILL_HARD; skill++)
        best_row(std::string("Daily climb ") + skill_title(skill), "/daily", v->daily_bests[skill], true);
    html += "</tbody>\n</table>\n</section>\n";

    // The plot makes its own query and shows the same games whichever page of the list is open.
    html += "<section class=\"board\">\n<h2>Scores over time</h2>\n" + player_plot(id, name) + "</section>\n";

    html += "<section class=\"board\" id=\"games\">\n<h2>Every game <span>newest first</span></h2>\n";
    // Reached only by a player with no games to show, because player_view has already refused any
    // page past the last.
    if (v->entries.empty()) {
        html += "<p class=\"empty\">No games shown.</p>\n";
    } else {
        html += "<table>\n<thead><tr><th>Date</th><th>Board</th><th>Name</th><th>Score</th><th>Lines</th></tr></thead>\n<tbody>\n";
        // Each row shows the name that game is listed under, which need not be the one in the
        // heading.
        for (const Entry& e : v->entries) {
            const std::string date = iso_time(e.uploaded);
            html += "<tr><td class=\"date\"><time datetime=\"" + date + "\">" + date.substr(0, 10) + "</time></td><td>" +
                    board_name(e) +
                    (e.day >= 0 ? ", <a href=\"/daily/" + date_text(e.day) + "\">daily climb " + date_text(e.day) + "</a>"
                                : std::string()) +
                    "</td><td class=\"name\">" + escape(shown_name(e).empty() ? "(no name)" : shown_name(e)) +
                    "</td><td class=\"number\"><a href=\"/watch/" + std::to_string(e.id) + "\" title=\"Watch this game\">" +
                    std::to_string(e.score) + "</a></td><td class=\"number\">" + std::to_string(e.lines) + "</td></tr>\n";
        }
        html += "</tbody>\n</table>\n";
    }
    // A single page needs no navigation. The links end in #games, so that turning the page returns
    // to the list and not to the top with the bests.
    if (v->pages > 1) {
        html += "<nav>";
        // Going back from page 2 leaves out the page number, since an absent one is read as 1.
        // That way the first page keeps a single address.
        if (v->page > 1)
            html += "<a href=\"/player/" + id + (v->page == 2 ? std::string() : "?page=" + std::to_string(v->page - 1)) +
                    "#games\" rel=\"prev\">&larr; Newer</a> ";
        html += "Page " + std::to_string(v->page) + " of " + std::to_string(v->pages);
        if (v->page < v->pages)
            html += " <a href=\"/player/" + id + "?page=" + std::to_string(v->page + 1) + "#games\" rel=\"next\">Older &rarr;</a>";
        html += "</nav>\n";
    }
    html += "</section>\n</main>\n";
    html += TAIL;
    return page(200, html);
}

std::string Board::player_plot(const std::string& player, const std::string& name) {
    std::vector<PlotPoint> points;
    // Takes the newest PLOTTED_GAMES games in the store's order, newest first. For a player with
    // more, the oldest are left off the plot.
    for (const Entry& e : store_.player_entries(player, 0, PLOTTED_GAMES)) {
        PlotPoint p;
        p.at = e.uploaded;
        p.score = e.score;
        p.variant = e.variant;
        p.skill = e.skill;
        // Only whether the game was a daily one is passed on, not which day; a negative day means
        // it was not.
        p.daily = e.day >= 0;
        points.push_back(p);
    }
    return "<figure class=\"plot\">" + score_plot_svg(points, name + "'s scores over time") + "</figure>\n";
}
