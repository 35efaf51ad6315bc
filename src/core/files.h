// Reading and writing the player's files safely: readers take regular files
// only and never wait on a FIFO; writers go through a temporary created
// afresh beside the file and a rename, so a file is its old self or its new
// one, never a part of either, and a link in the way is never written through.
#pragma once
#include <cstddef>
#include <cstdio>

// The folder the player's own files live in: a link among them may not lead
// out of it. The game sets "." (its working folder, resolved at each open);
// empty (as for tools reading files named on their command line), links may
// lead anywhere.
void set_player_folder(const char* folder);

// Opens path for reading when it is a regular file once links are followed,
// without waiting on a FIFO or a device. Otherwise nullptr, errno set and
// *why (when given) a short reason: "is a folder", "is not a regular file",
// "leads out of the game folder" (with inside given) or the system's word.
FILE* open_regular(const char* path, const char** why = nullptr, const char* inside = nullptr);
// 1 when path is no further from folder than its own subfolders once links
// are followed (a missing file counts as inside).
int path_inside(const char* path, const char* folder);

// open_regular for the player's files (a relative path may not lead out of
// the player folder) and for the media (links lead anywhere). A file passed over for anything but being
// missing gets one line on stderr, once per file and reason.
FILE* open_player_file(const char* path);
FILE* open_media_file(const char* path);

// Creates temp for writing, exclusively: a leftover of that name (from a
// killed run) is removed first, and a link placed there is removed, never
// followed. Returns the descriptor, or -1 with errno set.
int create_temp_file(const char* temp);
// Flushes, syncs and closes a temporary written through f. 1 when every step
// went; otherwise 0 with errno of the first failure (f is closed either way).
int finish_temp_file(FILE* f);
// Copies a regular file byte for byte into destination, created afresh as
// create_temp_file does. Returns 1 when the whole file was copied; otherwise 0
// with errno set, and the destination is removed again.
int copy_file(const char* source, const char* destination);
// Writes a whole file through "<path>.tmp" and a rename. Returns 1 on success;
// otherwise 0 with errno set, and the old file as it was.
int write_file_atomic(const char* path, const void* data, size_t size);

// A few words for the player on why a write failed: "disk full", "read-only"...
const char* failure_reason(int err);

// Tests only: with SKERROW_KILL_AT set to "where" or "where:n", the process
// is killed (SIGKILL) the first or the n-th time it passes this point.
void kill_point(const char* where);
