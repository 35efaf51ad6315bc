// HTTP with cpp-httplib: routes, limits, one log line a request, and a clean
// stop on SIGTERM that finishes every request already taken.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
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
    // before_stop runs first thing at the stop, while the threads still work.
    BoundedPool(int threads, int backlog, std::function<void()> before_stop)
        : backlog_((size_t)backlog), before_stop_(std::move(before_stop)) {
        for (int i = 0; i < threads; i++) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < backlog_ || stopping_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override {
        before_stop_();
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
    std::function<void()> before_stop_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// When the request being served began, for its log line.
thread_local std::chrono::steady_clock::time_point request_start;

// Waits up to ms for the events; true when they came or the peer hung up.
bool wait_for(int fd, short events, int ms) {
    pollfd p = {fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// One accepted connection, read through a buffer as httplib reads a request
// line a byte at a time. A request must come whole within REQUEST_SECONDS:
// bytes trickled in just inside the read timeout cannot hold a thread for ever.
const int REQUEST_SECONDS = 15;

class Connection : public httplib::Stream {
public:
    Connection(int fd, int read_ms, int write_ms) : fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {
        // Not inherited by verifier workers started later, which would keep it open.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() override {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_readable() const override { return buffered() || wait_for(fd_, POLLIN, read_ms_); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, write_ms_); }
    ssize_t read(char* p, size_t n) override {
        if (buffered()) {
            const size_t k = std::min(n, size_ - at_);
            memcpy(p, buffer_ + at_, k);
            at_ += k;
            return (ssize_t)k;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_for(fd_, POLLIN, std::min<int>(read_ms_, (int)left.count()))) {
            broken_ = true;
            return -1;
        }
        ssize_t r;
        const bool direct = n >= sizeof buffer_;
        do r = recv(fd_, direct ? p : buffer_, direct ? n : sizeof buffer_, 0);
        while (r < 0 && errno == EINTR);
        if (r <= 0) broken_ = true;
        if (r <= 0 || direct) return r;
        at_ = 0;
        size_ = (size_t)r;
        return read(p, n);
    }
    ssize_t write(const char* p, size_t n) override {
        if (!wait_for(fd_, POLLOUT, write_ms_)) return -1;
        ssize_t w;
        do w = send(fd_, p, n, MSG_NOSIGNAL);
        while (w < 0 && errno == EINTR);
        return w;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

    bool buffered() const { return at_ < size_; }
    // A read timed out or failed: httplib may still answer 400, but what
    // follows on the connection is no longer a request's start.
    bool broken() const { return broken_; }
    // Bytes of a next request are here already.
    bool ready_now() const { return buffered() || wait_for(fd_, POLLIN, 0); }
    void start_request() {
        started_ = std::chrono::steady_clock::now();
        deadline_ = started_ + std::chrono::seconds(REQUEST_SECONDS);
    }
    std::chrono::steady_clock::time_point started() const { return started_; }
    size_t served = 0;  // requests answered on it

private:
    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        char text[INET6_ADDRSTRLEN] = "";
        port = 0;
        if (get(fd_, (sockaddr*)&a, &n) == 0) {
            if (a.ss_family == AF_INET) {
                inet_ntop(AF_INET, &((sockaddr_in*)&a)->sin_addr, text, sizeof text);
                port = ntohs(((sockaddr_in*)&a)->sin_port);
            } else if (a.ss_family == AF_INET6) {
                inet_ntop(AF_INET6, &((sockaddr_in6*)&a)->sin6_addr, text, sizeof text);
                port = ntohs(((sockaddr_in6*)&a)->sin6_port);
            }
        }
        ip = text;
    }

    int fd_, read_ms_, write_ms_;
    std::chrono::steady_clock::time_point started_, deadline_;
    char buffer_[4096];
    size_t at_ = 0, size_ = 0;
    bool broken_ = false;
};

// Connections waiting for their next request, all in one poll loop: idle
// connections hold no thread, and reach the pool once bytes come. The
// oldest are closed past the capacity, and each after the idle limit.
class Lobby {
public:
    using Handoff = std::function<void(std::shared_ptr<Connection>)>;
    Lobby(size_t capacity, std::chrono::seconds idle_limit) : capacity_(capacity), idle_limit_(idle_limit) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~Lobby() {
        stop();
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
    }
    void start(Handoff handoff) {
        handoff_ = std::move(handoff);
        thread_ = std::thread([this] { run(); });
    }
    void add(std::shared_ptr<Connection> c) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;  // closed as it goes
        incoming_.push_back(std::move(c));
        if (write(wake_[1], "", 1) < 0) {
        }  // the pipe is full: the loop wakes anyway
    }
    // Closes every waiting connection; those added later are closed at once.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            incoming_.clear();
        }
        if (write(wake_[1], "", 1) < 0) {
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Waiting {
        std::shared_ptr<Connection> c;
        std::chrono::steady_clock::time_point until;
    };

    void run() {
        std::deque<Waiting> waiting;  // oldest first; only this thread touches it
        std::vector<pollfd> fds;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
                for (std::shared_ptr<Connection>& c : incoming_) waiting.push_back({std::move(c), now + idle_limit_});
                incoming_.clear();
            }
            while (waiting.size() > capacity_) waiting.pop_front();
            fds.assign(1, pollfd{wake_[0], POLLIN, 0});
            for (const Waiting& w : waiting) fds.push_back({w.c->socket(), POLLIN, 0});
            if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) continue;
            char drain[256];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            std::vector<std::shared_ptr<Connection>> ready;
            std::deque<Waiting> still;
            const auto later = std::chrono::steady_clock::now();
            for (size_t i = 0; i < waiting.size(); i++) {
                if (fds[i + 1].revents) ready.push_back(std::move(waiting[i].c));
                else if (waiting[i].until > later) still.push_back(std::move(waiting[i]));
            }
            waiting.swap(still);
            for (std::shared_ptr<Connection>& c : ready) handoff_(std::move(c));
        }
    }

    size_t capacity_;
    std::chrono::seconds idle_limit_;
    Handoff handoff_;
    int wake_[2];
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> incoming_;
    bool stopping_ = false;
    std::thread thread_;
};

const size_t LOBBY_CAPACITY = 1000;

// httplib keeps a thread on a connection from its first byte to its last and
// waits on it for every request: a few hundred idle connections would hold
// every thread while new clients wait. Here the thread serves requests only;
// between them the connection waits in the lobby.
class BoardServer : public httplib::Server {
public:
    BoardServer(int threads, int backlog) : lobby_(LOBBY_CAPACITY, std::chrono::seconds(5)) {
        set_keep_alive_timeout(5);
        new_task_queue = [this, threads, backlog] {
            pool_ = new BoundedPool(threads, backlog, [this] { lobby_.stop(); });
            return pool_;
        };
        lobby_.start([this](std::shared_ptr<Connection> c) { pool_->enqueue([this, c] { serve(c); }); });
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        auto c = std::make_shared<Connection>(sock, (int)(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                                              (int)(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        if (c->ready_now())
            serve(std::move(c));
        else
            lobby_.add(std::move(c));
        return true;
    }

    void serve(std::shared_ptr<Connection> c) {
        for (;;) {
            c->start_request();
            request_start = c->started();
            const bool last = ++c->served >= keep_alive_max_count_ || svr_sock_ == INVALID_SOCKET;
            bool closed = false;
            if (!process_request(*c, last, closed, nullptr) || closed || last || c->broken()) return;
            // Pipelined requests already here are served at once.
            if (!c->ready_now()) return lobby_.add(std::move(c));
        }
    }

    Lobby lobby_;
    BoundedPool* pool_ = nullptr;  // httplib's to delete
};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

    BoardServer server(o.threads, o.backlog);
    server.set_payload_max_length(MAX_UPLOAD_BYTES);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(20);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", "default-src 'self'; img-src 'self'; style-src 'self'"},
                                {"Referrer-Policy", "no-referrer"}});
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
        const std::string when = iso_time((int64_t)time(nullptr) * 1000);
        // The path as sent may hold anything; only printable ASCII is logged as is.
        std::string path;
        for (char c : req.path.substr(0, 200)) path += (c >= 0x21 && c < 0x7F) ? c : '?';
        fprintf(stderr, "%s %s %s %s %d %zu %.1fms\n", when.c_str(), req.remote_addr.c_str(), req.method.c_str(),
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
            send(res, Board::not_found_page());
    });

    server.Post("/api/replays", [&](const httplib::Request& req, httplib::Response& res) {
        const Reply r = board.upload(req.body);
        if (r.created) gifs.schedule(r.created);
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
            return send(res, retry_reply("the animation of this game cannot be made just now"));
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
