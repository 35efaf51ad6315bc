// A score board's address and its words on a terminal.
#include "board_client.h"

// Splits a score board's address into origin and path prefix by plain searches for separators, and
// replaces control bytes in text bound for a terminal with question marks.
bool parse_board_url(const std::string& text, BoardUrl& url) {
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return false;
    const std::string s = text.substr(0, scheme);
    if (s != "http" && s != "https") return false;
    const size_t path = text.find('/', scheme + 3);
    url.origin = text.substr(0, path);
    url.prefix = path == std::string::npos ? "" : text.substr(path);
    while (!url.prefix.empty() && url.prefix.back() == '/') url.prefix.pop_back();
    // An address with nothing between the separator and the path fails.
    return url.origin.size() > scheme + 3;
}

std::string safe_text(std::string s) {
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return s;
}
