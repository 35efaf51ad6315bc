// The player's game folder made ready for an installed game: every installed
// media file appears there as a symbolic link, and a small manifest remembers
// which links are ours, so that a player's own file is never replaced and a
// new version's media show at the next start without any copying.
#pragma once
#include <string>
#include <vector>

// In the game folder: one line per link made ("L<TAB>path<TAB>target") and per
// media folder made ("D<TAB>path"), paths relative to the game folder.
extern const char* const MEDIA_LINKS_MANIFEST;

struct FolderPreparation {
    bool usable = false;  // the game folder exists and is a folder
    int linked = 0;       // links made where nothing was
    int relinked = 0;     // our links moved to the media's new place
    int removed = 0;      // our links to media files that are gone
    int kept = 0;         // places where a player's own file, link or folder stays
    std::vector<std::string> problems;  // what could not be done, one line each
};

// ${XDG_DATA_HOME:-$HOME/.local/share}/skerrow; empty when there is no home.
std::string player_game_folder();
// The folder holding the running program, from /proc/self/exe.
std::string own_program_folder();
// Where the installed media are from the folder of the installed programs
// ("../share/skerrow" as GNUInstallDirs lays them out).
extern const char* const MEDIA_FROM_PROGRAM;
// $SKERROW_MEDIA_DIR when set, else MEDIA_FROM_PROGRAM from the running
// program's own folder; empty when that is no folder.
std::string installed_media_folder();
// Makes the folder (and its parents) when missing. "" when it is there, or the
// one line that says why it cannot be used: a path too long for the system to
// hold the media's names in it (only its length is said), or the system's reason.
std::string make_game_folder(const std::string& folder, const std::string& media);
// Makes the folder as make_game_folder does and links the media in.
FolderPreparation prepare_game_folder(const std::string& folder, const std::string& media);
