// The browser game's files as the board keeps them: a gzip form the build made
// beside a file is sent when it holds that very file, and never when stale.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web_files.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A gzip stream of in at a level of the test's choosing, so its bytes differ
// from those of the board's own compression.
std::string gzip_at(const std::string& in, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gunzip(const std::string& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

TEST(BoardWebFiles, TheBuildsGzipFormIsSentOnlyWhenItHoldsTheFile) {
    char tmpl[] = "/tmp/skerrow-web-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path web = tmpl;
    put(web / "index.html", "<!doctype html><title>play</title>");
    put(web / "watch.html", "<!doctype html><title>watch</title>");
    std::string engine, media, page;
    for (int i = 0; i < 4000; i++) {
        engine += "function f" + std::to_string(i) + "() { return " + std::to_string(i * 7) + "; }\n";
        media += std::to_string(i * i) + ",";
        page += "<p>line " + std::to_string(i) + "</p>\n";
    }
    put(web / "skerrow.js", engine);
    const std::string made = gzip_at(engine, 1);
    put(web / "skerrow.js.gz", made);
    // Left by an older build: the gzip form of other bytes.
    put(web / "media.data", media);
    put(web / "media.data.gz", gzip_at(media + "older", 1));
    // No gzip form beside it: the board makes its own.
    put(web / "play.css", page);

    ASSERT_EQ(load_web_files(web.string(), ""), "");
    const WebFile* js = web_file("skerrow.js");
    ASSERT_NE(js, nullptr);
    EXPECT_EQ(js->body, engine);
    EXPECT_EQ(js->gzipped, made);
    const WebFile* data = web_file("media.data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->body, media);
    ASSERT_FALSE(data->gzipped.empty());
    EXPECT_EQ(gunzip(data->gzipped), media);
    const WebFile* css = web_file("play.css");
    ASSERT_NE(css, nullptr);
    ASSERT_FALSE(css->gzipped.empty());
    EXPECT_EQ(gunzip(css->gzipped), page);
    // The gzip forms are no files of the site, nor part of its name.
    EXPECT_EQ(web_file("skerrow.js.gz"), nullptr);
    const std::string name = web_prefix();
    fs::remove(web / "skerrow.js.gz");
    fs::remove(web / "media.data.gz");
    ASSERT_EQ(load_web_files(web.string(), ""), "");
    EXPECT_EQ(web_prefix(), name);
    EXPECT_EQ(gunzip(web_file("skerrow.js")->gzipped), engine);

    std::error_code ec;
    fs::remove_all(web, ec);
}
