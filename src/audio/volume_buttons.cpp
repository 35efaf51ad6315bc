// Game pad buttons 16 and 17: both volumes one step per frame; both together change the track.
#include "audio/audio.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"

// Moves both volumes together while a button is held, each stopping at its own end of 0 to 128 and
// applied only when it changes. With both buttons held the steps cancel out, except at 128, where
// the volume ends at 127. The latch allows one track change per press of the pair.
void handle_volume_buttons() {
    bool up = platform_button_held(PAD_BUTTON_VOLUME_UP);
    bool down = platform_button_held(PAD_BUTTON_VOLUME_DOWN);
    if (up) {
        if (record.sfx_volume <= 127) {
            record.sfx_volume++;
            apply_sfx_volume();
        }
        if (record.music_volume <= 127) {
            record.music_volume++;
            apply_music_volume();
        }
    }
    if (down) {
        if (record.sfx_volume > 0) {
            record.sfx_volume--;
            apply_sfx_volume();
        }
        if (record.music_volume > 0) {
            record.music_volume--;
            apply_music_volume();
        }
    }
    if (up && down) {
        if (!music_skip_latch) {
            music_skip_latch = 1;
            start_random_music();
        }
    } else {
        music_skip_latch = 0;
    }
}
