// Scrolling the landscape: one line per frame at most, the score per line, the
// stage bonus once per page and the page swap.
#include "audio/audio.h"
#include "core/record.h"
#include "core/state.h"
#include "terrain/terrain.h"

uint16_t scroll_y = 0;
int32_t scroll_pending = 0;
int32_t stage_bonus_given = 0;

namespace {

void pay_stage_bonus() {
    record.stage = wrap_add(record.stage, 1);
    // Score sums wrap in 32 bits: a settings file may start them anywhere.
    record.score = (int32_t)((uint32_t)record.score + (uint32_t)record.stage * (uint32_t)record.countdown);
    const int64_t topped = (int64_t)record.countdown + COUNTDOWN_BONUS;
    record.countdown = topped > COUNTDOWN_MAX ? COUNTDOWN_MAX : (int32_t)topped;
    stage_bonus_given = 1;
    play_sound(SOUND_CRYSTAL_GLASS);
}

void swap_pages() {
    scroll_y = 0;
    TerrainPage* above = next_page;
    next_page = current_page;
    current_page = above;
    const int factor = terrain_box_factor(record.mode);
    if (!factor) return;
    page_number = wrap_add(page_number, 1);
    generate_terrain_page(page_number, next_page, factor);
}

}  // namespace

void scroll_terrain() {
    if (scroll_pending > 0) {
        scroll_y++;
        record.lines_climbed = wrap_add(record.lines_climbed, 1);
        record.score = wrap_add(record.score, record.stage);
        stage_bonus_given = 0;
    }
    if (scroll_y == STAGE_LINE && game_state == STATE_PLAYING && stage_bonus_given == 0) pay_stage_bonus();
    if (scroll_y >= PAGE_HEIGHT) swap_pages();
    compose_terrain_window();
    scroll_pending = 0;
}
