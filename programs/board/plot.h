// A player's scores over time as a small SVG picture that needs no script:
// one line per board, a legend, and axes with a few labelled ticks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlotPoint {
    int64_t at = 0;       // milliseconds since 1970, UTC
    uint32_t score = 0;
    int32_t variant = 0;  // 1 Classic, 2 Arcade, 3 Adrenaline; unused for a daily climb
    int32_t skill = 0;    // 0 Easy, 1 Hard
    bool daily = false;   // on the daily climbs of its skill rather than its variant's board
};

// The picture as an <svg> element, to stand in a page or alone as a file
// (image/svg+xml): role="img" with a <title> naming it for screen readers;
// every text escaped. No points gives a picture that says so.
std::string score_plot_svg(const std::vector<PlotPoint>& points, const std::string& title);
