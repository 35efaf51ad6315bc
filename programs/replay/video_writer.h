// A replay's pictures and sound written as a video through libavformat and
// libavcodec: MP4 holding H.264 and AAC, or WebM holding VP9 and Opus. The
// game's pixels are drawn as whole squares of the scale and turned into the
// codecs' 4:2:0 colours (BT.709, limited range, as the stream is tagged).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quantize.h"

enum class VideoFormat { MP4, WEBM };

struct VideoOptions {
    VideoFormat format = VideoFormat::MP4;
    int width = 320, height = 240;  // the game's pixels
    int scale = 3;
    int frames_per_second = 40;
    // Of the sound handed to add_sound, 16-bit stereo; 0: a video without sound.
    int sample_rate = 0;
};

class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // colour_of: the 8-bit RGB of each of the 65536 pixel values. Writes to
    // path whatever its name says: the format comes from the options.
    bool open(const std::string& path, const VideoOptions& options, const std::vector<Rgb>& colour_of,
              std::string& reason);
    // The next frame: width * height pixel values.
    bool add_picture(const uint16_t* pixels, std::string& reason);
    // count stereo samples, left and right interleaved, to play from where the
    // last ended; over a whole video they are as long as its frames.
    bool add_sound(const int16_t* samples, int count, std::string& reason);
    // The last packets and the index; the file is complete when it returns true.
    bool close(std::string& reason);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The container a file name asks for, by its extension (any case); false when
// it names neither.
bool video_format_of(const std::string& name, VideoFormat& format);
