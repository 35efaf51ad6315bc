#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// What each container holds and how it is encoded. The picture settings were
// weighed by speed, size and a look at the frames at scale 3: each keeps the
// rock's edges and most of the backdrop's pixels (bench/video_bench.cpp
// prints what they give).
struct Recipe {
    const char* muxer;
    const char* video_codec;
    const char* audio_codec;
    int audio_bit_rate;
};
const Recipe MP4_RECIPE = {"mp4", "libx264", "aac", 64000};
const Recipe WEBM_RECIPE = {"webm", "libvpx-vp9", "libopus", 64000};

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// BT.709 at limited range, for the 65536 pixel values: luma as it is written,
// and the two colour differences in sixteenths, Cb in the low half and Cr in
// the high, so that four are summed in one addition before they are averaged.
struct YuvTable {
    std::vector<uint8_t> y;
    std::vector<uint32_t> cbcr;
    void build(const std::vector<Rgb>& colour_of) {
        y.resize(65536);
        cbcr.resize(65536);
        const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
        for (size_t v = 0; v < 65536; v++) {
            const double r = colour_of[v].r / 255.0, g = colour_of[v].g / 255.0, b = colour_of[v].b / 255.0;
            const double luma = kr * r + kg * g + kb * b;
            y[v] = (uint8_t)std::lround(16 + 219 * luma);
            const long cb = std::lround(16 * (128 + 224 * (b - luma) / (2 * (1 - kb))));
            const long cr = std::lround(16 * (128 + 224 * (r - luma) / (2 * (1 - kr))));
            cbcr[v] = (uint32_t)cb | (uint32_t)cr << 16;
        }
    }
};

}  // namespace

bool video_format_of(const std::string& name, VideoFormat& format) {
    std::string lower = name;
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    auto ends = [&](const char* suffix) {
        const size_t n = strlen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    if (ends(".mp4")) {
        format = VideoFormat::MP4;
        return true;
    }
    if (ends(".webm")) {
        format = VideoFormat::WEBM;
        return true;
    }
    return false;
}

struct VideoWriter::Parts {
    VideoOptions options;
    YuvTable yuv;
    // Per output column and row, the game pixels its chroma sample covers.
    std::vector<int> chroma_x0, chroma_x1, chroma_y0, chroma_y1;
    std::vector<uint8_t> luma_row;

    AVFormatContext* container = nullptr;
    bool header_written = false;
    AVCodecContext* video = nullptr;
    AVStream* video_stream = nullptr;
    AVFrame* picture = nullptr;
    int64_t pictures = 0;

    AVCodecContext* audio = nullptr;
    AVStream* audio_stream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* converted = nullptr;  // the resampler's output, grown as needed
    AVFrame* sound = nullptr;      // one encoder frame
    int64_t samples_in = 0, samples_sent = 0;
    AVPacket* packet = nullptr;

    ~Parts() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&picture);
        av_frame_free(&converted);
        av_frame_free(&sound);
        av_packet_free(&packet);
        swr_free(&resampler);
        if (fifo) av_audio_fifo_free(fifo);
        if (container) {
            if (container->pb) avio_closep(&container->pb);
            avformat_free_context(container);
        }
    }

    bool fail(const std::string& what, int error, std::string& reason) {
        reason = "cannot be written (" + (what.empty() ? "" : what + ": ") + av_error_text(error) + ")";
        return false;
    }

    // Every packet the encoder has ready, into the file.
    bool drain(AVCodecContext* codec, AVStream* stream, std::string& reason) {
        for (;;) {
            int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail(codec->codec->name, r, reason);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(container, packet);
            if (r < 0) return fail("", r, reason);
        }
    }

    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& reason) {
        const int r = avcodec_send_frame(codec, frame);
        if (r < 0) return fail(codec->codec->name, r, reason);
        return drain(codec, stream, reason);
    }

    // The resampler's output frame, with room for at least n samples.
    bool room_for(int n, std::string& reason) {
        if (n <= converted->nb_samples) return true;
        av_frame_unref(converted);
        converted->format = audio->sample_fmt;
        converted->nb_samples = n;
        int r = av_channel_layout_copy(&converted->ch_layout, &audio->ch_layout);
        if (r >= 0) r = av_frame_get_buffer(converted, 0);
        return r >= 0 || fail("", r, reason);
    }

    bool open_video(const Recipe& recipe, std::string& reason);
    bool open_audio(const Recipe& recipe, std::string& reason);
    bool send_sound(int64_t upto, std::string& reason);
};

bool VideoWriter::Parts::open_video(const Recipe& recipe, std::string& reason) {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.video_codec);
    if (!codec) {
        reason = std::string("cannot be written (this libavcodec has no ") + recipe.video_codec + " encoder)";
        return false;
    }
    video = avcodec_alloc_context3(codec);
    video_stream = avformat_new_stream(container, nullptr);
    if (!video || !video_stream) return fail("", AVERROR(ENOMEM), reason);
    video->width = options.width * options.scale;
    video->height = options.height * options.scale;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, options.frames_per_second};
    video->framerate = AVRational{options.frames_per_second, 1};
    video->sample_aspect_ratio = AVRational{1, 1};
    video->color_range = AVCOL_RANGE_MPEG;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    // A key frame every ten seconds of game: players seek to it.
    video->gop_size = 10 * options.frames_per_second;
    video->thread_count = 0;
    if (container->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    if (options.format == VideoFormat::MP4) {
        // Psychovisual tuning and adaptive quantisation spend bits on grain
        // that pixel art does not have; without them the rock's edges and
        // the backdrop's pixels stay as sharp in fewer bytes.
        av_dict_set(&settings, "preset", "veryfast", 0);
        av_dict_set(&settings, "crf", "30", 0);
        av_dict_set(&settings, "x264-params", "psy=0:aq-mode=0", 0);
    } else {
        // libvpx's real-time mode: its other modes take seconds a frame at
        // this size. Its screen-content tuning suits still backdrops and
        // hard edges.
        video->bit_rate = 0;
        av_dict_set(&settings, "crf", "36", 0);
        av_dict_set(&settings, "deadline", "realtime", 0);
        av_dict_set(&settings, "cpu-used", "8", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        av_dict_set(&settings, "tune-content", "screen", 0);
    }
    const int r = avcodec_open2(video, codec, &settings);
    av_dict_free(&settings);
    if (r < 0) return fail(recipe.video_codec, r, reason);
    avcodec_parameters_from_context(video_stream->codecpar, video);
    video_stream->time_base = video->time_base;
    video_stream->avg_frame_rate = video->framerate;

    picture = av_frame_alloc();
    if (!picture) return fail("", AVERROR(ENOMEM), reason);
    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    const int b = av_frame_get_buffer(picture, 0);
    if (b < 0) return fail("", b, reason);

    const int s = options.scale;
    chroma_x0.resize((size_t)video->width / 2);
    chroma_x1.resize(chroma_x0.size());
    for (size_t cx = 0; cx < chroma_x0.size(); cx++) {
        chroma_x0[cx] = (int)(2 * cx) / s;
        chroma_x1[cx] = (int)(2 * cx + 1) / s;
    }
    chroma_y0.resize((size_t)video->height / 2);
    chroma_y1.resize(chroma_y0.size());
    for (size_t cy = 0; cy < chroma_y0.size(); cy++) {
        chroma_y0[cy] = (int)(2 * cy) / s;
        chroma_y1[cy] = (int)(2 * cy + 1) / s;
    }
    luma_row.resize((size_t)video->width);
    return true;
}

bool VideoWriter::Parts::open_audio(const Recipe& recipe, std::string& reason) {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.audio_codec);
    if (!codec) {
        reason = std::string("cannot be written (this libavcodec has no ") + recipe.audio_codec + " encoder)";
        return false;
    }
    audio = avcodec_alloc_context3(codec);
    audio_stream = avformat_new_stream(container, nullptr);
    if (!audio || !audio_stream) return fail("", AVERROR(ENOMEM), reason);
    // The game's own rate where the codec takes it (AAC does), else the
    // nearest above it that it takes (Opus: 24 or 48 kHz).
    int rate = 0;
    for (const int* r = codec->supported_samplerates; r && *r; r++)
        if (*r >= options.sample_rate && (rate == 0 || *r < rate)) rate = *r;
    if (!codec->supported_samplerates) rate = options.sample_rate;
    // Opus plays at 48 kHz whatever it was given: give it that.
    if (options.format == VideoFormat::WEBM) rate = 48000;
    audio->sample_rate = rate;
    audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = recipe.audio_bit_rate;
    audio->time_base = AVRational{1, rate};
    if (container->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(audio, codec, nullptr);
    if (r < 0) return fail(recipe.audio_codec, r, reason);
    avcodec_parameters_from_context(audio_stream->codecpar, audio);
    audio_stream->time_base = audio->time_base;

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    r = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &stereo,
                            AV_SAMPLE_FMT_S16, options.sample_rate, 0, nullptr);
    if (r >= 0) r = swr_init(resampler);
    if (r < 0) return fail("resampler", r, reason);
    const int frame_size = audio->frame_size > 0 ? audio->frame_size : 1024;
    fifo = av_audio_fifo_alloc(audio->sample_fmt, 2, frame_size);
    converted = av_frame_alloc();
    sound = av_frame_alloc();
    if (!fifo || !converted || !sound) return fail("", AVERROR(ENOMEM), reason);
    return true;
}

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::string& path, const VideoOptions& options, const std::vector<Rgb>& colour_of,
                       std::string& reason) {
    // The reasons come back to the caller; the libraries' own chatter is not the tool's output.
    av_log_set_level(AV_LOG_QUIET);
    parts_ = std::make_unique<Parts>();
    Parts& p = *parts_;
    p.options = options;
    p.yuv.build(colour_of);
    const Recipe& recipe = options.format == VideoFormat::MP4 ? MP4_RECIPE : WEBM_RECIPE;
    int r = avformat_alloc_output_context2(&p.container, nullptr, recipe.muxer, path.c_str());
    if (r < 0) return p.fail(recipe.muxer, r, reason);
    if (!p.open_video(recipe, reason)) return false;
    if (options.sample_rate > 0 && !p.open_audio(recipe, reason)) return false;
    p.packet = av_packet_alloc();
    if (!p.packet) return p.fail("", AVERROR(ENOMEM), reason);
    r = avio_open(&p.container->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return p.fail("", r, reason);
    AVDictionary* settings = nullptr;
    // The index first, so that a page or a chat plays it while it loads.
    if (options.format == VideoFormat::MP4) av_dict_set(&settings, "movflags", "+faststart", 0);
    r = avformat_write_header(p.container, &settings);
    av_dict_free(&settings);
    if (r < 0) return p.fail("", r, reason);
    p.header_written = true;
    return true;
}

bool VideoWriter::add_picture(const uint16_t* pixels, std::string& reason) {
    Parts& p = *parts_;
    AVFrame* f = p.picture;
    const int r = av_frame_make_writable(f);
    if (r < 0) return p.fail("", r, reason);
    const int s = p.options.scale, gw = p.options.width, gh = p.options.height;
    // Luma: each game row drawn once and copied down the scale's rows.
    for (int gy = 0; gy < gh; gy++) {
        const uint16_t* row = pixels + (size_t)gy * gw;
        uint8_t* out = p.luma_row.data();
        for (int gx = 0; gx < gw; gx++) {
            const uint8_t y = p.yuv.y[row[gx]];
            for (int k = 0; k < s; k++) *out++ = y;
        }
        for (int k = 0; k < s; k++) memcpy(f->data[0] + (size_t)(gy * s + k) * f->linesize[0], p.luma_row.data(), p.luma_row.size());
    }
    // Chroma: each sample the mean of the four output pixels it stands for,
    // so that at odd scales an edge between game pixels blends as little as it can.
    const size_t cw = p.chroma_x0.size(), ch = p.chroma_y0.size();
    for (size_t cy = 0; cy < ch; cy++) {
        const uint16_t* a = pixels + (size_t)p.chroma_y0[cy] * gw;
        const uint16_t* b = pixels + (size_t)p.chroma_y1[cy] * gw;
        uint8_t* u = f->data[1] + cy * f->linesize[1];
        uint8_t* v = f->data[2] + cy * f->linesize[2];
        for (size_t cx = 0; cx < cw; cx++) {
            const int x0 = p.chroma_x0[cx], x1 = p.chroma_x1[cx];
            const uint32_t sum = p.yuv.cbcr[a[x0]] + p.yuv.cbcr[a[x1]] + p.yuv.cbcr[b[x0]] + p.yuv.cbcr[b[x1]];
            u[cx] = (uint8_t)(((sum & 0xFFFF) + 32) >> 6);
            v[cx] = (uint8_t)(((sum >> 16) + 32) >> 6);
        }
    }
    f->pts = p.pictures++;
    return p.encode(p.video, p.video_stream, f, reason);
}

// Encodes whole codec frames from the queue while it holds upto samples or
// more; with upto 1, also the last short one.
bool VideoWriter::Parts::send_sound(int64_t upto, std::string& reason) {
    const int frame_size = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= std::min<int64_t>(upto, frame_size) && av_audio_fifo_size(fifo) > 0) {
        const int n = std::min(av_audio_fifo_size(fifo), frame_size);
        av_frame_unref(sound);
        sound->nb_samples = n;
        sound->format = audio->sample_fmt;
        sound->sample_rate = audio->sample_rate;
        int r = av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        if (r >= 0) r = av_frame_get_buffer(sound, 0);
        if (r < 0) return fail("", r, reason);
        if (av_audio_fifo_read(fifo, (void**)sound->data, n) != n) return fail("", AVERROR(EIO), reason);
        // WebM says the codec's delay (Opus's pre-skip) in its header and takes
        // it off every time it reads: the first packet must come out at 0, not
        // before, or the muxer moves every stream later to make room.
        sound->pts = samples_sent + (options.format == VideoFormat::WEBM ? audio->initial_padding : 0);
        samples_sent += n;
        if (!encode(audio, audio_stream, sound, reason)) return false;
    }
    return true;
}

bool VideoWriter::add_sound(const int16_t* samples, int count, std::string& reason) {
    Parts& p = *parts_;
    if (!p.audio || count <= 0) return true;
    if (!p.room_for(swr_get_out_samples(p.resampler, count), reason)) return false;
    const uint8_t* in[1] = {(const uint8_t*)samples};
    const int got = swr_convert(p.resampler, p.converted->data, p.converted->nb_samples, in, count);
    if (got < 0) return p.fail("resampler", got, reason);
    p.samples_in += count;
    if (got > 0 && av_audio_fifo_write(p.fifo, (void**)p.converted->data, got) != got)
        return p.fail("", AVERROR(ENOMEM), reason);
    return p.send_sound(INT64_MAX, reason);
}

bool VideoWriter::close(std::string& reason) {
    Parts& p = *parts_;
    if (p.audio) {
        // What the resampler still holds, then exactly as many samples as
        // were given at the codec's rate: the sound ends with the last frame.
        const int64_t total = av_rescale_rnd(p.samples_in, p.audio->sample_rate, p.options.sample_rate,
                                             AV_ROUND_NEAR_INF);
        if (!p.room_for(4096, reason)) return false;
        for (;;) {
            const int got = swr_convert(p.resampler, p.converted->data, p.converted->nb_samples, nullptr, 0);
            if (got < 0) return p.fail("resampler", got, reason);
            if (got == 0) break;
            if (av_audio_fifo_write(p.fifo, (void**)p.converted->data, got) != got)
                return p.fail("", AVERROR(ENOMEM), reason);
        }
        const int64_t have = p.samples_sent + av_audio_fifo_size(p.fifo);
        if (have > total) {
            // Trims the queue's end: read it all and write back what is kept.
            const int keep = (int)std::max<int64_t>(0, av_audio_fifo_size(p.fifo) - (have - total));
            AVAudioFifo* kept = av_audio_fifo_alloc(p.audio->sample_fmt, 2, std::max(keep, 1));
            if (!kept) return p.fail("", AVERROR(ENOMEM), reason);
            while (av_audio_fifo_size(kept) < keep) {
                const int n = std::min(keep - av_audio_fifo_size(kept), p.converted->nb_samples);
                av_audio_fifo_read(p.fifo, (void**)p.converted->data, n);
                av_audio_fifo_write(kept, (void**)p.converted->data, n);
            }
            av_audio_fifo_free(p.fifo);
            p.fifo = kept;
        } else if (have < total) {
            const int missing = (int)(total - have);
            std::vector<uint8_t> silence((size_t)missing * 2 * 4, 0);
            void* planes[2] = {silence.data(), silence.data()};
            av_audio_fifo_write(p.fifo, planes, missing);
        }
        if (!p.send_sound(1, reason) || !p.encode(p.audio, p.audio_stream, nullptr, reason)) return false;
    }
    if (!p.encode(p.video, p.video_stream, nullptr, reason)) return false;
    int r = av_write_trailer(p.container);
    if (r < 0) return p.fail("", r, reason);
    if (p.container->pb->error < 0) return p.fail("", p.container->pb->error, reason);
    r = avio_closep(&p.container->pb);
    if (r < 0) return p.fail("", r, reason);
    return true;
}
