// A replay shown through the game's own drawing: started from its first frame,
// stepped one frame at a time, or moved to any frame by replaying from the
// start with the pixel work left out.
#pragma once
#include <SDL/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "race/race.h"

class ReplaySession {
public:
    // Opens the game's display and media in game_folder (made the working
    // folder) and prepares the replay file. Returns false with a reason.
    // With find_end false the end is left to find_end_part, for a caller (the
    // browser's page) that must not stop for a whole game's pass at once.
    bool open(const std::string& replay_file, const std::string& game_folder, bool window, std::string& reason,
              bool find_end = true);
    // Plays up to frames more of the pass that finds the end; true once found,
    // the replay back at frame 0. Nothing else may move the session meanwhile.
    bool find_end_part(int64_t frames);
    void close();
    ~ReplaySession() { close(); }

    // Back to frame 0: the replay just started, its first picture drawn.
    void restart();
    // One frame further, drawn. False (and nothing done) at the end.
    bool step();
    // To frame n (clamped to 0..end), drawn; back means from the start again.
    void seek(int64_t n);
    // One frame further with the pixel work left out, as seek passes frames,
    // but with its sounds played: the lead-in of a video's stretch, whose
    // sound must be mixed from the start to be in step. False at the end.
    bool step_unseen();
    // Starts the music the game starts with a game, at the game folder's
    // music volume (none when that is 0 or there is no track). Called just
    // after restart, where the game picks it.
    void play_music();

    // Races the game shown against another replay of its course, flown
    // beside it as a ghost (at most three), from the frame shown on. False,
    // with why, when the file is no replay of the same course or does not
    // prove its score.
    bool add_ghost(const std::string& file, std::string& reason);

    // When the file is no longer the one read (the game put a new game in its
    // slot), reads it again, finds its end and starts it from frame 0. True
    // when it did; a file that is now no replay keeps the old game on show.
    bool follow_file();

    // The replay's bytes as read, which every pass plays.
    const std::string& bytes() const { return bytes_; }
    int64_t frame() const { return frame_; }
    // The frame in which the game is over or the record has run out.
    int64_t end() const { return end_; }
    bool at_end() const { return frame_ >= end_; }
    SDL_Surface* screen() const;
    // Grows whenever the game draws a new picture on the screen.
    uint64_t picture() const { return picture_; }

private:
    // Reads the file into bytes_; false with a reason.
    bool read_file(std::string& reason);
    void find_end();
    void fast_forward(int64_t n);
    void restore_stdout();
    bool running() const;

    std::string path_;
    std::vector<Ghost> ghosts_;
    // The game shown, played from memory so that every pass through it plays
    // the same bytes, and what the file was when they were read.
    std::string bytes_;
    struct Identity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0;
        bool operator==(const Identity& o) const {
            return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns;
        }
    } read_as_;
    bool open_ = false;
    bool finding_end_ = false;
    int64_t frame_ = 0;
    int64_t end_ = 0;
    int16_t sfx_volume_ = 0;
    int16_t music_volume_ = 0;
    uint64_t picture_ = 0;
    int saved_stdout_ = -1;
};
