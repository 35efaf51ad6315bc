// The board's counters for Prometheus: what it was asked, what it answered
// and refused, and how its verifiers fare, served as the text format.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Metrics {
public:
    // A counter of one family, by its labels written out (`route="/",status="200"`).
    void count(const std::string& family, const std::string& labels, double by = 1);
    // One observation of a histogram family with the given bucket bounds.
    void observe(const std::string& family, double value);
    // Gauges are read when the page is made.
    using Gauge = double (*)(void*);
    void gauge(const std::string& family, const std::string& help, Gauge read, void* context);
    void describe(const std::string& family, const std::string& type, const std::string& help,
                  std::vector<double> buckets = {});
    // The whole exposition, families in the order they were described.
    std::string text();

private:
    struct Family {
        std::string type, help;
        std::vector<double> buckets;
        std::map<std::string, double> values;   // counters: labels to value
        std::vector<uint64_t> bucket_counts;     // histograms
        double sum = 0;
        uint64_t observations = 0;
        Gauge read = nullptr;
        void* context = nullptr;
    };
    std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, Family> families_;
};

// A label value as the text format wants it: backslash, quote and newline escaped.
std::string metric_label(const std::string& value);
