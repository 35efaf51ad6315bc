// Fuzz support: the real game started once in a temporary folder, shared by every input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/game_fixture.h"

// Starts the game once under SDL's dummy drivers in a fresh folder with the
// generated media linked in; standard output goes quiet, as the parsers chatter.
// The game works in that folder, so libFuzzer's relative paths in argv (corpus
// folders, inputs, artifact prefix, dictionary) are made absolute first.
void fuzz_start_game(int* argc, char*** argv);
// Replaces a linked media folder by an empty folder of our own, so the fuzzer
// can write into it without touching the generated media.
void fuzz_own_folder(const char* name);
// Writes the bytes to a file of the game folder, replacing it.
void fuzz_write_file(const char* name, const uint8_t* data, size_t size);
// Ends whatever game or replay an input left running and returns to the main
// menu, so that one input's game does not run on into the next.
void fuzz_back_to_menu();
// The controls the game reads, all released between inputs.
TestControls& fuzz_controls();
// True while a game is being flown (also during a ship's loss).
bool fuzz_in_game();
// An invariant broke: report it and abort, which libFuzzer records as a crash.
[[noreturn]] void fuzz_fail(const char* what);
