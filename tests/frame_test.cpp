// The frame loop and state skeleton: intro, events, pacing, pause button, controls.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"
#include "levels/levels.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

TEST(Frame, IntroLastsExactly125FramesThenTheMainMenu) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    EXPECT_EQ(game_state, STATE_INTRO);
    EXPECT_EQ(background_style, BACKGROUND_TITLE);
    // Keys held during the intro do nothing.
    game.controls.key(SDLK_x);
    game.controls.key(SDLK_SPACE);
    game.controls.key(SDLK_DOWN);
    game.run_frames(125);
    EXPECT_EQ(game_state, STATE_INTRO);
    EXPECT_EQ(intro_frames, 125);
    game.run_frames(1);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(background_style, BACKGROUND_MENU);
    EXPECT_EQ(input_latch, 0);
    EXPECT_EQ(paused, 0);
}

TEST(Frame, OneEventPerFrameAndQuitEndsTheLoop) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    for (int i = 0; i < 3; i++) SDL_PushEvent(&user);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    main_loop();
    EXPECT_EQ(quit_requested, 1);
    // Three frames ran, one per event ahead of the quit; the quit itself ran none.
    EXPECT_EQ(intro_frames, 3);
}

TEST(Frame, WaitNeverReturnsBeforeTheFrameIsDue) {
    SDL_Init(SDL_INIT_TIMER);
    for (int i = 0; i < 5; i++) {
        uint32_t due = platform_ticks() + 7 + 5 * i;
        platform_wait_until(due);
        EXPECT_GE((int32_t)(platform_ticks() - due), 0);
    }
    // A frame already overdue starts at once; wrap-around of the counter is handled
    // by the signed difference (a due time "before" the present never blocks).
    uint32_t now = platform_ticks();
    platform_wait_until(now - 60);
    platform_wait_until(now - 0x80000000u + 1u);
    SDL_Quit();
}

TEST(Frame, PadPauseButtonPausesAfterAFrameOnlyWhilePlaying) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    game.controls.button(PAD_BUTTON_PAUSE);
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // In the intro the button does nothing.
    SDL_PushEvent(&user);
    SDL_PushEvent(&quit);
    main_loop();
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(intro_frames, 1);
    // While playing, the check after the frame pauses the game.
    quit_requested = 0;
    game_state = STATE_PLAYING;
    menu_cursor = 2;
    SDL_PushEvent(&user);
    SDL_PushEvent(&quit);
    main_loop();
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(menu_cursor, 0);
}

TEST(Controls, EveryKeyAndButtonMapsToItsControl) {
    TestControls controls;
    struct Case {
        int key;
        int button;  // -1: none
        int FrameInput::*control;
    } cases[] = {
        {SDLK_x, 15, &FrameInput::confirm}, {-1, 13, &FrameInput::confirm},  {-1, 10, &FrameInput::confirm},
        {SDLK_UP, 0, &FrameInput::up},      {SDLK_DOWN, 4, &FrameInput::down}, {SDLK_LEFT, 2, &FrameInput::left},
        {-1, 1, &FrameInput::left},         {-1, 3, &FrameInput::left},        {SDLK_RIGHT, 6, &FrameInput::right},
        {-1, 7, &FrameInput::right},        {-1, 5, &FrameInput::right},       {SDLK_SPACE, 9, &FrameInput::pause_pressed},
        {SDLK_z, 11, &FrameInput::slow_turn}, {-1, 12, &FrameInput::slow_turn}, {SDLK_c, 14, &FrameInput::blast},
    };
    int FrameInput::*all[] = {&FrameInput::confirm, &FrameInput::up,        &FrameInput::down,
                              &FrameInput::left,    &FrameInput::right,     &FrameInput::pause_pressed,
                              &FrameInput::slow_turn, &FrameInput::blast};
    for (const Case& c : cases) {
        for (int pass = 0; pass < 2; pass++) {
            controls.clear();
            if (pass == 0 && c.key < 0) continue;
            if (pass == 0) controls.key(c.key);
            if (pass == 1) controls.button(c.button);
            FrameInput in = sample_controls(true);
            for (auto f : all) EXPECT_EQ(in.*f, f == c.control ? 1 : 0) << "key " << c.key << " button " << c.button;
        }
    }
    // The pause menu does not read slow turn and blast.
    controls.clear();
    controls.key(SDLK_z);
    controls.key(SDLK_c);
    FrameInput in = sample_controls(false);
    EXPECT_EQ(in.slow_turn, 0);
    EXPECT_EQ(in.blast, 0);
    // Nothing held, nothing reported; the two volume buttons are not controls.
    controls.clear();
    controls.button(16);
    controls.button(17);
    in = sample_controls(true);
    for (auto f : all) EXPECT_EQ(in.*f, 0);
}

TEST(Controls, VolumeButtonsStepBothVolumesWithinRange) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    game.controls.button(PAD_BUTTON_VOLUME_UP);
    game.run_frames(63);
    EXPECT_EQ(record.sfx_volume, 127);
    EXPECT_EQ(record.music_volume, 127);
    game.run_frames(10);
    EXPECT_EQ(record.sfx_volume, 128);
    EXPECT_EQ(record.music_volume, 128);
    // Both buttons: a step up and a step down, so a volume at 128 drops to 127.
    game.controls.button(PAD_BUTTON_VOLUME_DOWN);
    game.run_frames(1);
    EXPECT_EQ(record.sfx_volume, 127);
    EXPECT_EQ(music_skip_latch, 1);
    game.run_frames(5);
    EXPECT_EQ(record.sfx_volume, 127);
    EXPECT_EQ(music_skip_latch, 1);
    game.controls.button(PAD_BUTTON_VOLUME_UP, false);
    game.run_frames(1);
    EXPECT_EQ(music_skip_latch, 0);
    EXPECT_EQ(record.sfx_volume, 126);
    game.run_frames(200);
    EXPECT_EQ(record.sfx_volume, 0);
    EXPECT_EQ(record.music_volume, 0);
}
