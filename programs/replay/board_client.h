// What the commands that talk to a score board share: its address, and its
// words made safe for a terminal.
#pragma once
#include <string>

struct BoardUrl {
    std::string origin;  // scheme://host[:port]
    std::string prefix;  // the path the board lives under, without the last /
};

// Takes http:// and https:// addresses only.
bool parse_board_url(const std::string& text, BoardUrl& url);
// A board's words go to a terminal: no control bytes from it.
std::string safe_text(std::string s);
