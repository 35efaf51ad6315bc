// The command a player types, `skerrow` or `skerrow-windowed`: prepares the
// player's game folder with links to the installed media, asks sdl12-compat
// for sharp scaling where it is installed, and runs the game program there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/folder_lock.h"
#include "font_check.h"
#include "install/game_folder.h"

#ifndef SKERROW_VERSION
#define SKERROW_VERSION "0"
#endif

namespace {

// Set by the build: this launcher's name, and where the game program sits
// relative to the launcher's own folder.
const char* const NAME = SKERROW_LAUNCHER_NAME;
const char* const PROGRAM_FROM_LAUNCHER = SKERROW_PROGRAM_FROM_LAUNCHER;
const char* const SDL12_COMPAT = SKERROW_SDL12_COMPAT_LIBRARY;
#ifdef SKERROW_WINDOWED
const bool WINDOWED = true;
#else
const bool WINDOWED = false;
#endif
const int WINDOW_SCALE = 3;
const size_t PROBLEMS_SHOWN = 3;
// The one font the game cannot start without, in its folder.
const char* const GAME_FONT = "font/Digirtu_.ttf";

// Only what the player has not chosen already is set.
void use_sdl12_compat() {
    const char* off = getenv("SKERROW_NO_SDL12_COMPAT");
    if ((off && *off) || access(SDL12_COMPAT, R_OK) != 0) return;
    const char* preload = getenv("LD_PRELOAD");
    std::string list = preload ? preload : "";
    if (list.find(SDL12_COMPAT) == std::string::npos)
        setenv("LD_PRELOAD", (list.empty() ? std::string(SDL12_COMPAT) : std::string(SDL12_COMPAT) + ":" + list).c_str(), 1);
    // Nearest neighbour keeps the 320x240 pixels sharp at any size; full
    // screen keeps the desktop's own mode and letterboxes to 4:3.
    setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);
    if (WINDOWED) setenv("SDL12COMPAT_WINDOW_SCALING", std::to_string(WINDOW_SCALE).c_str(), 0);
}

int usage(FILE* to, int status) {
    fprintf(to,
            "Usage: %s [--daily YYYY-MM-DD]\n"
            "Plays Skerrow %s in the game folder %s, where the settings,\n"
            "replays and high scores are kept. With --daily, the start menu's daily\n"
            "climb is that earlier day's course, raced against its ghosts. See skerrow(6).\n",
            NAME, WINDOWED ? "in a window" : "full screen", "${XDG_DATA_HOME:-~/.local/share}/skerrow");
    return status;
}

// The launcher proper; main catches what it throws.
int launch(int argc, char** argv) {
    // The game itself judges the date.
    const bool daily = argc == 3 && std::string(argv[1]) == "--daily";
    if (argc > 1 && !daily) {
        const std::string a = argv[1];
        if (argc == 2 && (a == "--help" || a == "-h")) return usage(stdout, 0);
        if (argc == 2 && a == "--version") {
            printf("%s %s\n", NAME, SKERROW_VERSION);
            return 0;
        }
        fprintf(stderr, "%s: takes no arguments but --daily YYYY-MM-DD\n", NAME);
        return usage(stderr, 2);
    }

    const std::string media = installed_media_folder();
    if (media.empty()) {
        const char* given = getenv("SKERROW_MEDIA_DIR");
        const std::string looked = given && *given ? std::string(given) : own_program_folder() + "/" + MEDIA_FROM_PROGRAM;
        fprintf(stderr, "%s: the game's media are missing (looked in %s)\n", NAME, looked.c_str());
        return 1;
    }
    const char* given_program = getenv("SKERROW_GAME_PROGRAM");
    const std::string program = given_program && *given_program
                                    ? std::string(given_program)
                                    : own_program_folder() + "/" + PROGRAM_FROM_LAUNCHER;
    const std::string folder = player_game_folder();
    if (folder.empty()) {
        fprintf(stderr, "%s: no home folder to keep the game in (set HOME)\n", NAME);
        return 1;
    }
    const std::string unusable = make_game_folder(folder, media);
    if (!unusable.empty()) {
        fprintf(stderr, "%s: %s\n", NAME, unusable.c_str());
        return 1;
    }

    // Held from here into the game: no copy of the game is writing the folder
    // while its links are made. When a game holds it already, the folder has
    // its links, and that game is left alone; the game started here says so.
    const int lock = lock_game_folder(folder.c_str());
    if (lock >= 0 || errno != EWOULDBLOCK) {
        const FolderPreparation prepared = prepare_game_folder(folder, media);
        for (size_t i = 0; i < prepared.problems.size() && i < PROBLEMS_SHOWN; i++)
            fprintf(stderr, "%s: %s\n", NAME, prepared.problems[i].c_str());
        if (prepared.problems.size() > PROBLEMS_SHOWN)
            fprintf(stderr, "%s: and %zu more\n", NAME, prepared.problems.size() - PROBLEMS_SHOWN);
        if (!prepared.usable) return 1;
    }
    // A folder the player cannot write still plays; one that is missing cannot.
    if (chdir(folder.c_str()) != 0) {
        fprintf(stderr, "%s: cannot use the game folder %s: %s\n", NAME, folder.c_str(), strerror(errno));
        return 1;
    }
    const std::string font = font_problem(GAME_FONT);
    if (!font.empty()) {
        fprintf(stderr, "%s: %s/%s: %s\n", NAME, folder.c_str(), GAME_FONT, font.c_str());
        return 1;
    }

    use_sdl12_compat();
    if (lock >= 0) {
        // The game takes the lock over; the descriptor must live through exec.
        fcntl(lock, F_SETFD, 0);
        setenv(GAME_FOLDER_LOCK_FD_VARIABLE, std::to_string(lock).c_str(), 1);
    }
    char* const game_argv[] = {const_cast<char*>(program.c_str()), daily ? argv[1] : nullptr,
                               daily ? argv[2] : nullptr, nullptr};
    execv(program.c_str(), game_argv);
    fprintf(stderr, "%s: cannot start %s: %s\n", NAME, program.c_str(), strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return launch(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s: %s\n", NAME, e.what());
        return 1;
    }
}
