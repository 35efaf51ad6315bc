// The player's score plot, read back as XML: what a browser and a screen
// reader find in it, and where its points land.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <vector>

#include "plot.h"

namespace {

// Draws plots from small hand-made lists of points with score_plot_svg and examines the SVG as a
// parsed document rather than as text. Svg holds the document and answers XPath queries: all()
// gives the text of what was found, one() insists on a single match, and polyline_points() turns a
// line's attribute into numbers for comparing positions. The tests assert parsed() before they
// query, since a failed parse leaves no XPath context.
const int64_t DAY = 86400000;
// In milliseconds, like DAY, and a midnight in UTC, so that whole days added to it are midnights
// too: 2 * DAY later is labelled 2026-12-03 00:00.
const int64_t DEC_1_2026 = 1796083200000;  // 2026-12-01T00:00:00Z

class Svg {
public:
    // XML_PARSE_NONET keeps the parser off the network. The prefix s is registered because XPath
    // 1.0 has no default namespace: a plain "svg" would not match an element in the SVG namespace.
    explicit Svg(const std::string& text)
        : doc_(xmlReadMemory(text.data(), (int)text.size(), "plot.svg", nullptr, XML_PARSE_NONET), xmlFreeDoc) {
        if (!doc_) return;
        context_.reset(xmlXPathNewContext(doc_.get()));
        xmlXPathRegisterNs(context_.get(), (const xmlChar*)"s", (const xmlChar*)"http://www.w3.org/2000/svg");
    }
    bool parsed() const { return doc_ != nullptr; }
    std::vector<std::string> all(const std::string& xpath) const {
        std::vector<std::string> found;
        // The result owns its node set, so it must live until the loop is done. Nodes found by a
        // query belong to the document.
        std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
            xmlXPathEvalExpression((const xmlChar*)xpath.c_str(), context_.get()), xmlXPathFreeObject);
        // nodesetval can be null when nothing matched or the expression is no node set; both count
        // as nothing found.
        if (!result || !result->nodesetval) return found;
        for (int i = 0; i < result->nodesetval->nodeNr; i++) {
            // For an attribute this is its value, for an element the text inside it. The returned
            // copy belongs to the caller and is freed below.
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            found.push_back(text ? (const char*)text : "");
            xmlFree(text);
        }
        return found;
    }
    // With any other count than one it returns text such as "(0 found)", which fails the caller's
    // comparison and tells how many there were.
    std::string one(const std::string& xpath) const {
        const auto found = all(xpath);
        return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " found)";
    }

private:
    // The context points into the document, so it must be destroyed first: keep context_ declared
    // after doc_.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc_;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context_{nullptr, xmlXPathFreeContext};
};

// Splits at spaces, then at the comma: "10,20 30,40" gives (10, 20), then goes on at index 6 for
// (30, 40). A part that does not start with a number makes stod throw.
std::vector<std::pair<double, double>> polyline_points(const std::string& points) {
    std::vector<std::pair<double, double>> xy;
    size_t at = 0;
    while (at < points.size()) {
        size_t end = points.find(' ', at);
        if (end == std::string::npos) end = points.size();
        const std::string pair = points.substr(at, end - at);
        const size_t comma = pair.find(',');
        xy.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
        at = end + 1;
    }
    return xy;
}

TEST(ScorePlot, IsAnAccessibleSelfContainedPictureWithItsTextEscaped) {
    const std::string title = "Scores of <b>ALICE</b> & \"Bob\"";
    const std::string text = score_plot_svg({{DEC_1_2026, 1200, 1, 0, false}}, title);
    const Svg svg(text);
    ASSERT_TRUE(svg.parsed()) << text;
    EXPECT_EQ(svg.one("/s:svg/@role"), "img");
    // The parser undoes the escaping, so getting the original title back shows that it was escaped
    // exactly once.
    EXPECT_EQ(svg.one("/s:svg/s:title"), title);
    EXPECT_EQ(svg.one("/s:svg/@aria-label"), title);
    EXPECT_EQ(text.find("<b>"), std::string::npos) << "the title's markup is text, not elements";
    EXPECT_TRUE(svg.all("//s:b").empty());
    // Nothing runs and nothing is fetched: no script, no handlers, no links out.
    EXPECT_TRUE(svg.all("//s:script | //s:foreignObject | //s:image | //s:use").empty());
    // local-name() ignores prefixes, so xlink:href is caught along with plain href.
    EXPECT_TRUE(svg.all("//@*[starts-with(name(), 'on')] | //@*[local-name() = 'href']").empty());
    EXPECT_EQ(text.find("<?xml"), std::string::npos) << "it must stand inside a page as it is";
}

TEST(ScorePlot, OneLineAndLegendPerBoardWithPointsPlacedByTimeAndScore) {
    const std::vector<PlotPoint> points = {
        {DEC_1_2026 + 2 * DAY, 3000, 1, 0, false},  // out of order: the line follows time
        {DEC_1_2026, 1000, 1, 0, false},
        {DEC_1_2026 + DAY, 2000, 1, 0, false},
        {DEC_1_2026 + DAY, 500, 2, 1, false},
        {DEC_1_2026 + 3 * DAY, 2500, 0, 0, true},
    };
    const Svg svg(score_plot_svg(points, "ALICE"));
    ASSERT_TRUE(svg.parsed());
    // Five points on three boards: three games on Classic Easy and one on each of the others.
    EXPECT_EQ(svg.all("//s:polyline").size(), 3u);
    const auto legend = svg.all("/s:svg/s:text");
    EXPECT_EQ(legend, (std::vector<std::string>{"Classic Easy", "Arcade Hard", "Daily climb Easy"}));
    // The daily climbs are told apart without their colour.
    EXPECT_EQ(svg.all("//s:polyline[@stroke-dasharray]").size(), 1u);
    EXPECT_EQ(svg.all("//s:circle/s:title").size(), points.size());
    EXPECT_EQ(svg.all("//s:circle/s:title[. = 'Classic Easy: 3000 on 2026-12-03 00:00 UTC']").size(), 1u);

    // The SVG y axis grows downwards, so a higher score must have a smaller y.
    const auto classic = polyline_points(svg.all("//s:polyline/@points")[0]);
    ASSERT_EQ(classic.size(), 3u);
    for (size_t i = 1; i < classic.size(); i++) {
        EXPECT_GT(classic[i].first, classic[i - 1].first) << "later to the right";
        EXPECT_LT(classic[i].second, classic[i - 1].second) << "higher scores up";
    }
    // The same time is the same x on every line; the same score the same y.
    const auto arcade = polyline_points(svg.all("//s:polyline/@points")[1]);
    ASSERT_EQ(arcade.size(), 1u);
    // Both are at DEC_1_2026 + DAY, which is the second of the Classic points once they are sorted
    // by time.
    EXPECT_DOUBLE_EQ(arcade[0].first, classic[1].first);
    // Every point inside the plot's frame.
    const double left = std::stod(svg.one("/s:svg/s:rect/@x")), top = std::stod(svg.one("/s:svg/s:rect/@y"));
    const double right = left + std::stod(svg.one("/s:svg/s:rect/@width"));
    const double bottom = top + std::stod(svg.one("/s:svg/s:rect/@height"));
    for (const std::string& line : svg.all("//s:polyline/@points"))
        for (auto [x, y] : polyline_points(line)) {
            EXPECT_GT(x, left);
            EXPECT_LT(x, right);
            // The best score may lie on the frame's top edge; the other three sides must not be
            // touched.
            EXPECT_GE(y, top);
            EXPECT_LT(y, bottom);
        }
}

TEST(ScorePlot, AxesHaveAFewRoundLabelledTicks) {
    struct Case {
        const char* what;
        std::vector<PlotPoint> points;
        std::vector<std::string> scores;  // the score axis's labels, bottom up
        std::string first_time;           // the first time tick's label
    };
    // The top label is the first step at or above the best score: 4321 with steps of 2k ends at
    // 6k. With scores of 0 alone the axis still reaches 1, so it has a height. A thousand days
    // before December 2026 is March 2024, so the first whole year to mark is 2025. The huge score
    // is beyond a signed 32-bit integer.
    const std::vector<Case> cases = {
        {"one game: a day around it",
         {{DEC_1_2026 + 12 * 3600000, 4321, 3, 1, false}},
         {"0", "2k", "4k", "6k"},
         "12-01 00:00"},
        {"a week",
         {{DEC_1_2026 + 3600000, 10, 1, 0, false}, {DEC_1_2026 + 7 * DAY, 95, 1, 0, false}},
         {"0", "50", "100"},
         "2026-12-01"},
        {"years, a score of nothing",
         {{DEC_1_2026 - 1000 * DAY, 0, 1, 0, false}, {DEC_1_2026, 0, 1, 1, false}},
         {"0", "1"},
         "2025"},
        {"a huge score",
         {{DEC_1_2026, 4000000000u, 1, 0, false}, {DEC_1_2026 + 100 * DAY, 1, 1, 0, false}},
         {"0", "1000M", "2000M", "3000M", "4000M"},
         "2026-12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Svg svg(score_plot_svg(c.points, "plot"));
        ASSERT_TRUE(svg.parsed());
        // In the first group, texts anchored at their end are the score labels, apart from the
        // last one, which is left out; those anchored in the middle belong to the time axis.
        EXPECT_EQ(svg.all("/s:svg/s:g[1]/s:text[@text-anchor = 'end'][position() < last()]"), c.scores);
        const auto times = svg.all("/s:svg/s:g[1]/s:text[@text-anchor = 'middle']");
        EXPECT_GE(times.size(), 1u);
        EXPECT_LE(times.size(), 5u);
        // The size check above does not stop the test, so the first element is read only if there
        // is one.
        if (!times.empty()) EXPECT_EQ(times[0], c.first_time);
    }
}

TEST(ScorePlot, NoScoresSaysSo) {
    const Svg svg(score_plot_svg({}, "BOB"));
    ASSERT_TRUE(svg.parsed());
    EXPECT_EQ(svg.one("/s:svg/s:title"), "BOB");
    // Being the single text directly under the root, it also shows that there is no legend.
    EXPECT_EQ(svg.one("/s:svg/s:text"), "No scores yet");
    EXPECT_TRUE(svg.all("//s:polyline").empty());
}

}  // namespace
