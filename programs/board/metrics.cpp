// Prometheus text exposition, version 0.0.4.
#include "metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Collects counters, gauges and histograms by family name and renders them all as one text. A
// family is described first, which fixes its place in the output; counts and observations then add
// to it, while gauges are read only when the text is built. One mutex guards all of it, so a
// rendered text never shows half an update.
std::string number(double v) {
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same number.
    char text[32];
    // Seventeen significant digits identify any double, so the last round always suffices for a
    // finite value. 0.1 stops at six digits; 1234567 needs seven, as six would read back as
    // 1234570.
    for (int digits = 6; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace

// Escapes one label's value, not a whole label list: count takes its labels already joined and
// text prints them untouched.
std::string metric_label(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

void Metrics::describe(const std::string& family, const std::string& type, const std::string& help,
                       std::vector<double> buckets) {
    std::lock_guard<std::mutex> lock(mutex_);
    Family& f = families_[family];
    // An empty type marks a family not yet described, so describing it again does not list it
    // twice.
    if (f.type.empty()) order_.push_back(family);
    f.type = type;
    f.help = help;
    f.buckets = std::move(buckets);
    f.bucket_counts.assign(f.buckets.size(), 0);
}

// describe takes the mutex itself, so it must return before the lock here. The context pointer is
// kept and must stay valid for as long as text may be called.
void Metrics::gauge(const std::string& family, const std::string& help, Gauge read, void* context) {
    describe(family, "gauge", help);
    std::lock_guard<std::mutex> lock(mutex_);
    families_[family].read = read;
    families_[family].context = context;
}

void Metrics::count(const std::string& family, const std::string& labels, double by) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new label string starts from zero. A family never described is counted but not printed,
    // since text walks order_.
    families_[family].values[labels] += by;
}

void Metrics::observe(const std::string& family, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Family& f = families_[family];
    // Buckets are cumulative: with bounds 1, 5 and 10, a value of 5 adds to the second and third.
    // One of 12 adds to none and shows only in +Inf, which text takes from observations.
    for (size_t i = 0; i < f.buckets.size(); i++)
        if (value <= f.buckets[i]) f.bucket_counts[i]++;
    f.sum += value;
    f.observations++;
}

std::string Metrics::text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& name : order_) {
        const Family& f = families_[name];
        out += "# HELP " + name + " " + f.help + "\n# TYPE " + name + " " + f.type + "\n";
        if (f.type == "histogram") {
            for (size_t i = 0; i < f.buckets.size(); i++)
                out += name + "_bucket{le=\"" + number(f.buckets[i]) + "\"} " + number((double)f.bucket_counts[i]) +
                       "\n";
            out += name + "_bucket{le=\"+Inf\"} " + number((double)f.observations) + "\n";
            out += name + "_sum " + number(f.sum) + "\n";
            out += name + "_count " + number((double)f.observations) + "\n";
        } else if (f.read) {
            // Runs with the mutex held, so a gauge's function must not call back into this object.
            out += name + " " + number(f.read(f.context)) + "\n";
        } else {
            for (const auto& [labels, value] : f.values)
                out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) + "\n";
        }
    }
    return out;
}
