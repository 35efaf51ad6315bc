// The browser game's files (engine, media, pages) as the board serves them:
// read once at start and named by a hash of their content, so that browsers
// keep them for a year and a new build is fetched under a new name.
#pragma once
#include <string>

struct WebFile {
    std::string body;
    std::string gzipped;  // empty when compressing does not pay
    std::string content_type;
};

// Reads the folder (the web build: index.html, watch.html and their files);
// an empty folder name looks beside the program as the media are looked for.
// Returns "" when loaded, else why not (the board then serves no game).
std::string load_web_files(const std::string& folder, const std::string& self);
// "/web/<hash>/", or "" when no game is served.
const std::string& web_prefix();
// The file under the prefix, e.g. "skerrow.wasm"; nullptr when not one.
const WebFile* web_file(const std::string& name);
// The text of one of the pages, e.g. "index.html"; "" when not there.
std::string web_page(const std::string& name);
