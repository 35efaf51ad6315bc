// The daily climb: one course a day, the same for every player. The game, the
// replay tool and the board all name a day's course through these functions,
// so a replay tells by its seed alone which day it was played for.
#pragma once
#include <cstdint>
#include <string>

// Days are counted from 1970-01-01 (day 0), in UTC.
struct CalendarDate {
    int32_t year, month, day;
};

// The days a daily course exists for; a seed outside them belongs to no day.
const int64_t DAILY_FIRST_DAY = 20454;  // 2026-01-01
const int64_t DAILY_LAST_DAY = 84005;   // 2199-12-31

int64_t days_from_date(const CalendarDate& d);
CalendarDate date_from_days(int64_t days);
// "YYYY-MM-DD".
std::string date_text(int64_t days);
// Accepts exactly "YYYY-MM-DD" naming a real date; false otherwise.
bool parse_date(const std::string& text, int64_t* days);

// The seed of a day's course. Seeds are a bijection of days, so the day of a
// seed is found by undoing it.
uint32_t daily_seed(int64_t days);
// True, with the day, when seed is the course of a day between the first and last.
bool daily_day_of_seed(uint32_t seed, int64_t* days);
// Which of count level styles (in name order) the day's course wears.
int32_t daily_style_index(int64_t days, int32_t count);
// Seeds for the misc generator, so the day's colours are the same for all.
void daily_misc_seeds(int64_t days, uint32_t seeds[3]);

// Today in UTC, from the system clock, unless a test has set daily_today_override.
int64_t daily_today();
extern int64_t daily_today_override;  // -1: the clock
// The day whose course the start menu's daily climb plays: an earlier day
// the player chose to race again, or today.
extern int64_t daily_chosen_day;  // -1: today
int64_t daily_course_day();
