/*
 * Turns a list of scores into one SVG document, returned as a string; nothing is kept between
 * calls. The points are first grouped into a series per board, then their earliest and latest
 * times and their best score fix two mappings from data to picture units. Grid, ticks, lines,
 * markers and legend are all placed through those mappings or the layout constants, and written in
 * document order, so later elements are painted over earlier ones. The helpers before the main
 * function choose round ticks and short labels for the two axes.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "board.h"
#include "xml_writer.h"

namespace {

// The plot is 560 - 64 - 16 = 480 units wide. Three legend columns of 150 take 450 of them, so a
// wider column or a fourth one would run past the frame.
const int WIDTH = 560;
const int LEFT = 64, RIGHT = 16, TOP = 12, PLOT_HEIGHT = 180;
const int AXIS_LABELS = 34;  // below the plot: the time ticks' labels
const int LEGEND_ROW = 18, LEGEND_COLUMN = 150;
// More markers than this on one line say nothing a line does not, and only
// make the picture heavy.
const size_t MOST_MARKERS = 200;
const int64_t HOUR_MS = 3600000;

// Told apart by people with the common colour blindnesses (Okabe and Ito),
// then the page's own accent and ink.
const char* const COLOURS[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                               "#e69f00", "#56b4e9", "#6a4fc9", "#1d1b2e"};

struct Series {
    std::string label;
    bool daily = false;
    std::vector<PlotPoint> points;
};

// The using declaration is needed: the attr declared here would otherwise hide the inherited
// overloads, and the text attributes would no longer compile.
class Svg : public XmlWriter {
public:
    Svg() : XmlWriter("score plot", false) {}
    using XmlWriter::attr;
    void attr(const char* name, double value) { attr(name, number(value)); }

    // One decimal is finer than the eye needs and keeps paths short: 12.34 gives "12.3", and 64
    // gives "64.0", which is cut to "64".
    static std::string number(double v) {
        char s[32];
        snprintf(s, sizeof s, "%.1f", v);
        std::string t = s;
        if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        return t;
    }
};

// gmtime_r makes the text UTC whatever the server's own time zone is. The longest format used
// here, with date, time and "UTC", gives 20 characters for a four-digit year, so a longer one has
// to be checked against the 40 bytes.
std::string format_time(int64_t ms, const char* format) {
    const time_t t = (time_t)(ms / 1000);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[40];
    strftime(text, sizeof text, format, &utc);
    return text;
}

// 12000 as "12k": the axis has little room, and its ticks are round.
std::string score_label(uint64_t v) {
    // Only exact multiples are shortened, so no label is rounded: 2000000 is "2M", 1500000 is
    // "1500k", 2500 stays "2500" and 0 stays "0".
    if (v >= 1000000 && v % 1000000 == 0) return std::to_string(v / 1000000) + "M";
    if (v >= 1000 && v % 1000 == 0) return std::to_string(v / 1000) + "k";
    return std::to_string(v);
}

// A round step (1, 2 or 5 times a power of ten) giving about four ticks up
// to at least top.
uint64_t score_step(uint64_t top) {
    // A quarter of top, rounded up and at least 1, so four steps always reach top. For 12345 it is
    // 3087, magnitude becomes 1000, and of 1000, 2000 and 5000 the first that is large enough is
    // 5000.
    const uint64_t raw = std::max<uint64_t>(1, (top + 3) / 4);
    uint64_t magnitude = 1;
    while (magnitude * 10 <= raw) magnitude *= 10;
    // After the loop above magnitude * 10 is greater than raw, so the 10 matches whenever the
    // smaller factors do not.
    for (uint64_t m : {1, 2, 5, 10})
        if (m * magnitude >= raw) return m * magnitude;
    return 10 * magnitude;
}

struct TimeTicks {
    std::vector<int64_t> at;
    const char* format;
};

int64_t month_start(int year, int month) {  // month from 0, any range
    struct tm t {};
    // Rounds the year down for negative months too, where plain division would round towards zero:
    // month -1 gives the year before and December, month 14 gives the year after and March.
    t.tm_year = year - 1900 + (month >= 0 ? month / 12 : (month - 11) / 12);
    t.tm_mon = ((month % 12) + 12) % 12;
    t.tm_mday = 1;
    // timegm reads the fields as UTC; mktime would shift every tick by the server's time zone.
    return (int64_t)timegm(&t) * 1000;
}

// Ticks on round times (whole hours, days at midnight UTC, first days of
// months) within [from, to], no more than five.
TimeTicks time_ticks(int64_t from, int64_t to) {
    const int64_t span = to - from;
    const int64_t fixed[] = {HOUR_MS,      3 * HOUR_MS,  6 * HOUR_MS,  12 * HOUR_MS,
                             24 * HOUR_MS, 48 * HOUR_MS, 168 * HOUR_MS, 336 * HOUR_MS};
    // Takes the finest step that fits. A quotient of at most 4 means at most five multiples in the
    // range: for 26 hours the quotients are 26, 8 and 4, so the step is 6 hours. Spans of 70 days
    // or more fall through to the months below.
    for (int64_t step : fixed) {
        if (span / step > 4) continue;
        TimeTicks ticks;
        ticks.format = step < 24 * HOUR_MS ? "%m-%d %H:%M" : "%Y-%m-%d";
        // Rounds from up to a multiple of step. The epoch began at midnight UTC, so multiples of a
        // day are midnights as well.
        for (int64_t t = (from + step - 1) / step * step; t <= to; t += step) ticks.at.push_back(t);
        return ticks;
    }
    const time_t first = (time_t)(from / 1000);
    struct tm utc;
    gmtime_r(&first, &utc);
    for (int months : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600}) {
        TimeTicks ticks;
        ticks.format = months < 12 ? "%Y-%m" : "%Y";
        // From the first round month at or after from.
        int year = utc.tm_year + 1900, m = utc.tm_mon;
        // Starts on a round year or month at or before from: with 24 months 2023 becomes 2022,
        // with 3 months August (7) becomes July (6). The loop below then walks forward into the
        // range.
        if (months >= 12) {
            m = 0;
            year -= year % (months / 12);
        } else {
            m -= m % months;
        }
        int64_t t = month_start(year, m);
        while (t < from) {
            m += months;
            t = month_start(year, m);
        }
        // m may run past 11 here; month_start carries the excess into the year.
        for (; t <= to; m += months, t = month_start(year, m)) ticks.at.push_back(t);
        if (ticks.at.size() <= 5) return ticks;
    }
    // Even steps of 50 years gave too many ticks, so just the two ends are labelled.
    return {{from, to}, "%Y"};
}

std::string series_label(const PlotPoint& p) {
    if (p.daily) return std::string("Daily climb ") + skill_title(p.skill);
    return std::string(variant_title(p.variant)) + " " + skill_title(p.skill);
}

}  // namespace

std::string score_plot_svg(const std::vector<PlotPoint>& points, const std::string& title) {
    // One line per board, in the order the boards are listed on the pages.
    std::map<int, Series> by_board;
    for (const PlotPoint& p : points) {
        // The map sorts by this key: variant 1 with skill 1 is 11, variant 3 with skill 0 is 30,
        // and daily climbs are 100 and 101, after all the variants. The order also decides each
        // board's colour and legend place.
        const int key = p.daily ? 100 + p.skill : p.variant * 10 + p.skill;
        Series& s = by_board[key];
        s.label = series_label(p);
        s.daily = p.daily;
        s.points.push_back(p);
    }
    // Rounded up to full rows of three: four boards take two rows, which makes the height 12 + 180
    // + 34 + 36 + 4 = 266.
    const int legend_rows = ((int)by_board.size() + 2) / 3;
    const int height = TOP + PLOT_HEIGHT + AXIS_LABELS + legend_rows * LEGEND_ROW + (legend_rows ? 4 : 0);
    const int plot_width = WIDTH - LEFT - RIGHT;

    Svg svg;
    svg.open("svg");
    svg.attr("xmlns", "http://www.w3.org/2000/svg");
    svg.attr("viewBox", "0 0 " + std::to_string(WIDTH) + " " + std::to_string(height));
    svg.attr("width", WIDTH);
    svg.attr("height", height);
    svg.attr("role", "img");
    svg.attr("aria-label", title);
    svg.attr("font-family", "system-ui, sans-serif");
    svg.attr("font-size", 11);
    svg.element("title", title);

    // Must come before the ranges are worked out, since they start from points[0].
    if (points.empty()) {
        svg.element("desc", "No scores yet.");
        svg.open("rect");
        // Half a unit in, so the one-unit stroke, which is centred on the edge, lies wholly inside
        // the viewBox.
        svg.attr("x", 0.5);
        svg.attr("y", 0.5);
        svg.attr("width", WIDTH - 1);
        svg.attr("height", height - 1);
        svg.attr("fill", "#fff");
        svg.attr("stroke", "#d9d4ea");
        svg.close();
        svg.open("text");
        svg.attr("x", WIDTH / 2);
        svg.attr("y", height / 2);
        svg.attr("text-anchor", "middle");
        svg.attr("fill", "#6b6782");
        svg.attr("font-size", 14);
        svg.text("No scores yet");
        svg.close();
        svg.close();
        return svg.finish();
    }

    int64_t first = points[0].at, last = points[0].at;
    uint32_t best = 0;
    for (const PlotPoint& p : points) {
        first = std::min(first, p.at);
        last = std::max(last, p.at);
        best = std::max(best, p.score);
    }
    // Room either side, so that no point sits on an axis; a single moment
    // gets a day around it.
    int64_t from = first, to = last;
    // Also keeps to - from above zero, which px divides by.
    if (to - from < HOUR_MS) {
        from -= 12 * HOUR_MS;
        to += 12 * HOUR_MS;
    } else {
        const int64_t pad = (to - from) / 25;
        from -= pad;
        to += pad;
    }
    // With only zero scores best counts as 1, so that step and top are not zero and py can divide
    // by top. For a best of 12345 the step is 5000 and top becomes 15000.
    const uint64_t step = score_step(std::max<uint32_t>(best, 1));
    const uint64_t top = (std::max<uint64_t>(best, 1) + step - 1) / step * step;
    auto px = [&](int64_t t) { return LEFT + (double)(t - from) / (double)(to - from) * plot_width; };
    // SVG's y grows downwards, so a score of 0 lies at 192 and top at 12.
    auto py = [&](uint64_t s) { return TOP + PLOT_HEIGHT - (double)s / (double)top * PLOT_HEIGHT; };

    svg.element("desc", std::to_string(points.size()) + (points.size() == 1 ? " score" : " scores") + " on " +
                            std::to_string(by_board.size()) + (by_board.size() == 1 ? " board" : " boards") +
                            " from " + format_time(first, "%Y-%m-%d") + " to " + format_time(last, "%Y-%m-%d") +
                            "; the best is " + std::to_string(best) + ".");

    svg.open("rect");
    svg.attr("x", LEFT);
    svg.attr("y", TOP);
    svg.attr("width", plot_width);
    svg.attr("height", PLOT_HEIGHT);
    svg.attr("fill", "#fff");
    svg.attr("stroke", "#d9d4ea");
    svg.close();

    // The score axis: grid lines at round scores.
    svg.open("g");
    svg.attr("fill", "#6b6782");
    for (uint64_t s = 0; s <= top; s += step) {
        const double y = py(s);
        svg.open("line");
        svg.attr("x1", LEFT);
        svg.attr("x2", LEFT + plot_width);
        svg.attr("y1", y);
        svg.attr("y2", y);
        svg.attr("stroke", "#ece9f5");
        svg.close();
        svg.open("text");
        svg.attr("x", LEFT - 6);
        svg.attr("y", y + 4);
        svg.attr("text-anchor", "end");
        svg.text(score_label(s));
        svg.close();
    }
    // The time axis: round times.
    const TimeTicks ticks = time_ticks(from, to);
    for (int64_t t : ticks.at) {
        const double x = px(t);
        svg.open("line");
        svg.attr("x1", x);
        svg.attr("x2", x);
        svg.attr("y1", TOP + PLOT_HEIGHT);
        svg.attr("y2", TOP + PLOT_HEIGHT + 5);
        svg.attr("stroke", "#6b6782");
        svg.close();
        svg.open("text");
        svg.attr("x", x);
        svg.attr("y", TOP + PLOT_HEIGHT + 18);
        svg.attr("text-anchor", "middle");
        svg.text(format_time(t, ticks.format));
        svg.close();
    }
    svg.open("text");
    svg.attr("x", LEFT + plot_width);
    svg.attr("y", TOP + PLOT_HEIGHT + 31);
    svg.attr("text-anchor", "end");
    svg.text("time (UTC)");
    svg.close();
    svg.close();

    // Counts the boards drawn so far; it picks both the colour and the legend cell.
    int index = 0;
    for (auto& [key, series] : by_board) {
        (void)key;
        const std::string colour = COLOURS[index % (int)(sizeof COLOURS / sizeof COLOURS[0])];
        // A polyline joins its points in the order given, so they must be in time order. Points of
        // the same moment keep the caller's order.
        std::stable_sort(series.points.begin(), series.points.end(),
                         [](const PlotPoint& a, const PlotPoint& b) { return a.at < b.at; });
        svg.open("g");
        svg.attr("stroke", colour);
        svg.attr("fill", colour);
        std::string path;
        for (const PlotPoint& p : series.points)
            path += (path.empty() ? "" : " ") + Svg::number(px(p.at)) + "," + Svg::number(py(p.score));
        svg.open("polyline");
        svg.attr("points", path);
        // Overrides the group's fill, which is there for the markers; otherwise the area under the
        // line would be filled.
        svg.attr("fill", "none");
        svg.attr("stroke-width", 2);
        // Daily climbs dashed: told apart without their colour.
        if (series.daily) svg.attr("stroke-dasharray", "5 3");
        svg.close();
        if (series.points.size() <= MOST_MARKERS) {
            // A board with a single score is visible only through its marker, as a polyline of one
            // point draws nothing. Browsers show the title inside a circle as its tooltip.
            for (const PlotPoint& p : series.points) {
                svg.open("circle");
                svg.attr("cx", px(p.at));
                svg.attr("cy", py(p.score));
                svg.attr("r", 3);
                svg.element("title", series.label + ": " + std::to_string(p.score) + " on " +
                                         format_time(p.at, "%Y-%m-%d %H:%M UTC"));
                svg.close();
            }
        }
        svg.close();

        // Fills the legend row by row: index 4 is row 1, column 1, so its sample line starts at x
        // 214 and y 252.
        const int row = index / 3, column = index % 3;
        const double lx = LEFT + column * LEGEND_COLUMN;
        const double ly = TOP + PLOT_HEIGHT + AXIS_LABELS + row * LEGEND_ROW + 8;
        svg.open("line");
        svg.attr("x1", lx);
        svg.attr("x2", lx + 22);
        svg.attr("y1", ly);
        svg.attr("y2", ly);
        svg.attr("stroke", colour);
        svg.attr("stroke-width", 2);
        if (series.daily) svg.attr("stroke-dasharray", "5 3");
        svg.close();
        svg.open("text");
        svg.attr("x", lx + 28);
        svg.attr("y", ly + 4);
        svg.attr("fill", "#1d1b2e");
        svg.text(series.label);
        svg.close();
        index++;
    }
    svg.close();
    return svg.finish();
}
