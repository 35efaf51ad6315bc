// One line said to the player on the screen for two seconds, for what the
// game cannot do and the player should know: no sound, a file not saved.
#pragma once

const unsigned NOTICE_MS = 2000;

// Draws the line at the top left of the screen and waits NOTICE_MS; does
// nothing before the screen is open.
void show_notice(const char* line);
// "Could not save <what>: <reason>" on the screen and on stderr; the game goes on.
void report_save_failure(const char* what, int err);
