// HTTP with cpp-httplib: routes, limits, one log line a request, and a clean
// stop on SIGTERM that finishes every request already taken.
#include "server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "board.h"
#include "gifs.h"
#include "store.h"
#include "verifier.h"

namespace fs = std::filesystem;

namespace {

// httplib's own pool queues accepted connections without end; this one makes
// the accepting thread wait instead, so at most threads + backlog connections
// are held and the rest stay with the kernel.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(int threads, int backlog) : backlog_((size_t)backlog) {
        for (int i = 0; i < threads; i++) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < backlog_ || stopping_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                // Connections already taken are served before the stop.
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                room_.notify_one();
            }
            fn();
        }
    }
    size_t backlog_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

thread_local std::chrono::steady_clock::time_point request_start;

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    if (r.retry_later) res.set_header("Retry-After", std::to_string(RETRY_AFTER_SECONDS));
    if (!r.filename.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + r.filename + "\"");
    res.set_content(r.body, r.content_type.c_str());
}

bool api_path(const std::string& path) { return path.rfind("/api/", 0) == 0 || path.rfind("/replays/", 0) == 0; }

std::string beside_program(const std::string& self, const std::string& relative) {
    std::error_code ec;
    const fs::path exe = fs::canonical(self, ec);
    if (ec) return std::string();
    return (exe.parent_path() / relative).lexically_normal().string();
}

// The media for the GIFs: an installed tree's, else the build folder's.
std::string find_media(const std::string& self) {
    for (const char* relative : {"../share/skerrow", "media"}) {
        const std::string folder = beside_program(self, relative);
        std::error_code ec;
        if (!folder.empty() && fs::exists(fs::path(folder) / "font", ec)) return folder;
    }
    return std::string();
}

}  // namespace

int run_server(const ServerOptions& o, const std::string& self) {
    // Every thread started from here on leaves SIGTERM and SIGINT to sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<Store> store;
    try {
        store = open_store(o.db);
    } catch (const StoreError& e) {
        fprintf(stderr, "skerrow-board: %s\n", e.what());
        return 1;
    }
    const int workers = o.workers > 0 ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    std::error_code ec;
    VerifierPool pool({fs::canonical(self, ec).string(), "--verify-worker"}, workers, o.queue,
                      std::chrono::seconds(o.verify_seconds));
    const std::string tool = o.replay_tool.empty() ? beside_program(self, "skerrow-replay") : o.replay_tool;
    const std::string media = o.media.empty() ? find_media(self) : o.media;
    GifMaker gifs(*store, tool, media, std::chrono::seconds(120));
    Board board(*store, [&](const std::string& replay) { return pool.verify(replay); }, now_ms);

    httplib::Server server;
    server.new_task_queue = [&] { return new BoundedPool(o.threads, o.backlog); };
    server.set_payload_max_length(MAX_UPLOAD_BYTES);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(20);
    server.set_keep_alive_timeout(5);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", "default-src 'self'; img-src 'self'; style-src 'self'"},
                                {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        request_start = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
        char when[32];
        const time_t t = time(nullptr);
        struct tm utc;
        gmtime_r(&t, &utc);
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        // The path as sent may hold anything; only printable ASCII is logged as is.
        std::string path;
        for (char c : req.path.substr(0, 200)) path += (c >= 0x21 && c < 0x7F) ? c : '?';
        fprintf(stderr, "%s %s %s %s %d %zu %.1fms\n", when, req.remote_addr.c_str(), req.method.c_str(),
                path.c_str(), res.status, res.body.size(), ms);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string why = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        fprintf(stderr, "skerrow-board: %s\n", why.c_str());
        send(res, error_reply(500, "the board could not answer: try again later"));
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* why = res.status == 413 ? "the replay is larger than 1 MB"
                          : res.status == 404 ? "not found"
                          : res.status == 400 ? "bad request"
                                              : "the request could not be answered";
        if (api_path(req.path) || res.status != 404)
            send(res, error_reply(res.status, why));
        else
            send(res, Board::not_found(true));
    });

    server.Post("/api/replays", [&](const httplib::Request& req, httplib::Response& res) {
        const Reply r = board.upload(req.body);
        if (r.status == 201) gifs.schedule(nlohmann::json::parse(r.body)["id"].get<int64_t>());
        send(res, r);
    });
    server.Get("/api/boards", [&](const httplib::Request&, httplib::Response& res) { send(res, board.boards()); });
    server.Get(R"(/api/boards/([A-Za-z]{1,16})/([A-Za-z]{1,16}))",
               [&](const httplib::Request& req, httplib::Response& res) {
                   send(res, board.board(req.matches[1], req.matches[2], req.get_param_value("offset"),
                                         req.get_param_value("limit")));
               });
    server.Get(R"(/replays/(\d{1,18}))", [&](const httplib::Request& req, httplib::Response& res) {
        send(res, board.replay_file(req.matches[1]));
    });
    server.Get(R"(/replays/(\d{1,18})\.gif)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::optional<Entry> e = board.entry(req.matches[1]);
        if (!e) return send(res, error_reply(404, "no such replay"));
        const std::optional<std::string> gif = gifs.get(e->id);
        if (!gif) {
            Reply r = error_reply(503, "the animation of this game cannot be made just now");
            r.retry_later = true;
            return send(res, r);
        }
        Reply r;
        r.body = *gif;
        r.content_type = "image/gif";
        send(res, r);
        res.set_header("Cache-Control", "public, max-age=86400");
    });
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) { send(res, board.front_page()); });
    server.Get(R"(/watch/(\d{1,18}))", [&](const httplib::Request& req, httplib::Response& res) {
        send(res, board.watch_page(req.matches[1]));
    });
    server.Get("/style.css", [&](const httplib::Request&, httplib::Response& res) { send(res, Board::style_sheet()); });

    if (!server.bind_to_port(o.host.c_str(), o.port)) {
        fprintf(stderr, "skerrow-board: cannot listen on %s port %d\n", o.host.c_str(), o.port);
        return 1;
    }
    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    });
    fprintf(stderr, "skerrow-board: listening on http://%s:%d/ with %d verifiers, board in %s\n", o.host.c_str(),
            o.port, workers, o.db.c_str());
    const bool served = server.listen_after_bind();
    // Wake the stopper if the server ended on its own.
    if (served && server.is_running()) server.stop();
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    fprintf(stderr, "skerrow-board: stopped\n");
    return 0;
}
