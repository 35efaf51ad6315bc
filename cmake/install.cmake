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
target_link_libraries(skerrow-replay PRIVATE skerrow_install)
if(TARGET skerrow_tests)
  target_link_libraries(skerrow_tests PRIVATE skerrow_install)
endif()

# The commands a player types: they prepare the game folder and run the game
# program from libexec. In the build tree they sit in build/launcher.
foreach(variant skerrow skerrow-windowed)
  add_executable(${variant}-launcher ${CMAKE_SOURCE_DIR}/programs/launcher/main.cpp)
  set_target_properties(${variant}-launcher PROPERTIES OUTPUT_NAME ${variant}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/launcher)
  target_compile_definitions(${variant}-launcher PRIVATE
    SKERROW_LAUNCHER_NAME="${variant}" SKERROW_VERSION="${PROJECT_VERSION}"
    SKERROW_PROGRAM_FROM_LAUNCHER="${SKERROW_LIBEXEC_FROM_BIN}/${variant}"
    SKERROW_SDL12_COMPAT_LIBRARY="${SKERROW_SDL12_COMPAT_LIBRARY}")
  target_link_libraries(${variant}-launcher PRIVATE skerrow_install)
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
  target_link_libraries(screenshots PRIVATE skerrow_core PNG::PNG)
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

