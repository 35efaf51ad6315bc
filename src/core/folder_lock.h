// The game folder's lock: the game holds it while it runs, so that one copy
// at a time writes a folder; the kernel lets it go when the game ends, however.
// Free of SDL, so the launchers can take it too.
#pragma once

extern const char* const GAME_FOLDER_LOCK_FILE;
// A launcher that took the lock for the game it starts passes the descriptor
// holding it in this variable; the game takes it over.
extern const char* const GAME_FOLDER_LOCK_FD_VARIABLE;

// Takes the lock of folder without waiting. Returns the descriptor holding it;
// -1 with errno EWOULDBLOCK when another process holds it (its process id in
// *holder when known, else 0), or another errno when no lock can be had there
// (a read-only folder, where nothing can be written anyway).
int lock_game_folder(const char* folder, int* holder = nullptr);
void unlock_game_folder(int fd);
