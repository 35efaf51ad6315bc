// The daily climb's calendar and seeds.
#include "random/daily.h"

#include <cstdio>
#include <ctime>

int64_t daily_today_override = -1;
int64_t daily_chosen_day = -1;

namespace {

// A salt keeps day seeds away from the small numbers and from the seeds the
// clock gives live games.
const uint32_t DAILY_SALT = 0x5d41c1a7u;

// murmur3's finaliser: a bijection on 32 bits, undone by unmix.
uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

uint32_t unmix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7ed1b41du;  // the inverse of 0xc2b2ae35 modulo 2^32
    h ^= (h >> 13) ^ (h >> 26);
    h *= 0xa5cb9243u;  // the inverse of 0x85ebca6b
    h ^= h >> 16;
    return h;
}

}  // namespace

// The civil-from-days and days-from-civil algorithms of the proleptic Gregorian calendar.
int64_t days_from_date(const CalendarDate& d) {
    const int64_t y = d.year - (d.month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CalendarDate date_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int32_t day = (int32_t)(doy - (153 * mp + 2) / 5 + 1);
    const int32_t month = (int32_t)(mp < 10 ? mp + 3 : mp - 9);
    return {(int32_t)(yoe + era * 400 + (month <= 2)), month, day};
}

std::string date_text(int64_t days) {
    const CalendarDate d = date_from_days(days);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d", (int)d.year, (int)d.month, (int)d.day);
    return text;
}

bool parse_date(const std::string& text, int64_t* days) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    CalendarDate d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    if (d.month < 1 || d.month > 12 || d.day < 1) return false;
    const int64_t n = days_from_date(d);
    const CalendarDate back = date_from_days(n);
    // 2027-02-29 comes back as 2027-03-01.
    if (back.year != d.year || back.month != d.month || back.day != d.day) return false;
    *days = n;
    return true;
}

uint32_t daily_seed(int64_t days) { return mix((uint32_t)days + DAILY_SALT); }

bool daily_day_of_seed(uint32_t seed, int64_t* days) {
    const int64_t n = (int64_t)(uint32_t)(unmix(seed) - DAILY_SALT);
    if (n < DAILY_FIRST_DAY || n > DAILY_LAST_DAY) return false;
    *days = n;
    return true;
}

int32_t daily_style_index(int64_t days, int32_t count) {
    if (count <= 0) return 0;
    return (int32_t)(mix(daily_seed(days) ^ 0x9e3779b9u) % (uint32_t)count);
}

void daily_misc_seeds(int64_t days, uint32_t seeds[3]) {
    uint32_t h = daily_seed(days);
    // taus88 needs each seed above 1, 7 and 15 respectively.
    for (int i = 0; i < 3; i++) {
        h = mix(h + 0x6a09e667u);
        seeds[i] = h | 0x100u;
    }
}

int64_t daily_course_day() { return daily_chosen_day >= 0 ? daily_chosen_day : daily_today(); }

int64_t daily_today() {
    if (daily_today_override >= 0) return daily_today_override;
    const time_t now = time(nullptr);
    // Floor division: the clock is never before 1970 here, but be exact anyway.
    const int64_t t = (int64_t)now;
    return t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
}
