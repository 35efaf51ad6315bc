// The player's key in the game folder (Skerrow.key): made on first use,
// readable by its owner only, and never replaced unasked.
#pragma once
#include <string>

extern const char* const KEY_FILE;

// The seed of the folder's key, made and written there when there is none;
// false with one line saying why it cannot be had.
bool folder_key(const std::string& folder, std::string& seed, std::string& why);
