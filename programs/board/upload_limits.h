// Fair use of the verifiers: each client address may upload at a steady rate
// with a small burst, and a number of times a day. Every request counts,
// whatever its answer, so refused uploads cost the sender as much as good ones.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct UploadLimits {
    double per_minute = 10;  // steady rate; 0 lifts the limit
    double burst = 10;       // uploads at once after a quiet spell
    int64_t per_day = 200;   // a UTC day's uploads; 0 lifts the limit
};

class UploadLimiter {
public:
    explicit UploadLimiter(UploadLimits limits) : limits_(limits) {}
    // Counts one upload from the client at the time (milliseconds since
    // 1970). False when it is over a limit, with the seconds until it may try.
    bool admit(const std::string& client, int64_t now_ms, int& retry_after, const char*& which);

private:
    struct Client {
        double tokens = 0;
        int64_t refilled = 0;  // ms
        int64_t day = -1;
        int64_t today = 0;
    };
    void forget_idle(int64_t now_ms);
    UploadLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Client> clients_;
};
