/* libmikmod configured for the browser build: only the no-sound driver, since
 * SDL_mixer takes the mixed samples itself. */
#define HAVE_FCNTL_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_MEMORY_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRINGS_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define HAVE_SNPRINTF 1
#define HAVE_STRSTR 1
#define HAVE_MEMCMP 1
#define HAVE_STRCASECMP 1
#define HAVE_SETENV 1
#define STDC_HEADERS 1
#define MIKMOD_UNIX 1
