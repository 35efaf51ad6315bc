// Preparing the player's game folder from installed media, with real files:
// what gets linked, what of the player's is left alone, and what an upgrade
// removes or moves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "install/game_folder.h"

namespace fs = std::filesystem;

namespace {

// Relative paths of the media both installs share: five files in four folders. The expected counts
// in CASES rest on this list. A fresh folder gets 5 links, and blocking music and Images, with one
// file each, leaves 3. Adding a file here changes those numbers.
const char* const MEDIA_FILES[] = {"font/Digirtu_.ttf", "bscript/reef.lev", "bscript/lava.lev", "Images/reef.bmp",
                                   "music/drift.mod"};

// Reads through symlinks, so slurping a link gives the text of the media file it leads to. A file
// that can't be opened yields an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes missing parent folders, then replaces the content. It writes through an existing symlink,
// so a link must be removed before a player's file is put in its place, or the media file itself
// would change.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A scratch tree: two media versions as two installs would lay them out, and
// the player's home.
class GameFolderTest : public ::testing::Test {
public:
    // SetUp creates the media trees but only names game, so a test starts with no game folder and
    // no home above it.
    fs::path root, media, older_media, game;

    void SetUp() override {
        // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/skerrow-folder-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        media = root / "usr" / "share" / "skerrow";
        older_media = root / "opt" / "share" / "skerrow";
        game = root / "home" / ".local" / "share" / "skerrow";
        for (const char* f : MEDIA_FILES) {
            // Both installs hold the same names with different text, so reading through a link
            // shows which install it reaches.
            put(media / f, std::string("new ") + f);
            put(older_media / f, std::string("old ") + f);
        }
        put(media / ".stamp", "");
    }
    void TearDown() override {
        std::error_code ec;
        // A test may leave the folder without write permission, which would stop its entries from
        // being deleted. The error code keeps a game folder that was never made from throwing.
        fs::permissions(game, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    FolderPreparation prepare(const fs::path& from) { return prepare_game_folder(game.string(), from.string()); }
    // symlink_status looks at the link itself, not at what it leads to. The target is compared as
    // a path, so a link reaching the same file by another spelling does not count.
    bool is_link_to(const char* file, const fs::path& from) const {
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(game / file)) && fs::read_symlink(game / file, ec) == from / file;
    }
    std::string manifest() const { return slurp(game / MEDIA_LINKS_MANIFEST); }
};

// before sets the scene, one prepare(media) follows, and its four counts are compared before check
// looks at the folder. A before that calls prepare itself does so to play an earlier install, and
// those counts are not compared.
struct Case {
    const char* name;
    std::function<void(GameFolderTest&)> before;  // the game folder as the player left it
    // A link that is already right counts in none of these, which is why preparing twice from the
    // same install expects four zeros.
    int linked, relinked, removed, kept;
    std::function<void(GameFolderTest&)> check;
};

const Case CASES[] = {
    {"fresh folder: made with its parents, every media file linked, hidden build files not",
     [](GameFolderTest&) {}, 5, 0, 0, 0,
     [](GameFolderTest& t) {
         for (const char* f : MEDIA_FILES) {
             EXPECT_TRUE(t.is_link_to(f, t.media)) << f;
             EXPECT_EQ(slurp(t.game / f), std::string("new ") + f);
             // A manifest line is the letter L, the relative file and the full link target,
             // separated by tabs.
             EXPECT_NE(t.manifest().find(std::string("L\t") + f + "\t" + (t.media / f).string() + "\n"),
                       std::string::npos) << f;
         }
         // The media folders are real directories and not links, so a player's file added there
         // lands in the game folder and not in the media.
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.game / "bscript")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.game / ".stamp")));
     }},
    {"existing links from the same install: nothing changes",
     [](GameFolderTest& t) { ASSERT_TRUE(t.prepare(t.media).problems.empty()); }, 0, 0, 0, 0,
     [](GameFolderTest& t) {
         for (const char* f : MEDIA_FILES) EXPECT_TRUE(t.is_link_to(f, t.media)) << f;
     }},
    {"a player's own file where a link would go stays as it is and is not claimed",
     [](GameFolderTest& t) { put(t.game / "bscript/reef.lev", "my reef"); }, 4, 0, 0, 1,
     [](GameFolderTest& t) {
         EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.game / "bscript/reef.lev")));
         EXPECT_EQ(slurp(t.game / "bscript/reef.lev"), "my reef");
         EXPECT_EQ(t.manifest().find("bscript/reef.lev"), std::string::npos);
         EXPECT_TRUE(t.is_link_to("bscript/lava.lev", t.media));
     }},
    {"the player's own files beside the media and in the game folder survive",
     [](GameFolderTest& t) {
         put(t.game / "bscript/mine.lev", "my style");
         put(t.game / "Skerrow.cfg", "settings");
         put(t.game / "musicdir.cfg", "mytunes");
         put(t.game / "HiScore/cle01", "entry");
     },
     5, 0, 0, 0,
     [](GameFolderTest& t) {
         EXPECT_EQ(slurp(t.game / "bscript/mine.lev"), "my style");
         EXPECT_EQ(slurp(t.game / "Skerrow.cfg"), "settings");
         EXPECT_EQ(slurp(t.game / "musicdir.cfg"), "mytunes");
         EXPECT_EQ(slurp(t.game / "HiScore/cle01"), "entry");
     }},
    {"links of an install elsewhere are moved to the new media; a file the new version dropped loses its link",
     [](GameFolderTest& t) {
         // Only the older install has this file, so the first preparation makes six links. Moving
         // to the new media then relinks 5 and removes 1.
         put(t.older_media / "bscript/gone.lev", "old gone");
         ASSERT_TRUE(t.prepare(t.older_media).problems.empty());
         ASSERT_TRUE(t.is_link_to("bscript/gone.lev", t.older_media));
     },
     0, 5, 1, 0,
     [](GameFolderTest& t) {
         for (const char* f : MEDIA_FILES) EXPECT_TRUE(t.is_link_to(f, t.media)) << f;
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.game / "bscript/gone.lev")));
         EXPECT_EQ(t.manifest().find("gone.lev"), std::string::npos);
         EXPECT_EQ(t.manifest().find(t.older_media.string()), std::string::npos);
     }},
    {"a folder the new version dropped goes when empty, and stays with the player's file in it",
     [](GameFolderTest& t) {
         put(t.older_media / "extra/one.wav", "x");
         put(t.older_media / "spare/two.wav", "y");
         ASSERT_TRUE(t.prepare(t.older_media).problems.empty());
         // Both dropped folders lose their one link, so removed is 2: it counts links, not
         // folders. This file is what keeps spare from being empty.
         put(t.game / "spare/mine.wav", "mine");
     },
     0, 5, 2, 0,
     [](GameFolderTest& t) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.game / "extra")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.game / "spare/two.wav")));
         EXPECT_EQ(slurp(t.game / "spare/mine.wav"), "mine");
     }},
    {"a link the player pointed elsewhere is theirs: never replaced, never removed",
     [](GameFolderTest& t) {
         put(t.older_media / "bscript/gone.lev", "old gone");
         ASSERT_TRUE(t.prepare(t.older_media).problems.empty());
         put(t.root / "mine/reef.lev", "my reef");
         put(t.root / "mine/gone.lev", "my gone");
         for (const char* f : {"bscript/reef.lev", "bscript/gone.lev"}) {
             // Removes the link, not the media file behind it; create_symlink would fail on a name
             // still in use. The manifest from the older install still lists both files, so only
             // the changed target shows that the links are now the player's.
             fs::remove(t.game / f);
             fs::create_symlink(t.root / "mine" / fs::path(f).filename(), t.game / f);
         }
     },
     0, 4, 0, 1,
     [](GameFolderTest& t) {
         // reef.lev is the 1 kept, as the new media wants that place. gone.lev is not in the new
         // media, so leaving it alone counts neither as kept nor as removed.
         EXPECT_EQ(fs::read_symlink(t.game / "bscript/reef.lev"), t.root / "mine/reef.lev");
         EXPECT_EQ(fs::read_symlink(t.game / "bscript/gone.lev"), t.root / "mine/gone.lev");
         EXPECT_EQ(t.manifest().find("reef.lev"), std::string::npos);
         EXPECT_TRUE(t.is_link_to("bscript/lava.lev", t.media));
     }},
    {"a link to the same media not in the manifest is taken as it is",
     [](GameFolderTest& t) {
         fs::create_directories(t.game / "font");
         // Made by hand with no manifest present. It already has the right target, so 4 links are
         // made and this one is not counted as kept.
         fs::create_symlink(t.media / "font/Digirtu_.ttf", t.game / "font/Digirtu_.ttf");
     },
     4, 0, 0, 0, [](GameFolderTest& t) { EXPECT_TRUE(t.is_link_to("font/Digirtu_.ttf", t.media)); }},
    {"a media folder's place holding the player's link or file: nothing is written into it",
     [](GameFolderTest& t) {
         fs::create_directories(t.root / "my-music");
         fs::create_directories(t.game);
         fs::create_directory_symlink(t.root / "my-music", t.game / "music");
         put(t.game / "Images", "not a folder");
     },
     3, 0, 0, 2,
     [](GameFolderTest& t) {
         EXPECT_TRUE(fs::is_empty(t.root / "my-music"));
         EXPECT_EQ(fs::read_symlink(t.game / "music"), t.root / "my-music");
         EXPECT_EQ(slurp(t.game / "Images"), "not a folder");
     }},
};

TEST_F(GameFolderTest, PreparesTheFolderCaseByCase) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(game, ec);
        fs::remove_all(root / "mine", ec);
        fs::remove_all(root / "my-music", ec);
        // Cases add files to the older install, so it is rebuilt each time. media is not reset, so
        // no case may change it.
        fs::remove_all(older_media, ec);
        for (const char* f : MEDIA_FILES) put(older_media / f, std::string("old ") + f);
        c.before(*this);
        const FolderPreparation r = prepare(media);
        EXPECT_TRUE(r.usable);
        EXPECT_TRUE(r.problems.empty()) << r.problems.front();
        EXPECT_EQ(r.linked, c.linked);
        EXPECT_EQ(r.relinked, c.relinked);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.kept, c.kept);
        c.check(*this);
        // Once prepared, preparing again finds nothing to do.
        const FolderPreparation again = prepare(media);
        // kept is left out of the sum because it counts places left to the player, not changes
        // made.
        EXPECT_EQ(again.linked + again.relinked + again.removed, 0);
        EXPECT_TRUE(again.problems.empty());
    }
}

// Runs fn in a child process that cannot write the folder: as root, the child
// becomes nobody, since root writes through any mode bits.
int as_someone_who_cannot_write(const fs::path& folder, const std::function<int()>& fn) {
    // The owner's write bit goes too, so a tester who is not root is also shut out.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first, since a process that has given up root may no longer
        // change it. Exit code 99 marks a failed switch and matches no result the callers expect.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        // Only the exit code reaches the parent, so fn must pack its findings into a small number.
        // _exit skips the exit handlers and buffered output copied from the parent.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GameFolderTest, ReadOnlyFolderIsReportedAndLeftAsItWas) {
    // Everyone may pass through the scratch tree; only the game folder is closed.
    fs::create_directories(game);
    // Walks from game up to root and stops before the shared temporary folder. mkdtemp makes root
    // private to its owner, so without this the child could not even reach the folder.
    for (fs::path p = game; p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    put(game / "Skerrow.cfg", "settings");
    const int status = as_someone_who_cannot_write(game, [&] {
        const FolderPreparation r = prepare(media);
        // usable, with one problem per media folder and the manifest, and nothing linked.
        return (r.usable ? 1 : 0) | (r.problems.size() >= 2 ? 2 : 0) | (r.linked == 0 ? 4 : 0);
    });
    EXPECT_EQ(status, 1 | 2 | 4);
    // The settings file is the single entry left: no media folder and no manifest was begun.
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 1);
    EXPECT_EQ(slurp(game / "Skerrow.cfg"), "settings");

    // Already prepared, a read-only folder has nothing to write and plays on.
    ASSERT_TRUE(prepare(media).problems.empty());
    const int again = as_someone_who_cannot_write(game, [&] {
        const FolderPreparation r = prepare(media);
        return r.usable && r.problems.empty() ? 0 : 1;
    });
    EXPECT_EQ(again, 0);
}

TEST_F(GameFolderTest, FolderThatCannotBeMadeIsNotUsable) {
    // With a plain file at share, the game folder's parent can't become a directory.
    put(root / "home/.local/share", "a file where a folder should be");
    const FolderPreparation r = prepare(media);
    EXPECT_FALSE(r.usable);
    // Must be an ASSERT, as the next line reads the first problem.
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(r.problems[0].find(game.string()), std::string::npos) << r.problems[0];
}

TEST(GameFolderPlace, FollowsXdgDataHomeOnlyWhenAbsolute) {
    const char* saved_data = getenv("XDG_DATA_HOME");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string data = saved_data ? saved_data : "";
    const struct {
        const char* xdg;  // nullptr: unset
        const char* expected;
    } cases[] = {{nullptr, "/home/p/.local/share/skerrow"},
                 {"", "/home/p/.local/share/skerrow"},
                 {"relative/data", "/home/p/.local/share/skerrow"},
                 {"/data", "/data/skerrow"}};
    const char* saved_home = getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    setenv("HOME", "/home/p", 1);
    for (const auto& c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(player_game_folder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    // A variable that was unset is unset again instead of left empty, so later tests in this
    // process see the environment they started with.
    if (saved_data) setenv("XDG_DATA_HOME", data.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    if (saved_home) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
