// The browser game's files, kept in memory with their gzip form.
#include "web_files.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "board.h"

namespace fs = std::filesystem;

namespace {

// Set once at start-up, before any request.
std::map<std::string, WebFile> files_;
std::string prefix_;

const char* type_of(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".png") return "image/png";
    if (ext == ".webmanifest") return "application/manifest+json";
    return ext.empty() ? "text/plain; charset=utf-8" : "application/octet-stream";
}

std::string gzip(const std::string& in) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : "";
}

// The bytes a gzip stream holds, or "" when it is no whole stream.
std::string gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    std::string out;
    char chunk[65536];
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    int done = Z_OK;
    while (done == Z_OK) {
        z.next_out = (Bytef*)chunk;
        z.avail_out = sizeof chunk;
        done = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    const bool whole = done == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string load_web_files(const std::string& folder, const std::string& self) {
    fs::path where = folder;
    std::error_code ec;
    if (where.empty()) {
        const fs::path bin = fs::canonical(self, ec).parent_path();
        if (ec) return "the program's folder is unknown";
        for (const fs::path& candidate : {bin / "../share/skerrow/web", bin / "web"})
            if (fs::is_regular_file(candidate / "index.html", ec)) {
                where = candidate;
                break;
            }
        if (where.empty()) return "no web build beside the program";
    }
    if (!fs::is_regular_file(where / "index.html", ec) || !fs::is_regular_file(where / "watch.html", ec))
        return where.string() + ": no index.html and watch.html there";
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path());
    if (ec) return where.string() + ": " + ec.message();
    std::sort(found.begin(), found.end());
    // The name of the set is the hash of every name and content in order.
    std::string all;
    std::map<std::string, WebFile> files;
    for (const fs::path& p : found) {
        const std::string name = fs::relative(p, where, ec).generic_string();
        // The replay tool for node is no part of a page; NAME.gz is NAME's
        // smaller gzip form, made by the build with more effort than here.
        if (ec || name == "skerrow-replay.js" || p.extension() == ".gz") continue;
        WebFile f;
        f.body = read_file(p);
        f.content_type = type_of(p);
        std::string z = gzip(f.body);
        fs::path packed = p;
        packed += ".gz";
        if (fs::is_regular_file(packed, ec)) {
            // Only when it holds this very file: a build may have left it stale.
            std::string made = read_file(packed);
            if (!made.empty() && gunzip(made) == f.body) z = std::move(made);
        }
        if (!z.empty() && z.size() + 64 < f.body.size()) f.gzipped = z;
        all += name + '\0' + sha256_hex(f.body) + '\0';
        files[name] = std::move(f);
    }
    files_ = std::move(files);
    prefix_ = "/web/" + sha256_hex(all).substr(0, 16) + "/";
    return "";
}

const std::string& web_prefix() { return prefix_; }

const WebFile* web_file(const std::string& name) {
    const auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
}

std::string web_page(const std::string& name) {
    const WebFile* f = web_file(name);
    return f ? f->body : "";
}
