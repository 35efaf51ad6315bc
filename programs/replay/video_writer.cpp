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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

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

// One game row's luma drawn s wide, with the scale known to the compiler so
// that each pixel is a few stores rather than a loop of its own.
template <int S>
void scale_luma_row(const uint16_t* row, int width, const uint8_t* luma_of, uint8_t* out) {
    for (int gx = 0; gx < width; gx++) {
        const uint8_t y = luma_of[row[gx]];
        for (int k = 0; k < S; k++) out[gx * S + k] = y;
    }
}

// One chroma row from the per-game-pixel sums of its two game rows: each
// sample adds the sums of the two game columns its two output columns show.
template <int S>
void chroma_row(const uint32_t* column, size_t samples, uint8_t* u, uint8_t* v) {
    for (size_t cx = 0; cx < samples; cx++) {
        const uint32_t sum = column[2 * cx / S] + column[(2 * cx + 1) / S];
        u[cx] = (uint8_t)(((sum & 0xFFFF) + 32) >> 6);
        v[cx] = (uint8_t)(((sum >> 16) + 32) >> 6);
    }
}

template <int S>
void draw_scaled(const uint16_t* pixels, int gw, int gh, const YuvTable& yuv, uint8_t* luma_row, uint32_t* column,
                 AVFrame* f) {
    const size_t line = (size_t)gw * S;
    for (int gy = 0; gy < gh; gy++) {
        scale_luma_row<S>(pixels + (size_t)gy * gw, gw, yuv.y.data(), luma_row);
        for (int k = 0; k < S; k++) memcpy(f->data[0] + (size_t)(gy * S + k) * f->linesize[0], luma_row, line);
    }
    const size_t cw = line / 2, ch = (size_t)gh * S / 2;
    for (size_t cy = 0; cy < ch; cy++) {
        const uint16_t* a = pixels + (2 * cy / S) * (size_t)gw;
        const uint16_t* b = pixels + ((2 * cy + 1) / S) * (size_t)gw;
        if (a == b)
            for (int gx = 0; gx < gw; gx++) column[gx] = 2 * yuv.cbcr[a[gx]];
        else
            for (int gx = 0; gx < gw; gx++) column[gx] = yuv.cbcr[a[gx]] + yuv.cbcr[b[gx]];
        chroma_row<S>(column, cw, f->data[1] + cy * f->linesize[1], f->data[2] + cy * f->linesize[2]);
    }
}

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
    std::vector<uint8_t> luma_row;
    std::vector<uint32_t> column_sums;  // per game pixel, the chroma of a chroma row's two game rows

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

    // The encoders and the muxer work on a thread of their own, taking the
    // pictures and the sound in the order they were handed over, while the
    // game plays and draws the next frame. A few frames wait at most.
    struct Job {
        AVFrame* picture = nullptr;  // else sound
        std::vector<int16_t> sound;
    };
    static constexpr size_t MOST_WAITING = 4;
    std::thread encoder;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    // Frames the encoder is done with, for the next pictures: a megabyte
    // mapped afresh for each frame costs more than drawing it.
    std::vector<AVFrame*> spare;
    bool ending = false, failed = false;
    std::string failure;

    ~Parts() {
        finish_jobs();
        for (Job& job : jobs) av_frame_free(&job.picture);
        for (AVFrame*& f : spare) av_frame_free(&f);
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
    bool encode_sound(const int16_t* samples, int count, std::string& reason);

    void run_jobs() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return ending || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            changed.notify_all();
            std::string reason;
            bool ok;
            if (job.picture) {
                ok = encode(video, video_stream, job.picture, reason);
                std::lock_guard<std::mutex> lock(mutex);
                spare.push_back(job.picture);
            } else {
                ok = encode_sound(job.sound.data(), (int)job.sound.size() / 2, reason);
            }
            if (!ok) {
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                failure = reason;
                for (Job& left : jobs) av_frame_free(&left.picture);
                jobs.clear();
                changed.notify_all();
                return;
            }
        }
    }
    // Waits for room; false, with the encoder's reason, once it has failed.
    bool hand_over(Job job, std::string& reason) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return failed || jobs.size() < MOST_WAITING; });
        if (failed) {
            av_frame_free(&job.picture);
            reason = failure;
            return false;
        }
        jobs.push_back(std::move(job));
        changed.notify_all();
        return true;
    }
    // Everything handed over is encoded when it returns true.
    bool finish_jobs() {
        if (encoder.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ending = true;
            }
            changed.notify_all();
            encoder.join();
        }
        return !failed;
    }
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
        // the backdrop's pixels stay as sharp in fewer bytes. The quickest
        // motion search (a diamond, one refinement) costs a few per cent of
        // size on a picture that moves by whole game pixels and saves a
        // tenth of the time; the faster presets drop partitions and the
        // macroblock tree that keep the file under the GIF's size.
        av_dict_set(&settings, "preset", "veryfast", 0);
        av_dict_set(&settings, "crf", "31", 0);
        av_dict_set(&settings, "x264-params", "psy=0:aq-mode=0:subme=1:me=dia", 0);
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

    luma_row.resize((size_t)video->width);
    column_sums.resize((size_t)options.width);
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
    p.encoder = std::thread([&p] { p.run_jobs(); });
    return true;
}

bool VideoWriter::add_picture(const uint16_t* pixels, std::string& reason) {
    Parts& p = *parts_;
    // A frame of its own: the encoder may still be at the last ones.
    AVFrame* f = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.spare.empty()) {
            f = p.spare.back();
            p.spare.pop_back();
        }
    }
    int r = 0;
    if (f) {
        // Copied only if the codec still holds a reference to its pixels.
        r = av_frame_make_writable(f);
    } else if ((f = av_frame_alloc())) {
        f->format = p.video->pix_fmt;
        f->width = p.video->width;
        f->height = p.video->height;
        r = av_frame_get_buffer(f, 0);
    } else {
        r = AVERROR(ENOMEM);
    }
    if (r < 0) {
        av_frame_free(&f);
        return p.fail("", r, reason);
    }
    // Luma: each game row drawn once and copied down the scale's rows.
    // Chroma: each sample the mean of the four output pixels it stands for,
    // so that at odd scales an edge between game pixels blends as little as
    // it can; the two game rows a chroma row covers are summed once per game
    // pixel.
    const int gw = p.options.width, gh = p.options.height;
    uint8_t* luma_row = p.luma_row.data();
    uint32_t* column = p.column_sums.data();
    switch (p.options.scale) {
    case 1: draw_scaled<1>(pixels, gw, gh, p.yuv, luma_row, column, f); break;
    case 2: draw_scaled<2>(pixels, gw, gh, p.yuv, luma_row, column, f); break;
    case 3: draw_scaled<3>(pixels, gw, gh, p.yuv, luma_row, column, f); break;
    default: draw_scaled<4>(pixels, gw, gh, p.yuv, luma_row, column, f); break;
    }
    f->pts = p.pictures++;
    Parts::Job job;
    job.picture = f;
    return p.hand_over(std::move(job), reason);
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
    Parts::Job job;
    job.sound.assign(samples, samples + (size_t)count * 2);
    return p.hand_over(std::move(job), reason);
}

bool VideoWriter::Parts::encode_sound(const int16_t* samples, int count, std::string& reason) {
    if (!room_for(swr_get_out_samples(resampler, count), reason)) return false;
    const uint8_t* in[1] = {(const uint8_t*)samples};
    const int got = swr_convert(resampler, converted->data, converted->nb_samples, in, count);
    if (got < 0) return fail("resampler", got, reason);
    samples_in += count;
    if (got > 0 && av_audio_fifo_write(fifo, (void**)converted->data, got) != got)
        return fail("", AVERROR(ENOMEM), reason);
    return send_sound(INT64_MAX, reason);
}

bool VideoWriter::close(std::string& reason) {
    Parts& p = *parts_;
    if (!p.finish_jobs()) {
        reason = p.failure;
        return false;
    }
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
