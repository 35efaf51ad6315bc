// Preparing the player's game folder: per-file links to the installed media.
#include "install/game_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

#ifndef SKERROW_MEDIA_FROM_BIN
// Taken from the folder that holds the program, not from the working directory. A build may define
// its own value beforehand.
#define SKERROW_MEDIA_FROM_BIN "../share/skerrow"
#endif

const char* const MEDIA_LINKS_MANIFEST = ".skerrow-media-links";
const char* const MEDIA_FROM_PROGRAM = SKERROW_MEDIA_FROM_BIN;

namespace {

// Paths are relative to the game folder and targets are absolute. Both containers are sorted, so a
// folder always comes before what lies inside it; the removal of old folders relies on this by
// walking backwards.
struct Manifest {
    std::map<std::string, std::string> links;  // path -> target
    std::set<std::string> folders;
};

// A manifest that is missing or cannot be opened reads as empty, so no link or folder counts as
// made earlier.
Manifest read_manifest(const fs::path& file) {
    Manifest m;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, path, target;
        // The heading line holds no tab, so its second field cannot be read and the line is
        // skipped, as is any other line without a path.
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, path, '\t') || path.empty()) continue;
        // The target is the rest of the line, so tabs inside it survive; only the path must be
        // free of them.
        if (kind == "L" && std::getline(fields, target) && !target.empty()) m.links[path] = target;
        if (kind == "D") m.folders.insert(path);
    }
    return m;
}

// Written beside and renamed over, so a crash never leaves half a manifest.
bool write_manifest(const fs::path& file, const Manifest& m) {
    const fs::path fresh = file.string() + ".new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << "# Links to the installed media made by the skerrow launcher; only these are ever replaced or removed.\n";
        for (const auto& d : m.folders) out << "D\t" << d << "\n";
        for (const auto& l : m.links) out << "L\t" << l.first << "\t" << l.second << "\n";
        // Pushes buffered text out first, so that a full disk shows in the test below. A failed
        // open shows there too, and either way the old manifest stays untouched.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(fresh, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(fresh, file, ec);
    return !ec;
}

// A name the manifest's lines can hold and that is no hidden build file.
bool linkable_name(const std::string& relative) {
    // A tab would end the path field early and a newline would split the record in two.
    if (relative.find_first_of("\t\n") != std::string::npos) return false;
    std::istringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (!part.empty() && part[0] == '.') return false;
    return true;
}

// True at any depth, but not for the folder itself. The slash test keeps siblings apart: "gfx/a"
// is under "gfx", while "gfx2/a" has '2' where the slash must be and is not.
bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string describe(const std::string& what, const fs::path& path, const std::error_code& ec) {
    return what + " " + path.string() + ": " + ec.message();
}

}  // namespace

// Tries XDG_DATA_HOME, then HOME, then the user database, and returns an empty string when none
// names a home.
std::string player_game_folder() {
    // Only an absolute XDG_DATA_HOME counts, as the base directory rules say.
    const char* data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/skerrow";
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return "";
    return std::string(home) + "/.local/share/skerrow";
}

std::string own_program_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// Returns an absolute path without links or "..", or an empty string. A SKERROW_MEDIA_DIR that
// names no folder gives the empty string too; the installed place is not tried in its stead.
std::string installed_media_folder() {
    const char* given = getenv("SKERROW_MEDIA_DIR");
    fs::path media;
    if (given && *given) {
        media = given;
    } else {
        const std::string own = own_program_folder();
        if (own.empty()) return "";
        // With the program in /usr/bin and the default setting this is /usr/bin/../share/skerrow,
        // which canonical turns into /usr/share/skerrow. An absolute setting would replace the
        // program's folder altogether.
        media = fs::path(own) / MEDIA_FROM_PROGRAM;
    }
    std::error_code ec;
    const fs::path found = fs::canonical(media, ec);
    if (ec || !fs::is_directory(found, ec)) return "";
    return found.string();
}

// Returns an empty string on success, otherwise the message for the player.
std::string make_game_folder(const std::string& folder, const std::string& media) {
    // The longest name the media will have in the folder.
    size_t longest = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(media, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        longest = std::max(longest, it->path().lexically_relative(media).native().size());
    // A path names at most PATH_MAX - 1 characters on this system.
    const size_t room = PATH_MAX - 1 - (longest + 1);
    if (folder.size() > room)
        return "the game folder's path is too long for this system (" + std::to_string(folder.size()) +
               " characters; with the media's names in it, at most " + std::to_string(room) +
               "): set XDG_DATA_HOME to a shorter folder";
    const fs::path game(folder);
    fs::create_directories(game, ec);
    // Asks what is there now, because create_directories also returns false for a folder that
    // already existed.
    if (!fs::is_directory(game, ec)) return describe("cannot make the game folder", game, ec);
    return "";
}

// Compares the media, the old manifest and what is really in the folder, then makes folders, links
// files, removes stale links and folders, and records the result. Once the folder exists it stays
// usable; later troubles only add to the problems.
FolderPreparation prepare_game_folder(const std::string& folder, const std::string& media) {
    FolderPreparation r;
    const fs::path game(folder);
    std::error_code ec;
    const std::string unusable = make_game_folder(folder, media);
    if (!unusable.empty()) {
        r.problems.push_back(unusable);
        return r;
    }
    r.usable = true;
    // Link targets are built from this resolved path, so they are spelled alike on each run and
    // can be compared as text.
    const fs::path source = fs::canonical(media, ec);
    if (ec) {
        r.problems.push_back(describe("no media at", media, ec));
        return r;
    }

    std::vector<std::string> media_folders, media_files;
    for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(source).generic_string();
        if (!linkable_name(relative)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // A media file that is itself a link (a packager's shared font, say) is linked like any file.
        if (it->symlink_status(ec).type() == fs::file_type::directory)
            media_folders.push_back(relative);
        else
            media_files.push_back(relative);
    }
    if (ec) r.problems.push_back(describe("cannot read the media at", source, ec));
    // Sorting puts "a" before "a/b", so a parent is made, or found blocked, before its children
    // are looked at.
    std::sort(media_folders.begin(), media_folders.end());
    std::sort(media_files.begin(), media_files.end());

    const Manifest old = read_manifest(game / MEDIA_LINKS_MANIFEST);
    // Starts empty: a link or folder not entered again below is no longer treated as ours on the
    // next run.
    Manifest now;
    // Media folders whose place holds something of the player's: nothing goes inside.
    std::vector<std::string> blocked;
    auto is_blocked = [&](const std::string& p) {
        return std::any_of(blocked.begin(), blocked.end(), [&](const std::string& b) { return under(p, b); });
    };

    for (const std::string& d : media_folders) {
        if (is_blocked(d)) continue;
        const fs::path place = game / d;
        // Looks at the entry without following it, so a player's link to a folder blocks that
        // place instead of being filled through.
        const fs::file_status st = fs::symlink_status(place, ec);
        // A missing entry may set ec as well, so the type tells it from a real failure.
        if (ec && st.type() != fs::file_type::not_found) {
            r.problems.push_back(describe("cannot look at", place, ec));
            blocked.push_back(d);
        } else if (st.type() == fs::file_type::not_found) {
            if (fs::create_directory(place, ec)) {
                now.folders.insert(d);
            } else {
                r.problems.push_back(describe("cannot make", place, ec));
                blocked.push_back(d);
            }
        } else if (st.type() == fs::file_type::directory) {
            // A folder that was there but not in the old manifest is the player's: files are
            // linked inside it, but it is never recorded and so never removed.
            if (old.folders.count(d)) now.folders.insert(d);
        } else {
            r.kept++;
            blocked.push_back(d);
        }
    }

    for (const std::string& f : media_files) {
        if (is_blocked(f)) continue;
        const fs::path place = game / f;
        const std::string target = (source / f).string();
        const fs::file_status st = fs::symlink_status(place, ec);
        if (ec && st.type() != fs::file_type::not_found) {
            r.problems.push_back(describe("cannot look at", place, ec));
        } else if (st.type() == fs::file_type::not_found) {
            fs::create_symlink(target, place, ec);
            if (ec) {
                r.problems.push_back(describe("cannot link", place, ec));
                continue;
            }
            r.linked++;
            now.links[f] = target;
        } else if (st.type() == fs::file_type::symlink) {
            const std::string current = fs::read_symlink(place, ec).string();
            const auto made = old.links.find(f);
            if (!ec && current == target) {
                // A link already pointing at the right target is recorded even if the old manifest
                // lacks it, which rebuilds a lost manifest.
                now.links[f] = target;
            } else if (!ec && made != old.links.end() && made->second == current) {
                // Ours, to where an older install kept its media.
                fs::remove(place, ec);
                if (!ec) fs::create_symlink(target, place, ec);
                if (ec) {
                    r.problems.push_back(describe("cannot replace", place, ec));
                    // If the old link could not be removed it is still ours, so it stays on record
                    // with its old target and the next run can try again.
                    if (fs::is_symlink(fs::symlink_status(place, ec))) now.links[f] = current;
                    continue;
                }
                r.relinked++;
                now.links[f] = target;
            } else {
                // A link the player made or pointed elsewhere.
                r.kept++;
            }
        } else {
            r.kept++;
        }
    }

    const std::set<std::string> offered(media_files.begin(), media_files.end());
    for (const auto& l : old.links) {
        if (offered.count(l.first)) continue;
        const fs::path place = game / l.first;
        // Only a link still exactly as we made it is ours to remove.
        if (!fs::is_symlink(fs::symlink_status(place, ec))) continue;
        if (fs::read_symlink(place, ec).string() != l.second || ec) continue;
        if (fs::remove(place, ec)) {
            r.removed++;
        } else {
            r.problems.push_back(describe("cannot remove", place, ec));
            // Kept on record so that the next run tries the removal again.
            now.links[l.first] = l.second;
        }
    }
    const std::set<std::string> offered_folders(media_folders.begin(), media_folders.end());
    // Backwards, so "a/b" goes before "a" and the parent can be empty by its turn. Stale links are
    // already gone by now.
    for (auto d = old.folders.rbegin(); d != old.folders.rend(); ++d) {
        if (offered_folders.count(*d)) continue;
        // Removes it only when empty: whatever the player put there keeps it.
        const fs::path place = game / *d;
        if (fs::is_directory(fs::symlink_status(place, ec)) && fs::is_empty(place, ec)) fs::remove(place, ec);
    }

    const fs::path manifest = game / MEDIA_LINKS_MANIFEST;
    // An unchanged manifest is not rewritten, but a missing one is written even when there is
    // nothing to list.
    const bool changed = now.links != old.links || now.folders != old.folders;
    if ((changed || !fs::exists(fs::symlink_status(manifest, ec))) && !write_manifest(manifest, now))
        r.problems.push_back("cannot write " + manifest.string());
    return r;
}
