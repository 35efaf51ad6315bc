// The heads-up display: the blended bottom bar with its five numbers, the replay captions, and blend_blit.
#include <cstdio>

#include "app/record.h"
#include "app/startup.h"
#include "play/play.h"
#include "ui/text.h"

namespace {

const uint16_t BAR_KEY = 12;
const int BAR_Y = 225;
const int HUD_TEXT_Y = 226;

// Floor division by 256: an arithmetic shift right by 8, spelt out.
int64_t shift_down8(int64_t v) { return v >= 0 ? v >> 8 : -((-v + 255) >> 8); }

void screen_black(uint8_t& r, uint8_t& g, uint8_t& b) { SDL_GetRGB(0, screen->format, &r, &g, &b); }

void draw_black(const char* text, int x, int y) {
    uint8_t r, g, b;
    screen_black(r, g, b);
    draw_text(screen, text, (int16_t)x, (int16_t)y, r, g, b);
}

}  // namespace

// Rows are addressed by the surfaces' real pitches; the rectangle is also
// clipped to the source surface, whose picture may be smaller than asked for.
void blend_blit(SDL_Surface* src, int16_t dst_x, int16_t dst_y, SDL_Surface* dst, int dst_width, int dst_height,
                uint16_t key, SDL_Rect src_rect, int /*src_width*/, int alpha) {
    if (!src || !dst) return;
    SDL_LockSurface(src);
    SDL_LockSurface(dst);
    if (dst_width > dst->w) dst_width = dst->w;
    if (dst_height > dst->h) dst_height = dst->h;
    if (alpha < 0) alpha = 0;
    if (alpha > 256) alpha = 256;

    int sx = src_rect.x, sy = src_rect.y;
    int w = src_rect.w, h = src_rect.h;
    int dx = dst_x, dy = dst_y;
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (sx + w > src->w) w = src->w - sx;
    if (sy + h > src->h) h = src->h - sy;
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > dst_width) w = dst_width - dx;
    if (dy + h > dst_height) h = dst_height - dy;

    if (w > 0 && h > 0) {
        const uint32_t masks[3] = {dst->format->Rmask, dst->format->Gmask, dst->format->Bmask};
        for (int row = 0; row < h; row++) {
            const uint16_t* s = (const uint16_t*)((const uint8_t*)src->pixels + (ptrdiff_t)(sy + row) * src->pitch) + sx;
            uint16_t* d = (uint16_t*)((uint8_t*)dst->pixels + (ptrdiff_t)(dy + row) * dst->pitch) + dx;
            for (int col = 0; col < w; col++) {
                uint16_t sp = s[col];
                if (sp == key) continue;
                uint16_t dp = d[col];
                uint32_t out = 0;
                for (uint32_t m : masks) {
                    int64_t dm = dp & m;
                    int64_t sm = sp & m;
                    out |= (uint32_t)(m & (uint64_t)(dm + shift_down8((sm - dm) * alpha)));
                }
                d[col] = (uint16_t)out;
            }
        }
    }
    SDL_UnlockSurface(src);
    SDL_UnlockSurface(dst);
}

void draw_hud() {
    if (bottom_bar_image) {
        SDL_Rect bar = {0, 0, 320, 22};
        blend_blit(bottom_bar_image, 0, BAR_Y, screen, screen_width, screen_height, BAR_KEY, bar, 320, 128);
    }
    char text[50] = {};
    snprintf(text, sizeof text, "%03d", record.stage);
    draw_black(text, 18, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%05d", record.lines_climbed);
    draw_black(text, 80, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%02d", record.countdown);
    draw_black(text, 164, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%d", record.lives);
    draw_black(text, 216, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%06d", record.score);
    draw_black(text, 270, HUD_TEXT_Y);
}

void draw_replay_overlay() {
    draw_black("Replay - Select key to exit", 0, 0);
    char line[40] = {};
    const char* variant = "";
    if (record.mode == MODE_CLASSIC)
        variant = "Classic ";
    else if (record.mode == MODE_ADRENALINE)
        variant = "Adrenaline ";
    else if (record.mode == MODE_ARCADE)
        variant = "Arcade ";
    const char* skill = record.skill == SKILL_EASY ? "Easy" : record.skill == SKILL_HARD ? "HARD" : "";
    snprintf(line, sizeof line, "%s%s", variant, skill);
    draw_black(line, 0, 212);
}
