/*
 * Each client has a token bucket for the steady rate and a count for the UTC day, both brought up
 * to date from the caller's clock when it uploads, so no timer runs. One mutex covers the whole
 * decision, including the sweep of idle clients, which takes no lock itself.
 */
#include "upload_limits.h"

#include <algorithm>
#include <cmath>

namespace {

const int64_t DAY_MS = 86400000;
// Beyond this many addresses, those whose bucket is full again are forgotten:
// they would be let in anyway, so the table cannot grow without end.
const size_t REMEMBERED = 100000;

}  // namespace

void UploadLimiter::forget_idle(int64_t now_ms) {
    const int64_t day = now_ms / DAY_MS;
    for (auto it = clients_.begin(); it != clients_.end();) {
        const Client& c = it->second;
        const double refill = limits_.per_minute * (double)(now_ms - c.refilled) / 60000.0;
        const bool bucket_full = limits_.per_minute <= 0 || c.tokens + refill >= limits_.burst;
        // A client counted today stays, since erasing it would start its daily count again from
        // zero.
        const bool day_free = limits_.per_day <= 0 || c.day != day;
        it = bucket_full && day_free ? clients_.erase(it) : std::next(it);
    }
}

bool UploadLimiter::admit(const std::string& client, int64_t now_ms, int& retry_after, const char*& which) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_.size() >= REMEMBERED) forget_idle(now_ms);
    auto [it, fresh] = clients_.try_emplace(client);
    Client& c = it->second;
    if (fresh) {
        c.tokens = limits_.burst;
        c.refilled = now_ms;
    }
    const int64_t day = now_ms / DAY_MS;
    if (c.day != day) {
        c.day = day;
        c.today = 0;
    }
    c.today++;
    if (limits_.per_minute > 0) {
        // At 10 a minute, 3000 ms add half a token.
        c.tokens = std::min(limits_.burst, c.tokens + limits_.per_minute * (double)(now_ms - c.refilled) / 60000.0);
        c.refilled = now_ms;
    }
    if (limits_.per_day > 0 && c.today > limits_.per_day) {
        // Rounds up to whole seconds: 1500 ms before midnight UTC gives 2.
        retry_after = (int)std::max<int64_t>(1, ((day + 1) * DAY_MS - now_ms + 999) / 1000);
        which = "daily";
        return false;
    }
    if (limits_.per_minute > 0) {
        if (c.tokens < 1) {
            // With 0.25 tokens at 10 a minute, the missing 0.75 takes 4.5 seconds, told as 5.
            retry_after = (int)std::max(1.0, std::ceil((1 - c.tokens) * 60.0 / limits_.per_minute));
            which = "rate";
            return false;
        }
        c.tokens -= 1;
    }
    return true;
}
