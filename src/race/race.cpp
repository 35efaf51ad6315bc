// Ghosts beside the player's ship: their outlines, the markers of those off
// the screen, their names and the split against the ghost to beat.
#include "race/race.h"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "core/record.h"
#include "core/state.h"
#include "core/video.h"
#include "play/ship.h"
#include "shapes/lines.h"
#include "shapes/shape.h"

std::vector<Ghost> race_ghosts;
bool race_active = false;
int64_t race_frame = 0;

namespace {

// The font the game's own (the overlay of the replay tool is this size too).
const char* const LABEL_FONT = "font/Digirtu_.ttf";
const int LABEL_POINTS = 9;
// The play field above the bottom bar; a ghost whose centre is beyond it is a marker.
const int FIELD_TOP = 0;
const int FIELD_BOTTOM = 224;
const int SCREEN_HEIGHT = 240;
const int SHIP_HALF = 8;
const int MARKER_HALF = 4;
const int LABEL_HEIGHT = 11;

struct Rgb {
    uint8_t r, g, b;
};
// Every colour drawn, by number: the roles' (the ghost to beat, the day's
// leader, the player's own best), the split's and the shadow under all text.
enum Colour { ABOVE_COLOUR, LEADER_COLOUR, BEST_COLOUR, AHEAD, BEHIND, LEVEL, SHADOW, COLOURS };
const Rgb RGB[COLOURS] = {{40, 220, 255}, {255, 200, 0}, {255, 90, 255}, {60, 230, 60},
                          {255, 70, 70},  {230, 230, 230}, {0, 0, 0}};

// The player's own climb: the frame each line was first reached.
std::vector<int64_t> player_line_frames;
SplitShown shown;
bool waiting_for_start = false;

TTF_Font* label_font = nullptr;
bool label_font_tried = false;
// Each letter's shape, taken once from a render of the label font: the
// labels and the split are drawn as whole pixels straight into the screen,
// a face over a shadow, with no blit at all.
struct Glyph {
    bool made = false;
    int w = 0, h = 0, advance = 0;
    std::vector<std::pair<uint8_t, uint8_t>> on;  // the pixels drawn, x and y
};
Glyph glyphs[128];
const uint8_t GLYPH_THRESHOLD = 96;

Glyph& glyph(char ch) {
    Glyph& g = glyphs[ch & 0x7F];
    if (g.made || !label_font) return g;
    g.made = true;
    const char text[2] = {(char)(ch & 0x7F), '\0'};
    int minx, maxx, miny, maxy;
    if (TTF_GlyphMetrics(label_font, (Uint16)(ch & 0x7F), &minx, &maxx, &miny, &maxy, &g.advance) != 0) g.advance = 0;
    const SDL_Color white = {255, 255, 255, 0};
    SDL_Surface* r = TTF_RenderText_Blended(label_font, text, white);
    if (!r) return g;
    if (r->format->BytesPerPixel == 4 && SDL_LockSurface(r) == 0) {
        g.w = std::min(r->w, 255);
        g.h = std::min(r->h, 255);
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) {
                const Uint32 p = ((const Uint32*)((const uint8_t*)r->pixels + y * r->pitch))[x];
                Uint8 cr, cg, cb, ca;
                SDL_GetRGBA(p, r->format, &cr, &cg, &cb, &ca);
                if (ca >= GLYPH_THRESHOLD) g.on.push_back({(uint8_t)x, (uint8_t)y});
            }
        SDL_UnlockSurface(r);
    }
    SDL_FreeSurface(r);
    return g;
}

// A whole text's pixels as steps from its top left into a screen of `pitch`
// pixels a row, kept while the text is drawn frame after frame: a label
// wholly on the screen is then one store a pixel. The labels stay; the
// split's texts change now and then, a marker's distance often.
struct Stamp {
    std::string text;
    int pitch = 0;
    int left = 0, w = 0, h = 0;  // the pixels' extent: x from left to w, y from 0 to h
    std::vector<int32_t> steps;
};
const int STAMPS = 12;
Stamp stamps[STAMPS];
int next_stamp = 0;

const Stamp& stamp_of(const std::string& text, int pitch) {
    for (const Stamp& s : stamps)
        if (s.pitch == pitch && s.text == text) return s;
    Stamp& s = stamps[next_stamp];
    next_stamp = (next_stamp + 1) % STAMPS;
    s = Stamp{};
    s.text = text;
    s.pitch = pitch;
    int pen = 0;
    for (char ch : text) {
        const Glyph& g = glyph(ch);
        for (const auto& [gx, gy] : g.on) s.steps.push_back(gy * pitch + pen + gx);
        s.left = std::min(s.left, pen);
        s.w = std::max(s.w, pen + g.w);
        s.h = std::max(s.h, g.h);
        pen += g.advance;
    }
    return s;
}

void release_renders() {
    for (Glyph& g : glyphs) g = Glyph{};
    for (Stamp& s : stamps) s = Stamp{};
}

// Near an edge, pixel by pixel, each kept to the screen.
void plot_glyphs(const std::string& text, int x, int y, uint16_t colour, uint16_t* pixels, int pitch) {
    for (char ch : text) {
        const Glyph& g = glyph(ch);
        for (const auto& [gx, gy] : g.on) {
            const int px = x + gx, py = y + gy;
            if (px >= 0 && py >= 0 && px < screen->w && py < screen->h) pixels[(ptrdiff_t)py * pitch + px] = colour;
        }
        x += g.advance;
    }
}

uint16_t pixel_of(Colour c);

// Text with a dark edge below and to the right, readable on any rock or sky.
void draw_label(const std::string& text, int x, int y, Colour c) {
    if (!label_font || text.empty() || SDL_LockSurface(screen) != 0) return;
    uint16_t* pixels = (uint16_t*)screen->pixels;
    const int pitch = screen->pitch / 2;
    const Stamp& s = stamp_of(text, pitch);
    // The shadow reaches one pixel further right and down than the face.
    if (x + s.left >= 0 && y >= 0 && x + s.w + 1 <= screen->w && y + s.h + 1 <= screen->h) {
        uint16_t* face = pixels + (ptrdiff_t)y * pitch + x;
        uint16_t* shadow = face + pitch + 1;
        const uint16_t shadow_colour = pixel_of(SHADOW), face_colour = pixel_of(c);
        for (const int32_t step : s.steps) shadow[step] = shadow_colour;
        for (const int32_t step : s.steps) face[step] = face_colour;
    } else {
        plot_glyphs(text, x + 1, y + 1, pixel_of(SHADOW), pixels, pitch);
        plot_glyphs(text, x, y, pixel_of(c), pixels, pitch);
    }
    SDL_UnlockSurface(screen);
}

int label_width(const std::string& text) {
    int w = 0;
    for (char ch : text) w += glyph(ch).advance;
    return w;
}

uint16_t pixel_of(Colour c) { return (uint16_t)SDL_MapRGB(screen->format, RGB[c].r, RGB[c].g, RGB[c].b); }

void open_label_font() {
    if (label_font || label_font_tried) return;
    label_font_tried = true;
    FILE* f = open_media_file(LABEL_FONT);
    if (!f) return;
    fclose(f);
    label_font = TTF_OpenFont(LABEL_FONT, LABEL_POINTS);
}

// The outline at each angle a ghost has flown at, turned from the ship's own
// outline (the player's ship keeps its shape, whose last drawing the exhaust
// starts from), and its pixels as steps from the ship's centre into the
// screen, drawn once into a scratch square: an outline whose corners are all
// on the screen is drawn unclipped from whole-pixel corners, so its pixels
// move with the ship unchanged and are one store each.
struct TurnedOutline {
    bool made = false;
    ShapeVertex vertices[9];
    int pitch = 0;
    int left = 0, right = 0, top = 0, bottom = 0;  // the corners' extent from the centre
    std::vector<int32_t> steps;
};
const int ANGLES = 1024;
std::vector<TurnedOutline> outlines;
const int SCRATCH = 64;

void outline_steps(TurnedOutline& t, int pitch) {
    t.steps.clear();
    t.pitch = pitch;
    ScreenPoint corners[10];
    for (int i = 0; i < 9; i++) {
        // As the screen takes a corner whole: truncated, which is floored on the screen.
        corners[i] = {(int16_t)std::floor((double)t.vertices[i].x), (int16_t)std::floor((double)t.vertices[i].y)};
        if (i == 0) t.left = t.right = corners[i].x, t.top = t.bottom = corners[i].y;
        t.left = std::min(t.left, (int)corners[i].x);
        t.right = std::max(t.right, (int)corners[i].x);
        t.top = std::min(t.top, (int)corners[i].y);
        t.bottom = std::max(t.bottom, (int)corners[i].y);
    }
    corners[9] = corners[0];
    const int half = SCRATCH / 2;
    if (t.left < -half || t.top < -half || t.right >= half || t.bottom >= half) return;
    uint16_t scratch[SCRATCH * SCRATCH] = {};
    for (int i = 0; i < 9; i++)
        draw_line(corners[i].x + half, corners[i].y + half, corners[i + 1].x + half, corners[i + 1].y + half, 1, scratch,
                  SCRATCH);
    for (int y = t.top; y <= t.bottom; y++)
        for (int x = t.left; x <= t.right; x++)
            if (scratch[(y + half) * SCRATCH + x + half]) t.steps.push_back(y * pitch + x);
}

void draw_ghost_ship(const GhostFrame& f, int32_t centre_y, uint16_t colour) {
    if (outlines.empty()) outlines.resize(ANGLES);
    int angle = f.angle % ANGLES;
    if (angle < 0) angle += ANGLES;
    TurnedOutline& turned = outlines[(size_t)angle];
    Shape outline = {1, 9, 0, 0, colour, turned.vertices};
    const int pitch = screen->pitch / 2;
    if (!turned.made) {
        for (int i = 0; i < 9; i++) turned.vertices[i] = ship_outline[i];
        shape_rotate(&outline, angle);
        turned.made = true;
    }
    if (turned.pitch != pitch) outline_steps(turned, pitch);
    const int32_t cx = f.x + SHIP_HALF;
    if (!turned.steps.empty() && cx + turned.left >= 0 && centre_y + turned.top >= 0 &&
        cx + turned.right < screen_width && centre_y + turned.bottom < screen_height && SDL_LockSurface(screen) == 0) {
        uint16_t* at = (uint16_t*)screen->pixels + (ptrdiff_t)centre_y * pitch + cx;
        for (const int32_t step : turned.steps) at[step] = colour;
        SDL_UnlockSurface(screen);
        return;
    }
    shape_translate(&outline, cx, centre_y);
    shape_draw(&outline);
}

// A small arrow at the edge the ghost is beyond, pointing at it.
void draw_marker(int32_t cx, bool above, uint16_t colour) {
    SDL_LockSurface(screen);
    uint16_t* pixels = (uint16_t*)screen->pixels;
    const int pitch = screen->pitch / 2;
    const int tip = above ? FIELD_TOP + 1 : FIELD_BOTTOM - 2;
    const int base = above ? tip + MARKER_HALF + 2 : tip - MARKER_HALF - 2;
    draw_clipped_line(cx, tip, cx - MARKER_HALF, base, colour, pixels, pitch);
    draw_clipped_line(cx, tip, cx + MARKER_HALF, base, colour, pixels, pitch);
    draw_clipped_line(cx - MARKER_HALF, base, cx + MARKER_HALF, base, colour, pixels, pitch);
    SDL_UnlockSurface(screen);
}

const GhostFrame* frame_of(const Ghost& g, int64_t frame) {
    if (g.frames.empty()) return nullptr;
    const int64_t i = frame < 1 ? 0 : frame - 1;
    return &g.frames[(size_t)(i < (int64_t)g.frames.size() ? i : (int64_t)g.frames.size() - 1)];
}

// The ghost the split is taken against: the one to beat, else the leader, else the player's best.
const Ghost* split_ghost() {
    const Ghost* chosen = nullptr;
    for (const Ghost& g : race_ghosts)
        if (!chosen || g.role < chosen->role) chosen = &g;
    return chosen;
}

void draw_ghost(const Ghost& g) {
    const GhostFrame* f = frame_of(g, race_frame);
    if (!f || !f->flying) return;
    const Colour c = (Colour)g.role;
    const uint16_t colour = pixel_of(c);
    // Where its ship is against the player's own scroll: each line it has
    // climbed more puts it two pixels higher.
    const int32_t lines_apart = f->lines - record.lines_climbed;
    const int32_t centre_y = f->y + SHIP_HALF - 2 * lines_apart;
    const int32_t centre_x = f->x + SHIP_HALF;
    // Off the screen it is a marker at the edge it is beyond; a ship on the
    // floor sits over the bar, as the player's own does.
    if (centre_y < 0 || centre_y >= SCREEN_HEIGHT) {
        const bool above = centre_y < 0;
        const int32_t x = centre_x < MARKER_HALF ? MARKER_HALF : centre_x > 319 - MARKER_HALF ? 319 - MARKER_HALF : centre_x;
        draw_marker(x, above, colour);
        // Its distance from the player's ship, in lines.
        const int32_t own_centre = (ship.y >> 16) + SHIP_HALF;
        char text[24];
        snprintf(text, sizeof text, "%s %d", g.label.c_str(), abs(own_centre - centre_y) / 2);
        const int w = label_width(text);
        int lx = x - w / 2;
        lx = lx < 0 ? 0 : lx + w > 320 ? 320 - w : lx;
        draw_label(text, lx, above ? FIELD_TOP + MARKER_HALF + 4 : FIELD_BOTTOM - MARKER_HALF - 16, c);
        return;
    }
    draw_ghost_ship(*f, centre_y, colour);
    // Under the ship, or over it where the bar would hide it.
    const int w = label_width(g.label);
    const int under = centre_y + SHIP_HALF + 1;
    draw_label(g.label, centre_x - w / 2, under + LABEL_HEIGHT <= FIELD_BOTTOM ? under : centre_y - SHIP_HALF - LABEL_HEIGHT, c);
}

// The split's texts as last drawn: most frames change nothing in them.
struct SplitTexts {
    bool made = false;
    Split split;
    SplitShown shown;
    std::string lines, time;
    int width = 0;
};
SplitTexts split_texts;

const SplitTexts& texts_of(const Split& s) {
    SplitTexts& t = split_texts;
    if (!t.made || t.split.lines != s.lines || t.split.timed != s.timed || t.split.frames != s.frames ||
        t.shown.lines_sign != shown.lines_sign || t.shown.time_sign != shown.time_sign) {
        t.made = true;
        t.split = s;
        t.shown = shown;
        t.lines = split_lines_text(shown, s);
        t.time = split_time_text(shown, s);
        t.width = std::max(label_width(t.lines), label_width(t.time));
    }
    return t;
}

void draw_split() {
    const Ghost* g = split_ghost();
    if (!g) return;
    const SplitTexts& texts = texts_of(race_split(player_line_frames, record.lines_climbed, *g, race_frame));
    const std::string& lines = texts.lines;
    const std::string& time = texts.time;
    // Beside the ship, on the side with room, so it is read without looking away.
    const int32_t sx = ship.x >> 16, sy = ship.y >> 16;
    const int width = texts.width;
    const int x = sx + 2 * SHIP_HALF + 6 + width < 320 ? sx + 2 * SHIP_HALF + 6 : sx - 6 - width;
    const int y = sy < FIELD_TOP ? FIELD_TOP : sy > FIELD_BOTTOM - 24 ? FIELD_BOTTOM - 24 : sy;
    draw_label(lines, x, y, shown.lines_sign > 0 ? AHEAD : shown.lines_sign < 0 ? BEHIND : LEVEL);
    if (!time.empty()) draw_label(time, x, y + LABEL_HEIGHT, shown.time_sign > 0 ? AHEAD : shown.time_sign < 0 ? BEHIND : LEVEL);
}

int sign_past_band(int previous, int64_t value, int64_t band) {
    if (value >= band) return 1;
    if (value <= -band) return -1;
    // Inside the band a side is kept until the split reaches level.
    if ((previous > 0 && value > 0) || (previous < 0 && value < 0)) return previous;
    return 0;
}

}  // namespace

void ghost_index_lines(Ghost& g) {
    g.line_frames.clear();
    for (size_t i = 0; i < g.frames.size(); i++)
        while ((int64_t)g.line_frames.size() < g.frames[i].lines) g.line_frames.push_back((int64_t)i + 1);
}

Split race_split(const std::vector<int64_t>& player_line_frames, int32_t player_lines, const Ghost& g, int64_t frame) {
    Split s;
    const GhostFrame* f = frame_of(g, frame);
    if (!f) return s;
    s.lines = player_lines - f->lines;
    // The ghost's lines by this frame: a line reached later is not known yet.
    const int32_t ghost_line =
        (int32_t)(std::upper_bound(g.line_frames.begin(), g.line_frames.end(), frame) - g.line_frames.begin());
    const int32_t both = std::min(ghost_line, std::min(player_lines, (int32_t)player_line_frames.size()));
    if (both <= 0) return s;
    s.timed = true;
    s.line = both;
    s.frames = g.line_frames[(size_t)both - 1] - player_line_frames[(size_t)both - 1];
    return s;
}

void split_follow(SplitShown& shown, const Split& s) {
    shown.lines_sign = sign_past_band(shown.lines_sign, s.lines, SPLIT_LEVEL_LINES);
    shown.time_sign = s.timed ? sign_past_band(shown.time_sign, s.frames, SPLIT_LEVEL_FRAMES) : 0;
}

std::string split_lines_text(const SplitShown& shown, const Split& s) {
    if (shown.lines_sign == 0) return "= ln";
    char text[24];
    snprintf(text, sizeof text, "%c%d ln", shown.lines_sign > 0 ? '+' : '-', abs(s.lines));
    return text;
}

std::string split_time_text(const SplitShown& shown, const Split& s) {
    if (!s.timed) return "";
    if (shown.time_sign == 0) return "= s";
    char text[24];
    const int64_t tenths = (llabs(s.frames) + 2) / 4;  // 40 frames a second, to the nearest tenth
    snprintf(text, sizeof text, "%c%lld.%lld s", shown.time_sign > 0 ? '+' : '-', (long long)(tenths / 10),
             (long long)(tenths % 10));
    return text;
}

void race_begin(std::vector<Ghost> ghosts) {
    if (ghosts.size() > (size_t)MAX_GHOSTS) ghosts.resize(MAX_GHOSTS);
    race_ghosts = std::move(ghosts);
    race_active = !race_ghosts.empty();
    race_frame = 0;
    player_line_frames.clear();
    shown = SplitShown{};
    split_texts = SplitTexts{};
    waiting_for_start = race_active;
    if (race_active) open_label_font();
}

void race_end() {
    race_active = false;
    waiting_for_start = false;
    race_ghosts.clear();
    player_line_frames.clear();
}

void race_game_started() {
    // The ghosts were begun for this game; any other game flies alone.
    if (waiting_for_start)
        waiting_for_start = false;
    else
        race_end();
}

void race_note_frame(bool moved) {
    if (!race_active || !moved) return;
    race_frame++;
    while ((int32_t)player_line_frames.size() < record.lines_climbed) player_line_frames.push_back(race_frame);
    if (const Ghost* g = split_ghost()) split_follow(shown, race_split(player_line_frames, record.lines_climbed, *g, race_frame));
}

void draw_race() {
    if (!race_active || !screen || !game_in_flight()) return;
    // The ghost to beat is drawn last, over the others.
    for (int role = MAX_GHOSTS - 1; role >= 0; role--)
        for (const Ghost& g : race_ghosts)
            if (g.role == role) draw_ghost(g);
    draw_split();
}

void race_release() {
    release_renders();
    outlines.clear();
    if (label_font) TTF_CloseFont(label_font);
    label_font = nullptr;
    label_font_tried = false;
}
