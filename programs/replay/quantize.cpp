// Median cut, refined by k-means. The boxes are split by their summed squared
// error rather than by size or pixel count: a smooth sky gradient then gets
// its share of entries even when a few loud colours cover more pixels.
#include "quantize.h"

#include <algorithm>
#include <climits>

namespace {

// Reduces a list of counted colours to a palette and an index per colour. Boxes are ranges of one
// shared order array: measure gives each its error and its widest axis, and quantize keeps
// splitting the worst box until the palette is full or no box has error left. The boxes' means
// become the palette, which nearest and mean_colour then refine in turns.
struct Box {
    int lo, hi;  // range in the order array
    double error;
    int axis;
};

int channel(const Rgb& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; }

int distance2(const Rgb& a, const Rgb& b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The error per channel is the sum of squares less the squared sum over the weight. Values 10 and
// 20, one pixel each, give 500 - 900 / 2 = 50, which is 25 for each from the mean 15.
Box measure(const std::vector<ColourCount>& colours, const std::vector<int>& order, int lo, int hi) {
    double w = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    for (int i = lo; i < hi; i++) {
        const ColourCount& c = colours[order[i]];
        for (int a = 0; a < 3; a++) {
            const double v = channel(c.rgb, a);
            s[a] += v * c.count;
            q[a] += v * v * c.count;
        }
        w += c.count;
    }
    Box box{lo, hi, 0.0, 0};
    double widest = -1;
    for (int a = 0; a < 3; a++) {
        const double e = w > 0 ? q[a] - s[a] * s[a] / w : 0;
        box.error += e;
        if (e > widest) {
            widest = e;
            box.axis = a;
        }
    }
    // Rounding could leave a single colour a trace of error; zero keeps it from being picked, as
    // it cannot be split.
    if (hi - lo < 2) box.error = 0;
    return box;
}

Rgb mean_colour(double w, const double s[3]) {
    // Adding 0.5 before the cut to a whole number rounds to nearest: 2.5 becomes 3.
    auto c = [&](double v) { return (uint8_t)std::min(255.0, std::max(0.0, v / w + 0.5)); };
    return Rgb{c(s[0]), c(s[1]), c(s[2])};
}

int nearest(const std::vector<Rgb>& palette, const Rgb& c) {
    int best = 0, best_d = INT_MAX;
    for (size_t i = 0; i < palette.size(); i++) {
        const int d = distance2(palette[i], c);
        // Strictly less, so of equally near entries the first wins.
        if (d < best_d) {
            best_d = d;
            best = (int)i;
            if (d == 0) break;
        }
    }
    return best;
}

}  // namespace

Quantized quantize(const std::vector<ColourCount>& colours, int max_colours, int refine_passes) {
    Quantized out;
    const int n = (int)colours.size();
    // An index is one byte, so 256 entries are the limit.
    max_colours = std::max(1, std::min(256, max_colours));
    if (n <= max_colours) {
        for (int i = 0; i < n; i++) {
            out.palette.push_back(colours[i].rgb);
            out.index.push_back((uint8_t)i);
        }
        return out;
    }

    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = i;
    std::vector<Box> boxes{measure(colours, order, 0, n)};
    while ((int)boxes.size() < max_colours) {
        int pick = -1;
        for (size_t i = 0; i < boxes.size(); i++)
            if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error)) pick = (int)i;
        if (pick < 0) break;
        const Box box = boxes[pick];
        const int axis = box.axis;
        std::sort(order.begin() + box.lo, order.begin() + box.hi,
                  [&](int a, int b) { return channel(colours[a].rgb, axis) < channel(colours[b].rgb, axis); });
        // Cuts where half the pixels are reached: counts 5, 1, 1, 1 cut after the first colour.
        // The loop stops short of the last one, so 1, 1, 1, 5 cut after the third and neither side
        // is ever empty.
        double total = 0;
        for (int i = box.lo; i < box.hi; i++) total += colours[order[i]].count;
        double run = 0;
        int cut = box.lo + 1;
        for (int i = box.lo; i < box.hi - 1; i++) {
            run += colours[order[i]].count;
            cut = i + 1;
            if (run * 2 >= total) break;
        }
        // Sorting touched only this box's range, so the ranges of the other boxes still hold.
        boxes[pick] = measure(colours, order, box.lo, cut);
        boxes.push_back(measure(colours, order, cut, box.hi));
    }

    for (const Box& box : boxes) {
        double w = 0, s[3] = {0, 0, 0};
        for (int i = box.lo; i < box.hi; i++) {
            const ColourCount& c = colours[order[i]];
            w += c.count;
            for (int a = 0; a < 3; a++) s[a] += (double)channel(c.rgb, a) * c.count;
        }
        out.palette.push_back(w > 0 ? mean_colour(w, s) : colours[order[box.lo]].rgb);
    }

    // k-means: each colour to its nearest entry, each entry to the mean of its colours.
    out.index.assign(n, 0);
    const int k = (int)out.palette.size();
    // Runs one pass more than asked: the last only assigns, so that the index matches the palette
    // as finally moved.
    for (int pass = 0; pass <= refine_passes; pass++) {
        for (int i = 0; i < n; i++) out.index[i] = (uint8_t)nearest(out.palette, colours[i].rgb);
        if (pass == refine_passes) break;
        std::vector<double> w(k, 0.0), s(3 * k, 0.0);
        for (int i = 0; i < n; i++) {
            const int j = out.index[i];
            w[j] += colours[i].count;
            for (int a = 0; a < 3; a++) s[3 * j + a] += (double)channel(colours[i].rgb, a) * colours[i].count;
        }
        // An entry that drew no colours keeps its old value, which avoids a division by zero.
        for (int j = 0; j < k; j++)
            if (w[j] > 0) out.palette[j] = mean_colour(w[j], &s[3 * j]);
    }
    return out;
}
