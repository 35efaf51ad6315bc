# The browser build's checks on the desktop side. Its text raster is built here
# under other names beside the desktop's SDL_ttf, which it must match; the
# build itself (scripts/web.sh, run by scripts/test.sh before ctest) is checked
# in node and headless chromium against the desktop programs. Sanitizer and
# fuzzing builds have no browser build beside them.
if(SKERROW_TESTS)
  enable_language(C)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  add_library(web_text_raster_native STATIC ${CMAKE_SOURCE_DIR}/web/ttf/text_raster.c)
  set_target_properties(web_text_raster_native PROPERTIES LINKER_LANGUAGE C)
  target_compile_definitions(web_text_raster_native PRIVATE TEXT_RASTER_PREFIX)
  target_link_libraries(web_text_raster_native PUBLIC PkgConfig::FREETYPE PkgConfig::SDL)
  target_link_libraries(skerrow_tests PRIVATE web_text_raster_native)
endif()
if(SKERROW_TESTS AND NOT SKERROW_SANITIZE AND NOT SKERROW_FUZZ)
  add_test(NAME WebBuild.SourceEntriesFollowTheMachinesArchive
    COMMAND /bin/bash ${CMAKE_SOURCE_DIR}/tests/web/deb_src.sh ${CMAKE_SOURCE_DIR}/scripts/web.sh)

  set(SKERROW_WEB_DIR ${CMAKE_BINARY_DIR}/web)
  add_executable(font_letters ${CMAKE_SOURCE_DIR}/tests/web/font_letters.cpp)
  target_link_libraries(font_letters PRIVATE PkgConfig::SDL)
  add_test(NAME WebBuild.PagesFontDrawsAsTheWholeFont
    COMMAND font_letters ${SKERROW_MEDIA_DIR}/font/Digirtu_.ttf ${CMAKE_BINARY_DIR}/web-cache/build/font-latin1.ttf)
  add_test(NAME WebBuild.ReplayToolUnderNodeIsTheDesktops
    COMMAND ${CMAKE_SOURCE_DIR}/tests/web/replay_tool.sh ${SKERROW_WEB_DIR}/skerrow-replay.js
            $<TARGET_FILE:skerrow-replay> ${CMAKE_SOURCE_DIR}/tests/fixtures/replays)
  set_tests_properties(WebBuild.ReplayToolUnderNodeIsTheDesktops PROPERTIES TIMEOUT 300)
  add_test(NAME WebBuild.PagesInChromiumMatchTheDesktop
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/browser_pixels.py ${SKERROW_WEB_DIR}
            $<TARGET_FILE:skerrow-replay> ${SKERROW_MEDIA_DIR} ${CMAKE_SOURCE_DIR}/tests/fixtures/replays
            ${CMAKE_BINARY_DIR}/web-screenshots)
  set_tests_properties(WebBuild.PagesInChromiumMatchTheDesktop PROPERTIES TIMEOUT 600)
  add_test(NAME WebBuild.BoardServesTheGameInChromium
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/board_pages.py $<TARGET_FILE:skerrow-board>
            $<TARGET_FILE:skerrow-replay> ${SKERROW_MEDIA_DIR} ${CMAKE_SOURCE_DIR}/tests/fixtures/replays
            ${SKERROW_WEB_DIR} ${CMAKE_BINARY_DIR}/board-web-screenshots)
  set_tests_properties(WebBuild.BoardServesTheGameInChromium PROPERTIES TIMEOUT 300)
endif()
if(SKERROW_TESTS AND NOT SKERROW_SANITIZE AND NOT SKERROW_FUZZ)
  add_test(NAME WebBuild.ReplayPageControls
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/watch_controls.py ${SKERROW_WEB_DIR}
            $<TARGET_FILE:skerrow-replay> ${SKERROW_MEDIA_DIR} ${CMAKE_SOURCE_DIR}/tests/fixtures/replays
            ${CMAKE_BINARY_DIR}/web-controls)
  set_tests_properties(WebBuild.ReplayPageControls PROPERTIES TIMEOUT 600)
  add_test(NAME WebBuild.PlayPageSendsAFinishedGame
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/play_upload.py ${SKERROW_WEB_DIR}
            ${CMAKE_BINARY_DIR}/web-upload)
  set_tests_properties(WebBuild.PlayPageSendsAFinishedGame PROPERTIES TIMEOUT 300)
  add_test(NAME WebBuild.PlayPageSignsWithThePlayersKey
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/player_key.py ${SKERROW_WEB_DIR}
            ${CMAKE_BINARY_DIR}/web-player-key)
  set_tests_properties(WebBuild.PlayPageSignsWithThePlayersKey PROPERTIES TIMEOUT 300)
endif()
if(SKERROW_TESTS AND NOT SKERROW_SANITIZE AND NOT SKERROW_FUZZ)
  add_test(NAME WebBuild.GameRecordedInTheBrowserReplaysOnTheDesktop
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/live_digests.py ${SKERROW_WEB_DIR}
            $<TARGET_FILE:skerrow-replay> ${CMAKE_BINARY_DIR}/web-live-digests)
  set_tests_properties(WebBuild.GameRecordedInTheBrowserReplaysOnTheDesktop PROPERTIES TIMEOUT 420)
  add_test(NAME WebBuild.GhostsRaceInTheBrowser
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/ghosts.py $<TARGET_FILE:skerrow-board>
            $<TARGET_FILE:skerrow-replay> ${SKERROW_MEDIA_DIR} ${CMAKE_SOURCE_DIR}/tests/fixtures/replays
            ${SKERROW_WEB_DIR} ${CMAKE_BINARY_DIR}/web-ghosts)
  set_tests_properties(WebBuild.GhostsRaceInTheBrowser PROPERTIES TIMEOUT 420)
endif()
if(SKERROW_TESTS AND NOT SKERROW_SANITIZE AND NOT SKERROW_FUZZ)
  add_test(NAME WebBuild.InstallableAndOfflineOnTheBoard
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/app_offline.py $<TARGET_FILE:skerrow-board>
            $<TARGET_FILE:skerrow-replay> ${CMAKE_SOURCE_DIR}/tests/fixtures/replays ${SKERROW_WEB_DIR}
            ${CMAKE_BINARY_DIR}/web-app)
  set_tests_properties(WebBuild.InstallableAndOfflineOnTheBoard PROPERTIES TIMEOUT 420)
  add_test(NAME WebBuild.PlayPageDisplaysSoundPadsAndTouch
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/play_devices.py ${SKERROW_WEB_DIR}
            ${CMAKE_BINARY_DIR}/web-devices)
  set_tests_properties(WebBuild.PlayPageDisplaysSoundPadsAndTouch PROPERTIES TIMEOUT 300)
endif()
