# Installing like a desktop game: `cmake --install` (any prefix, DESTDIR
# honoured) and `cpack -G DEB`. The installed tree is relocatable: programs
# find their media relative to their own place.
include(GNUInstallDirs)

set(SKERROW_APP_ID org.skerrow.Skerrow)
set(SKERROW_HOMEPAGE "https://skerrow.org/" CACHE STRING "Home page named by the package and the AppStream metainfo")
set(SKERROW_MAINTAINER "Skerrow developers <maintainers@skerrow.org>" CACHE STRING "Maintainer of the Debian package")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(SKERROW_SDL12_COMPAT_DEFAULT /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/sdl12-compat/libSDL-1.2.so.0)
else()
  set(SKERROW_SDL12_COMPAT_DEFAULT /usr/lib/sdl12-compat/libSDL-1.2.so.0)
endif()
set(SKERROW_SDL12_COMPAT_LIBRARY ${SKERROW_SDL12_COMPAT_DEFAULT} CACHE FILEPATH
    "sdl12-compat's libSDL, preloaded by the launchers for sharp scaling when present")

# Every installed program a player types lives in bindir; these are the ways from there.
set(SKERROW_LIBEXEC_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/skerrow)
set(SKERROW_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/skerrow)
file(RELATIVE_PATH SKERROW_MEDIA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/skerrow)
file(RELATIVE_PATH SKERROW_LIBEXEC_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/skerrow)

file(GLOB INSTALL_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/install/*.cpp)
add_library(skerrow_install STATIC ${INSTALL_MODULE_SOURCES})
target_include_directories(skerrow_install PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(skerrow_install PRIVATE SKERROW_MEDIA_FROM_BIN="${SKERROW_MEDIA_FROM_BIN}")
# The replay tool's sessions prepare the player's folder as the launchers do.
target_link_libraries(skerrow_replay_parts PUBLIC skerrow_install)

# The commands a player types: they prepare the game folder and run the game
# program from libexec. In the build tree they sit in build/launcher.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
foreach(variant skerrow skerrow-windowed)
  # The folder lock is the game's own code, built in here too: the launchers link
  # no SDL. They look at the game's font through FreeType, as SDL_ttf reads it.
  add_executable(${variant}-launcher ${CMAKE_SOURCE_DIR}/programs/launcher/main.cpp
                 ${CMAKE_SOURCE_DIR}/programs/launcher/font_check.cpp ${CMAKE_SOURCE_DIR}/src/core/folder_lock.cpp)
  set_target_properties(${variant}-launcher PROPERTIES OUTPUT_NAME ${variant}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/launcher)
  target_compile_definitions(${variant}-launcher PRIVATE
    SKERROW_LAUNCHER_NAME="${variant}" SKERROW_VERSION="${PROJECT_VERSION}"
    SKERROW_PROGRAM_FROM_LAUNCHER="${SKERROW_LIBEXEC_FROM_BIN}/${variant}"
    SKERROW_SDL12_COMPAT_LIBRARY="${SKERROW_SDL12_COMPAT_LIBRARY}")
  target_link_libraries(${variant}-launcher PRIVATE skerrow_install PkgConfig::FREETYPE)
endforeach()
target_compile_definitions(skerrow-windowed-launcher PRIVATE SKERROW_WINDOWED=1)

# The icons, drawn by the media generator from the ship's outline and rock boxes.
set(SKERROW_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
if(TARGET mediagen)
  target_link_libraries(mediagen PRIVATE PNG::PNG)
  add_custom_command(
    OUTPUT ${SKERROW_ICON_DIR}/.stamp
    COMMAND mediagen --icons ${SKERROW_ICON_DIR} ${SKERROW_APP_ID}
    COMMAND ${CMAKE_COMMAND} -E touch ${SKERROW_ICON_DIR}/.stamp
    DEPENDS mediagen
    COMMENT "Drawing the icons")
  add_custom_target(icons ALL DEPENDS ${SKERROW_ICON_DIR}/.stamp)
endif()

# Screenshots for the AppStream metainfo, from the real game played headless.
if(TARGET contact_sheet)
  add_executable(screenshots tools/screenshots/screenshots.cpp
                 tests/support/game_fixture.cpp tests/support/style_screens.cpp)
  target_include_directories(screenshots PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(screenshots PRIVATE SKERROW_MEDIA_DIR="${SKERROW_MEDIA_DIR}")
  target_link_libraries(screenshots PRIVATE skerrow_core skerrow_replay_parts)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/metainfo-screenshots/.stamp
    COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:screenshots> ${CMAKE_BINARY_DIR}/metainfo-screenshots
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/metainfo-screenshots/.stamp
    DEPENDS screenshots ${SKERROW_MEDIA_DIR}/.stamp
    COMMENT "Taking the screenshots of the metainfo")
  if(SKERROW_SANITIZE OR SKERROW_FUZZ)
    add_custom_target(screenshot-files DEPENDS ${CMAKE_BINARY_DIR}/metainfo-screenshots/.stamp)
  else()
    add_custom_target(screenshot-files ALL DEPENDS ${CMAKE_BINARY_DIR}/metainfo-screenshots/.stamp)
  endif()
endif()

# Desktop entry, metainfo and manual pages; the manual pages compressed as Debian keeps them.
configure_file(${CMAKE_SOURCE_DIR}/data/${SKERROW_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${SKERROW_APP_ID}.metainfo.xml @ONLY)
set(SKERROW_MAN_PAGES skerrow.6 skerrow-windowed.6 skerrow-replay.1 skerrow-board.1)
set(SKERROW_MAN_OUTPUTS)
foreach(page ${SKERROW_MAN_PAGES})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND SKERROW_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(manual-pages ALL DEPENDS ${SKERROW_MAN_OUTPUTS})

# Two packages: the game for players (component game) and the score board for
# its operators (component board), so a player gets no database or web server.
install(TARGETS skerrow-launcher skerrow-windowed-launcher skerrow-replay
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(TARGETS skerrow skerrow-windowed RUNTIME DESTINATION ${SKERROW_LIBEXEC_SUBDIR} COMPONENT game)
install(DIRECTORY ${SKERROW_MEDIA_DIR}/ DESTINATION ${SKERROW_DATA_SUBDIR} COMPONENT game PATTERN .stamp EXCLUDE)
install(DIRECTORY ${SKERROW_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/data/${SKERROW_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT game)
install(FILES ${CMAKE_BINARY_DIR}/data/${SKERROW_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT game)
install(FILES ${CMAKE_BINARY_DIR}/man/skerrow.6.gz ${CMAKE_BINARY_DIR}/man/skerrow-windowed.6.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
install(FILES ${CMAKE_BINARY_DIR}/man/skerrow-replay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/licenses DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)

# The board: its verifiers are the same program started again. It makes its
# pictures with skerrow-replay from the game's media and shows the game's
# icon, all from the game package.
set(SKERROW_BOARD_DOC_SUBDIR ${CMAKE_INSTALL_DATADIR}/doc/skerrow-board)
install(TARGETS skerrow-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
install(FILES ${CMAKE_BINARY_DIR}/man/skerrow-board.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT board)
install(FILES ${CMAKE_SOURCE_DIR}/programs/board/nginx-skerrow-board.conf
        DESTINATION ${SKERROW_BOARD_DOC_SUBDIR}/examples COMPONENT board)
# The browser game the board serves at /play and on its watch pages, when the
# web build is there (scripts/web.sh); the node replay tool is no part of it.
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/skerrow/web COMPONENT board OPTIONAL
        PATTERN skerrow-replay.js EXCLUDE)
# The unit names the program by its absolute path, so it is written when the
# prefix is known, at install time: cpack installs under /usr whatever the
# configured prefix is, and `cmake --install --prefix` may choose any other.
# Installed, not enabled: its operator chooses the options first.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(SKERROW_BOARD_BINDIR_CODE "${CMAKE_INSTALL_BINDIR}")
else()
  set(SKERROW_BOARD_BINDIR_CODE "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  set(SKERROW_BOARD_BINDIR \"${SKERROW_BOARD_BINDIR_CODE}\")
  set(SKERROW_BOARD_EXAMPLES \"\${CMAKE_INSTALL_PREFIX}/${SKERROW_BOARD_DOC_SUBDIR}/examples\")
  string(MD5 unit_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(unit_folder \"${CMAKE_BINARY_DIR}/data/units/\${unit_key}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/programs/board/skerrow-board.service.in\"
                 \"\${unit_folder}/skerrow-board.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"\${unit_folder}/skerrow-board.service\")
  file(REMOVE_RECURSE \"\${unit_folder}\")
" COMPONENT board)

# The Debian packages: dependencies from the libraries the programs use.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skerrow)
set(CPACK_PACKAGE_VENDOR "Skerrow developers")
set(CPACK_PACKAGE_CONTACT ${SKERROW_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game board)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SKERROW_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME skerrow)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_COMPONENT_GAME_DESCRIPTION "retro arcade game: climb through rock your exhaust erodes
Skerrow is a small single-player arcade game in 320x240 pixels.
You fly a ship up through rock that scrolls down as you climb; the ship has
no gun, and its exhaust erodes the rock pixel by pixel. Played with the
keyboard or a game pad, in a window or full screen, with replays of every
game and high score tables.")
# sdl12-compat gives the sharp scaling; the game runs on classic SDL 1.2 without it.
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS libsdl1.2-compat)

set(CPACK_DEBIAN_BOARD_PACKAGE_NAME skerrow-board)
set(CPACK_DEBIAN_BOARD_PACKAGE_SECTION web)
set(CPACK_COMPONENT_BOARD_DESCRIPTION "public Skerrow high score board that replays every upload
skerrow-board keeps public high score tables of Skerrow where every entry
is a replay the server has played through the game's own code, in
sandboxed worker processes, and found to score what it claims. It keeps
the board in SQLite or, for several servers behind one address, in
PostgreSQL, and serves it as web pages and JSON. A systemd unit and an
nginx example come with it.")
# The board's pictures are made by skerrow-replay from the game's media, which
# must be the very version whose code the board verifies with.
set(CPACK_COMPONENT_BOARD_DEPENDS game)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
include(CPack)

# Tests of the installed game, the desktop files and the package. Sanitizer and
# fuzzing builds leave them out: they check the layout, which is the same there.
if(SKERROW_TESTS AND NOT SKERROW_SANITIZE AND NOT SKERROW_FUZZ)
  find_program(XVFB Xvfb)
  find_program(XDOTOOL xdotool)
  find_program(IMPORT import)
  if(XVFB AND XDOTOOL AND IMPORT)
    add_test(NAME Install.PlayedFromAnyFolderWithAFreshHome
      COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/installed_game.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/e2e-install-screenshots)
    add_test(NAME Install.FullScreenFillsTheDisplaySharply
      COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/installed_full_screen.sh ${CMAKE_BINARY_DIR}
              ${CMAKE_BINARY_DIR}/e2e-full-screen-screenshots ${SKERROW_SDL12_COMPAT_LIBRARY})
    set_tests_properties(Install.PlayedFromAnyFolderWithAFreshHome Install.FullScreenFillsTheDisplaySharply
      PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  endif()
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  find_program(MAN man)
  if(DESKTOP_FILE_VALIDATE AND APPSTREAMCLI AND MAN)
    add_test(NAME Install.DesktopEntryMetainfoIconsAndManualPages
      COMMAND ${CMAKE_SOURCE_DIR}/tests/install/desktop_files.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(Install.DesktopEntryMetainfoIconsAndManualPages PROPERTIES TIMEOUT 120)
  endif()
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS)
    add_test(NAME Install.DebianPackage
      COMMAND ${CMAKE_SOURCE_DIR}/tests/install/debian_package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(Install.DebianPackage PROPERTIES TIMEOUT 300)
    add_test(NAME Install.DebianPackagesInstalledAndStarted
      COMMAND ${CMAKE_SOURCE_DIR}/tests/install/installed_packages.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
              ${CMAKE_SOURCE_DIR}/tests/fixtures/replays)
    set_tests_properties(Install.DebianPackagesInstalledAndStarted PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endif()
  find_program(NGINX nginx PATHS /usr/sbin /sbin)
  if(NGINX)
    add_test(NAME Install.BoardBehindNginx
      COMMAND ${CMAKE_SOURCE_DIR}/tests/install/board_behind_nginx.sh $<TARGET_FILE:skerrow-board>
              ${CMAKE_SOURCE_DIR}/programs/board/nginx-skerrow-board.conf)
    set_tests_properties(Install.BoardBehindNginx PROPERTIES TIMEOUT 120)
  endif()
endif()
