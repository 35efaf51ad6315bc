// HTTP with libmicrohttpd, a server built for exposed hosts: connections
// are read by a few event loops without a thread each, with limits on memory
// per connection, on connections in all and from one address, and on idle
// time. Here on top: strict framing, connections limited per network and the
// least used ended first when the board fills, a least rate for sending and
// reading, uploads limited per address and verified off the event loops,
// each network taking its turn, files shared by their readers, one log line
// a request, metrics, and a clean stop on SIGTERM that finishes every
// request already taken.
#include "server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <libxml/parser.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "board.h"
#include "gifs.h"
#include "metrics.h"
#include "pages.h"
#include "store.h"
#include "verifier.h"
#include "web_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const size_t MAX_HEADERS = 100;
// Bodies being received at once: each may hold up to MAX_UPLOAD_BYTES.
const int MAX_RECEIVING = 32;
// From one address and from one network: an honest player sends one at a time.
const int RECEIVING_PER_ADDRESS = 2;
const int RECEIVING_PER_NETWORK = 8;
// A request target longer than any of the board's own links.
const size_t MAX_TARGET = 2048;
// A connection waiting this long for its request may make way for another:
// a crowd knocking over and over churns its network no faster than that.
const std::chrono::milliseconds STALE_AFTER(250);
// Before a connection is held to the least rate: a slow start is no crime.
const double RATE_GRACE_SECONDS = 2;
// Uploads waiting for a verification of the same course, in all.
const size_t MAX_FOLLOWERS = 256;
// Pictures being sent at once, each file open once for all its readers, and
// those sent from a part of their file, each with a descriptor of its own.
const int MAX_SHARED_PICTURES = 256;
const int MAX_RANGED_PICTURES = 64;
// Descriptors beyond the connections and the pictures: the listening socket,
// event loops, the database, logs, and the pictures being made.
const int SPARE_FILES = 128;
// What one connection may hold for its request line and headers.
const size_t CONNECTION_MEMORY = 32 * 1024;
// The most of a too large upload read and dropped before the connection is cut.
const uint64_t MAX_DISCARDED_BYTES = 8u << 20;
const int STOP_SECONDS = 60;

const char* const SECURITY_HEADERS[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    // The browser game needs its WebAssembly compiled; nothing else is allowed
    // beyond this origin's own files.
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data: blob:; "
     "connect-src 'self'; media-src 'self' blob:; base-uri 'self'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Anything a client sent, safe for a log line: printable ASCII as it is,
// every other byte and the backslash as \xNN.
std::string printable(const std::string& s, size_t most, bool spaces = false) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < most; i++) {
        const unsigned char c = (unsigned char)s[i];
        if ((c > 0x20 || (spaces && c == 0x20)) && c < 0x7F && c != '\\') {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (s.size() > most) out += "...";
    return out;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool same_text(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

std::string address_text(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (!a) return "?";
    if (a->sa_family == AF_INET) inet_ntop(AF_INET, &((const sockaddr_in*)a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6) inet_ntop(AF_INET6, &((const sockaddr_in6*)a)->sin6_addr, text, sizeof text);
    return text;
}

// The network of an address: its first ipv4_prefix or ipv6_prefix bits, as
// text ("192.0.2.0/24"); an address that is not one stands for itself.
std::string network_of(const std::string& address, int ipv4_prefix, int ipv6_prefix) {
    unsigned char bytes[16] = {};
    int family = AF_INET, bits = ipv4_prefix;
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
        if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
        family = AF_INET6;
        bits = ipv6_prefix;
        // An IPv4 client on an IPv6 socket is an IPv4 client.
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(bytes, mapped, 12) == 0) {
            memmove(bytes, bytes + 12, 4);
            memset(bytes + 4, 0, 12);
            family = AF_INET;
            bits = ipv4_prefix;
        }
    }
    const int size = family == AF_INET ? 4 : 16;
    for (int i = 0; i < size; i++) {
        const int keep = std::max(0, std::min(8, bits - 8 * i));
        bytes[i] &= (unsigned char)(0xFF00 >> keep);
    }
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(family, bytes, text, sizeof text);
    return std::string(text) + "/" + std::to_string(bits);
}

// The last address of X-Forwarded-For: the one our own proxy added.
std::string forwarded_client(const char* header) {
    std::string list = header;
    const size_t comma = list.rfind(',');
    std::string last = comma == std::string::npos ? list : list.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.erase(0, 1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    unsigned char bytes[16];
    if (inet_pton(AF_INET, last.c_str(), bytes) == 1 || inet_pton(AF_INET6, last.c_str(), bytes) == 1) return last;
    return std::string();
}

// One connection: its socket, its network, and the deadline or least rate
// of what it is doing now.
struct Watch {
    int fd = -1;
    std::string network;
    // Waiting for a request (idle, or its headers arriving), receiving a
    // body, working on the answer (never timed) or sending it.
    enum Phase { HEADERS, BODY, WORKING, SENDING } phase = HEADERS;
    Clock::time_point since;
    Clock::time_point deadline;  // of a body
    uint64_t counted_from = 0;   // bytes received or acknowledged when the phase began
    bool cut = false;            // ended by the board: closed so that nothing of it lingers
};

// Bytes received from the peer, and sent to it and acknowledged, so far.
bool tcp_counts(int fd, uint64_t& received, uint64_t& acknowledged) {
    tcp_info info{};
    socklen_t n = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0 ||
        n < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    received = info.tcpi_bytes_received;
    acknowledged = info.tcpi_bytes_acked;
    return true;
}

// Ends a connection at once: the kernel drops what it still holds to send
// (an abortive close, no orphan), and the event loop sees the end of the
// stream and closes it.
void cut_socket(int fd) {
    const linger abort_it = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_it, sizeof abort_it);
    shutdown(fd, SHUT_RDWR);
}

// One request, from its headers to its answer.
struct Exchange {
    std::string method, path, route = "other", client, network;
    std::string body;
    bool upload = false;
    bool too_large = false;
    uint64_t received = 0;
    bool receiving = false;  // holds one of the MAX_RECEIVING places
    bool working = false;    // suspended while a job answers it
    bool queued = false;     // an answer was given to the server
    UploadCheck check;       // an upload waiting for its verification
    std::string shared;      // the shared answer it reads, if any
    bool ranged_picture = false;
    Reply reply;
    int status = 0;
    uint64_t bytes = 0;
    Clock::time_point started = Clock::now();
};

struct Headers {
    size_t count = 0;
    int content_lengths = 0;
    const char* content_length = nullptr;
    const char* transfer_encoding = nullptr;
    const char* content_encoding = nullptr;
    const char* range = nullptr;
    const char* forwarded_for = nullptr;
    const char* expect = nullptr;
    bool bad_name = false;  // a field name with white space or a control byte
    std::vector<std::pair<const char*, const char*>> fields;
};

// A token's characters, as a field name must be made of.
bool token_text(const char* s) {
    if (!*s) return false;
    for (; *s; s++) {
        const unsigned char c = (unsigned char)*s;
        if (c <= 0x20 || c >= 0x7F || strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

MHD_Result note_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    Headers& h = *(Headers*)cls;
    h.count++;
    h.fields.emplace_back(key, value);
    if (!token_text(key)) h.bad_name = true;
    if (same_text(key, "Content-Length")) {
        h.content_lengths++;
        h.content_length = value;
    } else if (same_text(key, "Transfer-Encoding")) {
        h.transfer_encoding = h.transfer_encoding ? "" : value;  // twice is refused as unknown
    } else if (same_text(key, "Content-Encoding")) {
        h.content_encoding = value;
    } else if (same_text(key, "Range")) {
        h.range = value;
    } else if (same_text(key, "X-Forwarded-For")) {
        h.forwarded_for = value;
    } else if (same_text(key, "Expect")) {
        h.expect = value;
    }
    return MHD_YES;
}

// libmicrohttpd before 1.0 takes a bare LF for a line's end and folds an
// obs-fold line into the field before it (into its name, even), where a proxy
// in front may read either another way; it has no option to refuse them. It
// parses the request in place, though, each CR LF becoming two NULs and each
// field its name, a NUL, the white space and its value: from the version on,
// every line must be exactly there, or one of them was not a CR LF line.
bool lines_end_in_crlf(const char* version, const Headers& h) {
    const char* expected = version + strlen(version);
    if (expected[1] != '\0') return false;
    expected += 2;
    for (const auto& [name, value] : h.fields) {
        if (name != expected) return false;
        const char* after = name + strlen(name) + 1;
        if (value < after) return false;
        for (const char* p = after; p < value; p++)
            if (*p != ' ' && *p != '\t') return false;
        const char* end = value + strlen(value);
        if (end[1] != '\0') return false;
        expected = end + 2;
    }
    return expected[0] == '\0' && expected[1] == '\0';
}

// Whether the library's layout is the one lines_end_in_crlf reads; later
// versions refuse such lines themselves.
bool layout_known() {
    static const bool known = strncmp(MHD_get_version(), "0.9.", 4) == 0;
    return known;
}

MHD_Result count_value(void* cls, MHD_ValueKind, const char*, const char*) {
    ++*(int*)cls;
    return MHD_YES;
}

bool has_arguments(MHD_Connection* c) {
    int n = 0;
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, count_value, &n);
    return n > 0;
}

// "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX", one range only.
// Anything else, several ranges included, is not honoured: the whole file goes.
enum RangeAnswer { WHOLE, PART, UNSATISFIABLE };
RangeAnswer parse_range(const char* header, uint64_t size, uint64_t& first, uint64_t& length) {
    if (!header || strncmp(header, "bytes=", 6) != 0) return WHOLE;
    const std::string ranges = header + 6;
    const size_t dash = ranges.find('-');
    if (dash == std::string::npos || ranges.find_first_not_of("0123456789-") != std::string::npos ||
        ranges.find('-', dash + 1) != std::string::npos)
        return WHOLE;
    const std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
    if ((a.empty() && b.empty()) || a.size() > 18 || b.size() > 18) return WHOLE;
    uint64_t last;
    if (a.empty()) {
        const uint64_t suffix = std::stoull(b);
        if (suffix == 0 || size == 0) return UNSATISFIABLE;
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
    } else {
        first = std::stoull(a);
        last = b.empty() ? first : std::stoull(b);
        if (last < first) return WHOLE;
        if (first >= size) return UNSATISFIABLE;
        if (b.empty() || last >= size) last = size - 1;
    }
    length = last - first + 1;
    return PART;
}

class Server {
public:
    Server(const ServerOptions& o, Board& board, PictureMaker& gifs, VerifierPool& pool, Store& store, Metrics& metrics)
        : o_(o), board_(board), gifs_(gifs), pool_(pool), store_(store), metrics_(metrics), limiter_(o.uploads) {}

    ~Server() { stop(); }

    bool start() {
        reaper_ = std::thread([this] { reap(); });
        for (int i = 0; i < std::max(1, o_.workers); i++) verifiers_.emplace_back([this] { verify_in_turn(); });
        const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME |
                               MHD_USE_ERROR_LOG | (o_.host.find(':') != std::string::npos ? MHD_USE_IPv6 : 0);
        sockaddr_storage address{};
        if (o_.host.find(':') != std::string::npos) {
            sockaddr_in6& a = (sockaddr_in6&)address;
            a.sin6_family = AF_INET6;
            a.sin6_port = htons((uint16_t)o_.port);
            if (inet_pton(AF_INET6, o_.host.c_str(), &a.sin6_addr) != 1) return false;
        } else {
            sockaddr_in& a = (sockaddr_in&)address;
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)o_.port);
            if (inet_pton(AF_INET, o_.host.c_str(), &a.sin_addr) != 1) return false;
        }
        daemon_ = MHD_start_daemon(
            flags, (uint16_t)o_.port, &Server::accept_cb, this, &Server::answer_cb, this,  //
            MHD_OPTION_EXTERNAL_LOGGER, &Server::logger_cb, this,                           //
            MHD_OPTION_SOCK_ADDR, (sockaddr*)&address,                                      //
            MHD_OPTION_THREAD_POOL_SIZE, (unsigned)std::max(1, o_.threads),                 //
            MHD_OPTION_LISTEN_BACKLOG_SIZE, (unsigned)o_.backlog,                           //
            MHD_OPTION_CONNECTION_LIMIT, (unsigned)o_.connections,                          //
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, (unsigned)o_.connections_per_address,
            // The library's own idle limit is a backstop: the reaper cuts first,
            // so that nothing the client did not read outlives the connection.
            MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)o_.idle_seconds + 5,  //
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,         //
            MHD_OPTION_STRICT_FOR_CLIENT, 1,                               //
            MHD_OPTION_NOTIFY_COMPLETED, &Server::completed_cb, this,      //
            MHD_OPTION_NOTIFY_CONNECTION, &Server::connection_cb, this,
            MHD_OPTION_UNESCAPE_CALLBACK, &Server::unescape_cb, this,  //
            MHD_OPTION_END);
        return daemon_ != nullptr;
    }

    // Takes no new connection, lets every request taken be answered, then ends.
    void stop() {
        if (!daemon_) return;
        const MHD_socket listening = MHD_quiesce_daemon(daemon_);
        if (listening != MHD_INVALID_SOCKET) close(listening);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            open_.wait_for(lock, std::chrono::seconds(STOP_SECONDS), [&] { return open_exchanges_ == 0; });
        }
        {
            std::lock_guard<std::mutex> lock(turns_mutex_);
            stopping_verifiers_ = true;
        }
        turn_.notify_all();
        for (std::thread& t : verifiers_) t.join();
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (auto& [key, s] : shared_) MHD_destroy_response(s.response);
            shared_.clear();
        }
        reaped_.notify_all();
        if (reaper_.joinable()) reaper_.join();
    }

    std::atomic<int> verifying_{0};

private:
    // Paths are matched as sent: every route is plain ASCII, and a decoded
    // %00 or %2F could only make a path mean something it does not say.
    static size_t unescape_cb(void*, MHD_Connection*, char* s) { return strlen(s); }

    static void logger_cb(void*, const char* format, va_list args) {
        char text[512];
        vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        fprintf(stderr, "skerrow-board: http: %s\n", printable(line, 300, true).c_str());
    }

    std::string network_of_address(const sockaddr* a) const {
        return network_of(address_text(a), o_.ipv4_prefix, o_.ipv6_prefix);
    }

    // The connection of the network that has sent least: waiting for a
    // request, idle or its headers still arriving, the longest. Under mutex_.
    Watch* least_used(const std::string& network) {
        Watch* chosen = nullptr;
        for (Watch* w : watches_)
            if (!w->cut && w->phase == Watch::HEADERS && w->fd >= 0 && (network.empty() || w->network == network) &&
                (!chosen || w->since < chosen->since))
                chosen = w;
        return chosen;
    }

    void cut(Watch* w, const char* reason) {
        w->cut = true;
        by_network_[w->network]--;
        live_--;
        refuse(reason);
        cut_socket(w->fd);
    }

    // A network at its limit makes room for a new connection by ending its
    // own least used one, once that has waited a while for a request; a
    // network whose connections are all busy or new is refused, so that a
    // crowd knocking over and over churns no faster than that.
    static MHD_Result accept_cb(void* cls, const sockaddr* a, socklen_t) {
        Server& s = *(Server*)cls;
        if (s.o_.trust_proxy) return MHD_YES;  // every client comes through the proxy
        const std::string network = s.network_of_address(a);
        std::lock_guard<std::mutex> lock(s.mutex_);
        auto it = s.by_network_.find(network);
        if (it == s.by_network_.end() || it->second < s.o_.connections_per_network) return MHD_YES;
        Watch* w = s.least_used(network);
        if (w && Clock::now() - w->since >= STALE_AFTER) {
            s.cut(w, "network_connections");
            return MHD_YES;
        }
        s.refuse("network_connections");
        return MHD_NO;
    }

    static void connection_cb(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
        Server& s = *(Server*)cls;
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* from = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            Watch* w = new Watch;
            w->fd = info ? info->connect_fd : -1;
            w->network = from ? s.network_of_address(from->client_addr) : "?";
            w->since = Clock::now();
            s.watches_.insert(w);
            s.live_++;
            *socket_context = w;
            // Two event loops may take two of a full network's connections at
            // once: the one over its share ends another of its own here.
            if (++s.by_network_[w->network] > s.o_.connections_per_network && !s.o_.trust_proxy) {
                Watch* older = nullptr;
                for (Watch* other : s.watches_)
                    if (other != w && !other->cut && other->phase == Watch::HEADERS && other->fd >= 0 &&
                        other->network == w->network && (!older || other->since < older->since))
                        older = other;
                if (older) s.cut(older, "network_connections");
            }
            // Near the limit, the least used connections of the networks that
            // hold most make room, so that a new visitor always finds a place.
            const int reserve = std::max(1, s.o_.connections / 20);
            while (s.live_ >= s.o_.connections - reserve) {
                std::string crowded;
                int most = 0;
                for (Watch* other : s.watches_)
                    if (!other->cut && other->phase == Watch::HEADERS && other != w && s.by_network_[other->network] > most) {
                        most = s.by_network_[other->network];
                        crowded = other->network;
                    }
                Watch* victim = most ? s.least_used(crowded) : nullptr;
                if (!victim || victim == w) break;
                s.cut(victim, "crowded");
            }
        } else {
            Watch* w = (Watch*)*socket_context;
            if (!w) return;
            if (!w->cut) {
                auto it = s.by_network_.find(w->network);
                if (it != s.by_network_.end() && --it->second <= 0) s.by_network_.erase(it);
                s.live_--;
            } else {
                auto it = s.by_network_.find(w->network);
                if (it != s.by_network_.end() && it->second <= 0) s.by_network_.erase(it);
            }
            s.watches_.erase(w);
            delete w;
            *socket_context = nullptr;
        }
    }

    static Watch* watch_of(MHD_Connection* c) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? (Watch*)info->socket_context : nullptr;
    }

    void set_phase(MHD_Connection* c, Watch::Phase phase, std::chrono::seconds deadline = std::chrono::seconds(0)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Watch* w = watch_of(c)) {
            w->phase = phase;
            w->since = Clock::now();
            w->deadline = w->since + deadline;
            uint64_t received = 0, acknowledged = 0;
            if (w->fd >= 0 && tcp_counts(w->fd, received, acknowledged))
                w->counted_from = phase == Watch::SENDING ? acknowledged : received;
        }
    }

    // Event loops never wait on a client, but a client that sends or reads a
    // byte now and then is never idle: these deadlines and the least rate end it.
    void reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        const double rate = (double)o_.min_rate;
        while (!stopping_) {
            reaped_.wait_for(lock, std::chrono::milliseconds(100));
            const Clock::time_point now = Clock::now();
            for (Watch* w : watches_) {
                if (w->cut || w->fd < 0 || w->phase == Watch::WORKING) continue;
                const double seconds = std::chrono::duration<double>(now - w->since).count();
                if (w->phase == Watch::HEADERS) {
                    if (seconds >= o_.header_seconds) cut(w, "header_deadline");
                    continue;
                }
                bool slow = w->phase == Watch::BODY && now >= w->deadline;
                uint64_t received = 0, acknowledged = 0;
                if (!slow && seconds > RATE_GRACE_SECONDS && tcp_counts(w->fd, received, acknowledged)) {
                    const uint64_t moved = (w->phase == Watch::SENDING ? acknowledged : received) - w->counted_from;
                    int unsent = 0;
                    // A reader is slow only while there is something it has not taken.
                    const bool waiting = w->phase == Watch::BODY || (ioctl(w->fd, SIOCOUTQ, &unsent) == 0 && unsent > 0);
                    slow = waiting && (double)moved < rate * (seconds - RATE_GRACE_SECONDS);
                }
                if (slow) cut(w, w->phase == Watch::BODY ? "body_deadline" : "slow_reader");
            }
        }
    }

    static MHD_Result answer_cb(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                                const char* upload_data, size_t* upload_data_size, void** con_cls) {
        return ((Server*)cls)->answer(c, url, method, version, upload_data, upload_data_size, con_cls);
    }

    static void completed_cb(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode why) {
        Server& s = *(Server*)cls;
        if (why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) {
            // Ended for its silence: what it did not read goes with it.
            std::lock_guard<std::mutex> lock(s.mutex_);
            if (Watch* w = watch_of(c)) {
                const linger abort_it = {1, 0};
                if (w->fd >= 0) setsockopt(w->fd, SOL_SOCKET, SO_LINGER, &abort_it, sizeof abort_it);
            }
        }
        s.completed(c, (Exchange*)*con_cls);
        *con_cls = nullptr;
    }

    void refuse(const char* reason) { metrics_.count("skerrow_board_refusals_total", std::string("reason=\"") + reason + "\""); }

    MHD_Result answer(MHD_Connection* c, const char* url, const char* method, const char* version, const char* data,
                      size_t* size, void** con_cls) {
        Exchange* ex = (Exchange*)*con_cls;
        if (!ex) {
            ex = new Exchange;
            *con_cls = ex;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_exchanges_++;
            }
            ex->method = method;
            ex->path = url;
            return begin(c, *ex, url, version);
        }
        if (ex->queued) {
            *size = 0;
            return MHD_YES;
        }
        if (*size) {
            // Past the limit the rest is read and dropped, within the body's
            // deadline, so the sender still hears why.
            if (!ex->too_large && ex->body.size() + *size > MAX_UPLOAD_BYTES) {
                ex->too_large = true;
                ex->body.clear();
                ex->body.shrink_to_fit();
                refuse("body_too_large");
            }
            ex->received += *size;
            if (ex->received > MAX_DISCARDED_BYTES) return MHD_NO;
            if (!ex->too_large) ex->body.append(data, *size);
            *size = 0;
            return MHD_YES;
        }
        if (ex->too_large) return queue(c, *ex, error_reply(413, "the replay is larger than 1 MB"), true);
        if (ex->working) {
            // Back from its verification.
            ex->working = false;
            return queue(c, *ex, ex->reply, false);
        }
        if (!ex->upload) {
            set_phase(c, Watch::WORKING);
            Headers h;
            MHD_get_connection_values(c, MHD_HEADER_KIND, note_header, &h);
            route(c, *ex, h);
            return MHD_YES;
        }
        set_phase(c, Watch::WORKING);
        release_receiving(*ex);
        // The cheap checks first: most uploads a crowd sends end here.
        std::optional<Reply> answered;
        try {
            answered = board_.check_signature(upload_signature(c), ex->body, ex->check);
            if (!answered) answered = board_.check_upload(ex->body, ex->check);
        } catch (const StoreError& e) {
            fprintf(stderr, "skerrow-board: %s\n", e.what());
            answered = error_reply(500, "the board could not answer: try again later");
        }
        ex->body.clear();
        ex->body.shrink_to_fit();
        if (answered) return queue(c, *ex, counted(*answered), false);
        verifying_++;
        if (std::optional<Reply> refused = take_turn(c, ex, false)) {
            verifying_--;
            return queue(c, *ex, counted(*refused), false);
        }
        return MHD_YES;
    }

    // A request's headers are in: refused at once, answered, or its body read.
    MHD_Result begin(MHD_Connection* c, Exchange& ex, const char* url, const char* version) {
        set_phase(c, Watch::BODY, std::chrono::seconds(o_.body_seconds));
        // The server hands over the request line in place, the target ending
        // where the version begins; a NUL inside the target would cut the
        // path short unseen, so such a request is refused.
        if (version > url && version - url < (ptrdiff_t)CONNECTION_MEMORY &&
            strlen(url) + 1 != (size_t)(version - url) && !has_arguments(c)) {
            refuse("bad_request_line");
            return queue(c, ex, error_reply(400, "bad request: a NUL byte in its target"), true);
        }
        Headers h;
        MHD_get_connection_values(c, MHD_HEADER_KIND, note_header, &h);
        if (h.bad_name) {
            refuse("bad_framing");
            return queue(c, ex, error_reply(400, "bad request: a header field name with white space or a control byte"),
                         true);
        }
        if (layout_known() && !lines_end_in_crlf(version, h)) {
            refuse("bad_framing");
            return queue(c, ex, error_reply(400, "bad request: every line must end in CR LF, with no folded lines"),
                         true);
        }
        if (version > url && (size_t)(version - url) > MAX_TARGET + 1) {
            refuse("target_too_long");
            return queue(c, ex, error_reply(414, "the address asked for is too long"), true);
        }
        ex.client = address_text(MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr);
        if (o_.trust_proxy && h.forwarded_for) {
            const std::string forwarded = forwarded_client(h.forwarded_for);
            if (!forwarded.empty()) ex.client = forwarded;
        }
        ex.network = network_of(ex.client, o_.ipv4_prefix, o_.ipv6_prefix);
        const bool get = ex.method == "GET" || ex.method == "HEAD";
        ex.upload = ex.method == "POST" && ex.path == "/api/replays";
        if (ex.upload) {
            ex.route = "/api/replays";
            // Every upload counts against its sender, whatever comes of it.
            int retry = 0;
            const char* which = "";
            if (!limiter_.admit(ex.client, now_ms(), retry, which)) {
                const bool daily = strcmp(which, "daily") == 0;
                refuse(daily ? "daily_uploads" : "upload_rate");
                Reply r = error_reply(429, daily ? "too many uploads from your address today: try again tomorrow"
                                                 : "too many uploads from your address: wait a little");
                return queue(c, ex, r, true, retry);
            }
        }

        if (h.count > MAX_HEADERS) {
            refuse("too_many_headers");
            return queue(c, ex, error_reply(431, "too many header fields"), true);
        }
        // Framing that two readers could take two ways is refused: behind a
        // proxy that is how one request hides another.
        const bool chunked = h.transfer_encoding != nullptr;
        if (h.content_lengths > 1 || (h.content_length && !all_digits(h.content_length)) ||
            (h.content_length && strlen(h.content_length) > 18) || (chunked && h.content_length) ||
            (chunked && !same_text(h.transfer_encoding, "chunked"))) {
            refuse("bad_framing");
            return queue(c, ex, error_reply(400, "bad request: its length is not stated once and plainly"), true);
        }
        const uint64_t length = h.content_length ? std::stoull(h.content_length) : 0;
        const bool has_body = chunked || length > 0;
        if (!get && !ex.upload) {
            refuse("method");
            Reply r = error_reply(ex.method == "POST" ? 404 : 405, ex.method == "POST" ? "not found" : "method not allowed");
            return queue(c, ex, r, true);
        }
        if (get && has_body) {
            refuse("bad_framing");
            return queue(c, ex, error_reply(400, "bad request: a body where none belongs"), true);
        }
        // Answered on the next call: one queued with the headers is taken
        // for an early refusal, and ends the connection.
        if (!ex.upload) return MHD_YES;

        if (h.content_encoding && !same_text(h.content_encoding, "identity")) {
            refuse("content_encoding");
            return queue(c, ex, error_reply(415, "send the replay as it is, not compressed"), true);
        }
        // A body announced too large is refused before it comes, with no
        // 100 Continue; one a little too large from a client that does not
        // wait to be asked is read and dropped, so that it still hears why.
        if (length > MAX_DISCARDED_BYTES || (length > MAX_UPLOAD_BYTES && h.expect)) {
            refuse("body_too_large");
            return queue(c, ex, error_reply(413, "the replay is larger than 1 MB"), true);
        }
        const char* crowded = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (receiving_ >= MAX_RECEIVING) crowded = "busy_receiving";
            else if (receiving_by_address_[ex.client] >= RECEIVING_PER_ADDRESS) crowded = "address_receiving";
            else if (receiving_by_network_[ex.network] >= RECEIVING_PER_NETWORK) crowded = "network_receiving";
            if (!crowded) {
                receiving_++;
                receiving_by_address_[ex.client]++;
                receiving_by_network_[ex.network]++;
                ex.receiving = true;
            }
        }
        if (crowded) {
            refuse(crowded);
            return queue(c, ex,
                         retry_reply(strcmp(crowded, "busy_receiving") == 0
                                         ? "too many uploads at once: try again in a few seconds"
                                         : "the board is busy with other uploads from your network: try again in a few seconds"),
                         true);
        }
        // A replay's body needs no more time than its size at the least rate.
        if (!chunked)
            set_phase(c, Watch::BODY,
                      std::chrono::seconds(std::min<int64_t>(o_.body_seconds,
                                                             (int64_t)RATE_GRACE_SECONDS + 1 + (int64_t)length / o_.min_rate)));
        return MHD_YES;
    }

    // The signature headers as sent, and the Host the upload was sent to.
    static UploadSignature upload_signature(MHD_Connection* c) {
        Headers h;
        MHD_get_connection_values(c, MHD_HEADER_KIND, note_header, &h);
        UploadSignature sig;
        for (const auto& [name, value] : h.fields) {
            std::optional<std::string>* field = same_text(name, "Skerrow-Key")         ? &sig.key
                                                : same_text(name, "Skerrow-Time")      ? &sig.time
                                                : same_text(name, "Skerrow-Signature") ? &sig.signature
                                                                                       : nullptr;
            if (field) *field = *field ? std::string(NOT_ONCE) : std::string(value ? value : "");
            if (same_text(name, "Host")) sig.host = value ? value : "";
        }
        return sig;
    }

    void release_receiving(Exchange& ex) {
        if (!ex.receiving) return;
        std::lock_guard<std::mutex> lock(mutex_);
        receiving_--;
        if (--receiving_by_address_[ex.client] <= 0) receiving_by_address_.erase(ex.client);
        if (--receiving_by_network_[ex.network] <= 0) receiving_by_network_.erase(ex.network);
        ex.receiving = false;
    }

    Reply counted(const Reply& r) {
        const char* outcome = r.status == 201   ? "created"
                              : r.status == 200 ? "known"
                              : r.status == 409 ? "same_game"
                              : r.status == 410 ? "taken_down"
                              : r.status == 413 ? "too_large"
                              : r.status == 422 ? "rejected"
                              : r.status == 400 ? "not_a_replay"
                              : r.status == 503 ? "unavailable"
                                                : "error";
        metrics_.count("skerrow_board_uploads_total", std::string("outcome=\"") + outcome + "\"");
        return r;
    }

    // Verification in turns ------------------------------------------------
    //
    // Uploads that must be played wait by network, and the verifiers take one
    // from each network in turn: a crowd's uploads wait behind each other,
    // not in front of everyone else's. An upload of a course being verified
    // now waits for that verdict first: the same game sent many times at
    // once is played once.

    struct Waiting {
        MHD_Connection* c;
        Exchange* ex;
    };

    // Answers a suspended upload.
    void answer_later(const Waiting& w, const Reply& r) {
        w.ex->reply = counted(r);
        verifying_--;
        MHD_resume_connection(w.c);
    }

    // Queues the upload for its turn, suspending it unless it is suspended
    // already; a refusal when there is no room.
    std::optional<Reply> take_turn(MHD_Connection* c, Exchange* ex, bool suspended) {
        std::optional<Waiting> pushed_out;
        {
            std::lock_guard<std::mutex> lock(turns_mutex_);
            const std::string& course = ex->check.course;
            if (!course.empty() && courses_.count(course)) {
                if (followers_count_ >= MAX_FOLLOWERS) return busy();
                followers_[course].push_back({c, ex});
                followers_count_++;
            } else {
                auto own = waiting_.find(ex->network);
                const size_t mine = own == waiting_.end() ? 0 : own->second.size();
                if (waiting_count_ + verifying_now_ >= (size_t)o_.queue + (size_t)std::max(1, o_.workers)) {
                    // Full: the network with most waiting gives up its newest
                    // for a network with fewer.
                    auto most = waiting_.end();
                    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
                        if (most == waiting_.end() || it->second.size() > most->second.size()) most = it;
                    if (most == waiting_.end() || most->second.size() <= mine + 1) return busy();
                    pushed_out = most->second.back();
                    most->second.pop_back();
                    waiting_count_--;
                    if (most->second.empty()) {
                        turns_.erase(std::find(turns_.begin(), turns_.end(), most->first));
                        waiting_.erase(most);
                    }
                    courses_.erase(pushed_out->ex->check.course);
                }
                std::deque<Waiting>& queue = waiting_[ex->network];
                if (queue.empty()) turns_.push_back(ex->network);
                queue.push_back({c, ex});
                waiting_count_++;
                if (!course.empty()) courses_.insert(course);
            }
            ex->working = true;
            if (!suspended) MHD_suspend_connection(c);
        }
        turn_.notify_one();
        if (pushed_out) {
            refuse("verify_queue");
            release_followers(pushed_out->ex->check.course);
            answer_later(*pushed_out, busy());
        }
        return std::nullopt;
    }

    static Reply busy() { return retry_reply("every verifier is busy: try again in a few seconds"); }

    // Uploads that waited for a course's verdict are looked at again: the
    // game is now known, or each takes its own turn.
    void release_followers(const std::string& course) {
        std::vector<Waiting> released;
        {
            std::lock_guard<std::mutex> lock(turns_mutex_);
            auto it = followers_.find(course);
            if (it == followers_.end()) return;
            released = std::move(it->second);
            followers_.erase(it);
            followers_count_ -= released.size();
        }
        for (const Waiting& w : released) {
            std::optional<Reply> answered;
            UploadCheck again;
            try {
                answered = board_.check_upload(w.ex->check.replay, again);
            } catch (const StoreError& e) {
                answered = error_reply(500, "the board could not answer: try again later");
            }
            if (answered) {
                answer_later(w, *answered);
                continue;
            }
            if (std::optional<Reply> refused = take_turn(w.c, w.ex, true)) answer_later(w, *refused);
        }
    }

    void verify_in_turn() {
        for (;;) {
            Waiting w;
            {
                std::unique_lock<std::mutex> lock(turns_mutex_);
                turn_.wait(lock, [&] { return stopping_verifiers_ || waiting_count_ > 0; });
                if (waiting_count_ == 0) return;
                const std::string network = turns_.front();
                turns_.pop_front();
                std::deque<Waiting>& queue = waiting_[network];
                w = queue.front();
                queue.pop_front();
                waiting_count_--;
                verifying_now_++;
                if (queue.empty()) waiting_.erase(network);
                else turns_.push_back(network);
            }
            Reply r;
            try {
                r = board_.finish_upload(w.ex->check, board_.verify(w.ex->check.replay));
            } catch (const StoreError& e) {
                fprintf(stderr, "skerrow-board: %s\n", e.what());
                r = error_reply(500, "the board could not answer: try again later");
            }
            const std::string course = w.ex->check.course;
            {
                std::lock_guard<std::mutex> lock(turns_mutex_);
                courses_.erase(course);
                verifying_now_--;
            }
            answer_later(w, r);
            release_followers(course);
        }
    }

    // Shared answers ---------------------------------------------------------
    //
    // A file read by many at once is one response, its bytes or its
    // descriptor held once for all of them, let go when the last is done.

    struct Shared {
        MHD_Response* response;
        int readers;
        uint64_t bytes;
    };

    MHD_Result send_shared(MHD_Connection* c, Exchange& ex, const std::string& key, int status, uint64_t bytes,
                           const std::function<MHD_Response*()>& make) {
        MHD_Response* response = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = shared_.find(key);
            if (it == shared_.end()) {
                response = make();
                if (!response) return MHD_NO;
                for (const auto& header : SECURITY_HEADERS) MHD_add_response_header(response, header[0], header[1]);
                it = shared_.emplace(key, Shared{response, 0, bytes}).first;
            }
            it->second.readers++;
            response = it->second.response;
            bytes = it->second.bytes;
            ex.shared = key;
        }
        ex.status = status;
        ex.bytes = bytes;
        ex.queued = true;
        metrics_.count("skerrow_board_requests_total",
                       "route=\"" + metric_label(ex.route) + "\",status=\"" + std::to_string(status) + "\"");
        set_phase(c, Watch::SENDING);
        return MHD_queue_response(c, (unsigned)status, response);
    }

    void leave_shared(Exchange& ex) {
        if (ex.shared.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = shared_.find(ex.shared);
        if (it != shared_.end() && --it->second.readers == 0) {
            MHD_destroy_response(it->second.response);
            if (it->first.rfind("replay ", 0) != 0) shared_pictures_--;
            shared_.erase(it);
        }
        ex.shared.clear();
    }

    void route(MHD_Connection* c, Exchange& ex, const Headers& h) {
        const std::string& p = ex.path;
        auto id_after = [&](const std::string& prefix, const std::string& suffix, std::string& id) {
            if (p.size() <= prefix.size() + suffix.size() || p.compare(0, prefix.size(), prefix) != 0 ||
                p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0)
                return false;
            id = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
            // One name for each entry: no leading zeros.
            return id.size() <= 18 && all_digits(id.c_str()) && id[0] != '0';
        };
        auto arg = [&](const char* name) {
            const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
            return std::string(v ? v : "");
        };
        std::string id;
        if (p == "/") {
            ex.route = "/";
            queue(c, ex, board_.front_page(), false);
        } else if (p == "/style.css") {
            ex.route = "/style.css";
            queue(c, ex, Board::style_sheet(), false);
        } else if (p == "/api/boards") {
            ex.route = "/api/boards";
            queue(c, ex, board_.boards(), false);
        } else if (p.rfind("/api/boards/", 0) == 0 && std::count(p.begin(), p.end(), '/') == 4) {
            ex.route = "/api/boards/{variant}/{skill}";
            const size_t slash = p.find('/', 12);
            const std::string variant = p.substr(12, slash - 12), skill = p.substr(slash + 1);
            queue(c, ex, board_.board(variant, skill, arg("offset"), arg("limit")), false);
        } else if (id_after("/replays/", ".gif", id)) {
            ex.route = "/replays/{id}.gif";
            gif(c, ex, id, h);
        } else if (id_after("/replays/", ".png", id)) {
            ex.route = "/replays/{id}.png";
            gif(c, ex, id, h, PictureKind::POSTER);
        } else if (id_after("/replays/", ".mp4", id)) {
            ex.route = "/replays/{id}.mp4";
            gif(c, ex, id, h, PictureKind::VIDEO);
        } else if (p == "/favicon.png" || p == "/favicon.ico") {
            ex.route = "/favicon";
            queue(c, ex, favicon(), false);
        } else if (id_after("/replays/", "", id)) {
            ex.route = "/replays/{id}";
            Reply r = board_.replay_file(id);
            if (r.status == 200) return ranged(c, ex, r, h.range, id);
            queue(c, ex, r, false);
        } else if (id_after("/watch/", "", id)) {
            ex.route = "/watch/{id}";
            queue(c, ex,
                  board_.watch_page(id, [this](int64_t entry, PictureKind kind) { return gifs_.state(entry, kind); },
                                    arg("vs")),
                  false);
        } else if (p == "/play") {
            ex.route = "/play";
            queue(c, ex, board_.play_page(), false);
        } else if (p.rfind("/web/", 0) == 0) {
            ex.route = "/web/{file}";
            web(c, ex, p);
        } else if (p == "/daily" || p.rfind("/daily/", 0) == 0) {
            ex.route = p == "/daily" ? "/daily" : "/daily/{date}";
            queue(c, ex, board_.daily_page(p == "/daily" ? "" : p.substr(7)), false);
        } else if (p.rfind("/api/daily/", 0) == 0 && p.size() == 28 && p.compare(21, 7, "/ghosts") == 0) {
            ex.route = "/api/daily/{date}/ghosts";
            queue(c, ex, board_.daily_ghosts(p.substr(11, 10), arg("skill"), arg("score")), false);
        } else if (p == "/api/daily" || p.rfind("/api/daily/", 0) == 0) {
            ex.route = p == "/api/daily" ? "/api/daily" : "/api/daily/{date}";
            queue(c, ex, board_.daily(p == "/api/daily" ? "" : p.substr(11)), false);
        } else if (p.rfind("/feeds/", 0) == 0 && p.size() > 12 && p.compare(p.size() - 5, 5, ".atom") == 0) {
            ex.route = "/feeds/{feed}.atom";
            feed(c, ex, p.substr(7, p.size() - 12));
        } else if (p.rfind("/player/", 0) == 0) {
            ex.route = "/player/{key}";
            queue(c, ex, board_.player_page(p.substr(8), arg("page")), false);
        } else if (p.rfind("/api/player/", 0) == 0) {
            ex.route = "/api/player/{key}";
            queue(c, ex, board_.player_json(p.substr(12), arg("page")), false);
        } else if (p == "/metrics") {
            ex.route = "/metrics";
            Reply r;
            r.body = metrics_.text();
            r.content_type = "text/plain; version=0.0.4; charset=utf-8";
            queue(c, ex, r, false);
        } else if (p == "/healthz") {
            ex.route = "/healthz";
            queue(c, ex, health(), false);
        } else if (p.rfind("/api/", 0) == 0 || p.rfind("/replays/", 0) == 0) {
            queue(c, ex, error_reply(404, "not found"), false);
        } else {
            queue(c, ex, Board::not_found_page(), false);
        }
    }

    Reply health() {
        Reply r;
        r.content_type = "text/plain; charset=utf-8";
        std::string why;
        try {
            store_.board_size(1, 0);
        } catch (const StoreError& e) {
            why = std::string("the database does not answer: ") + e.what();
        }
        if (why.empty() && pool_.alive() == 0) why = "no verifier is running";
        r.status = why.empty() ? 200 : 503;
        r.body = why.empty() ? "ok\n" : why + "\n";
        return r;
    }

    void ranged(MHD_Connection* c, Exchange& ex, Reply& r, const char* range, const std::string& id) {
        uint64_t first = 0, length = 0;
        const RangeAnswer a = parse_range(range, r.body.size(), first, length);
        if (a == UNSATISFIABLE) {
            Reply refused = error_reply(416, "the range asked for is not in the file");
            queue(c, ex, refused, false, 0, "bytes */" + std::to_string(r.body.size()));
            return;
        }
        if (a == PART) {
            const std::string content_range = "bytes " + std::to_string(first) + "-" +
                                              std::to_string(first + length - 1) + "/" + std::to_string(r.body.size());
            r.body = r.body.substr(first, length);
            r.status = 206;
            queue(c, ex, r, false, 0, content_range);
            return;
        }
        // Read whole by many at once, the file is held once for them all.
        send_shared(c, ex, "replay " + id + " " + r.filename, 200, r.body.size(), [&] {
            MHD_Response* response =
                MHD_create_response_from_buffer(r.body.size(), (void*)r.body.data(), MHD_RESPMEM_MUST_COPY);
            if (!response) return response;
            MHD_add_response_header(response, "Content-Type", r.content_type.c_str());
            MHD_add_response_header(response, "Content-Disposition", ("attachment; filename=\"" + r.filename + "\"").c_str());
            MHD_add_response_header(response, "Accept-Ranges", "bytes");
            return response;
        });
    }

    void gif(MHD_Connection* c, Exchange& ex, const std::string& id, const Headers& h,
             PictureKind kind = PictureKind::GIF) {
        const std::optional<Entry> e = board_.entry(id);
        if (!e) return (void)queue(c, ex, error_reply(404, "no such replay"), false);
        if (e->hidden) return (void)queue(c, ex, gone_reply(), false);
        const char* const names[] = {"gif ", "poster ", "video "};
        const std::string key = names[(int)kind] + std::to_string(e->id);
        const char* const what = kind == PictureKind::GIF ? "animation" : kind == PictureKind::POSTER ? "picture" : "video";
        uint64_t first = 0, length = 0;
        const RangeAnswer whole = parse_range(h.range, UINT64_MAX, first, length) == PART ? PART : WHOLE;
        bool shared_now = false, too_many = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shared_now = shared_.count(key) > 0;
            too_many = whole == PART ? ranged_pictures_ >= MAX_RANGED_PICTURES
                                     : !shared_now && shared_pictures_ >= MAX_SHARED_PICTURES;
        }
        // Every descriptor is counted: past these the board says so, and
        // never runs out of them.
        if (too_many) {
            refuse("pictures_open");
            return (void)queue(c, ex, retry_reply("too many pictures are being sent: try again shortly"), false);
        }
        std::optional<PictureMaker::Picture> picture;
        if (!shared_now || whole == PART) {
            picture = gifs_.get(e->id, kind);
            if (!picture && gifs_.never(e->id, kind))
                return (void)queue(c, ex, error_reply(404, std::string("this game's ") + what + " is larger than the board keeps"),
                                   false);
            // A browser sent by the watch page's link is shown a page that
            // asks again; any other caller hears when to.
            const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept");
            if (!picture && kind == PictureKind::VIDEO && accept && strstr(accept, "text/html"))
                return (void)queue(c, ex, Board::video_waiting_page(*e), false);
            if (!picture)
                return (void)queue(
                    c, ex, retry_reply(std::string("the ") + what + " of this game is being made: try again shortly"), false);
        }
        const char* type = kind == PictureKind::GIF ? "image/gif" : kind == PictureKind::POSTER ? "image/png" : "video/mp4";
        // A video is for keeping and sharing: saved under a name that says whose game it is.
        const std::string disposition =
            kind == PictureKind::VIDEO ? "attachment; filename=\"" + board_.video_filename(*e) + "\"" : "";
        if (whole == WHOLE) {
            bool made = false;
            send_shared(c, ex, key, 200, picture ? picture->size : 0, [&]() -> MHD_Response* {
                if (!picture) return nullptr;
                MHD_Response* response = MHD_create_response_from_fd_at_offset64(picture->size, picture->fd, 0);
                if (!response) return nullptr;
                made = true;
                shared_pictures_++;
                MHD_add_response_header(response, "Content-Type", type);
                if (!disposition.empty()) MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
                // A picture never changes, but one taken down should leave caches soon.
                MHD_add_response_header(response, "Cache-Control", "public, max-age=3600");
                MHD_add_response_header(response, "Accept-Ranges", "bytes");
                return response;
            });
            // Another reader's response was taken: this descriptor is not needed.
            if (picture && !made) close(picture->fd);
            if (!ex.queued) queue(c, ex, retry_reply("the picture went while it was asked for: try again"), false);
            return;
        }
        const RangeAnswer a = parse_range(h.range, picture->size, first, length);
        if (a == UNSATISFIABLE) {
            close(picture->fd);
            queue(c, ex, error_reply(416, "the range asked for is not in the file"), false, 0,
                  "bytes */" + std::to_string(picture->size));
            return;
        }
        if (a == WHOLE) first = 0, length = picture->size;
        MHD_Response* response = MHD_create_response_from_fd_at_offset64(length, picture->fd, first);
        if (!response) {
            close(picture->fd);
            return (void)queue(c, ex, error_reply(500, "the board could not answer: try again later"), false);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ranged_pictures_++;
            ex.ranged_picture = true;
        }
        MHD_add_response_header(response, "Content-Type", type);
        if (!disposition.empty()) MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
        MHD_add_response_header(response, "Cache-Control", "public, max-age=3600");
        MHD_add_response_header(response, "Accept-Ranges", "bytes");
        if (a == PART)
            MHD_add_response_header(response, "Content-Range",
                                    ("bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
                                     std::to_string(picture->size))
                                        .c_str());
        send_response(c, ex, response, a == PART ? 206 : 200, length);
    }

    // An Atom feed: its links absolute, to the board's public address or the
    // one the client asked for; readers that have it already hear so.
    void feed(MHD_Connection* c, Exchange& ex, const std::string& name) {
        std::string base = public_url();
        if (base.empty()) {
            const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
            std::string h = host ? host : o_.host + ":" + std::to_string(o_.port);
            std::transform(h.begin(), h.end(), h.begin(), [](unsigned char ch) { return (char)std::tolower(ch); });
            const bool plain = !h.empty() && h.size() <= 255 && std::all_of(h.begin(), h.end(), [](char ch) {
                return std::isalnum((unsigned char)ch) || ch == '.' || ch == '-' || ch == ':' || ch == '[' || ch == ']';
            });
            if (!plain) return (void)queue(c, ex, error_reply(400, "the Host header is not a host name"), false);
            base = "http://" + h;
        }
        Reply r;
        try {
            r = board_.feed(name, base);
        } catch (const StoreError& e) {
            fprintf(stderr, "skerrow-board: %s\n", e.what());
            r = error_reply(500, "the board could not answer: try again later");
        }
        if (r.status != 200) return (void)queue(c, ex, r, false);
        const std::string etag = "\"" + sha256_hex(r.body).substr(0, 32) + "\"";
        const char* known = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-None-Match");
        const bool unchanged = known && (strstr(known, etag.c_str()) || std::string(known) == "*");
        MHD_Response* response = MHD_create_response_from_buffer(unchanged ? 0 : r.body.size(), (void*)r.body.data(),
                                                                  MHD_RESPMEM_MUST_COPY);
        if (!response) return (void)queue(c, ex, error_reply(500, "the board could not answer: try again later"), false);
        if (!unchanged) MHD_add_response_header(response, "Content-Type", r.content_type.c_str());
        MHD_add_response_header(response, "ETag", etag.c_str());
        // A new first place need not be heard of within the second.
        MHD_add_response_header(response, "Cache-Control", "public, max-age=300");
        send_response(c, ex, response, unchanged ? 304 : 200, unchanged ? 0 : r.body.size());
    }

    // The browser game's files, named by their content: kept for a year.
    void web(MHD_Connection* c, Exchange& ex, const std::string& p) {
        const std::string& prefix = web_prefix();
        const WebFile* f =
            !prefix.empty() && p.rfind(prefix, 0) == 0 ? web_file(p.substr(prefix.size())) : nullptr;
        if (!f) return (void)queue(c, ex, Board::not_found_page(), false);
        const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Encoding");
        const bool gzip = !f->gzipped.empty() && accept && strstr(accept, "gzip");
        const std::string& body = gzip ? f->gzipped : f->body;
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), (void*)body.data(), MHD_RESPMEM_PERSISTENT);
        if (!response) return (void)queue(c, ex, error_reply(500, "the board could not answer: try again later"), false);
        MHD_add_response_header(response, "Content-Type", f->content_type.c_str());
        MHD_add_response_header(response, "Cache-Control", "public, max-age=31536000, immutable");
        if (!f->gzipped.empty()) MHD_add_response_header(response, "Vary", "Accept-Encoding");
        // The service worker of the build's folder looks after the whole site.
        if (p.size() >= 6 && p.compare(p.size() - 6, 6, "/sw.js") == 0)
            MHD_add_response_header(response, "Service-Worker-Allowed", "/");
        if (gzip) MHD_add_response_header(response, "Content-Encoding", "gzip");
        send_response(c, ex, response, 200, body.size());
    }

    MHD_Result queue(MHD_Connection* c, Exchange& ex, const Reply& r, bool close_after, int retry_after = 0,
                     const std::string& content_range = "") {
        MHD_Response* response =
            MHD_create_response_from_buffer(r.body.size(), (void*)r.body.data(), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        MHD_add_response_header(response, "Content-Type", r.content_type.c_str());
        if (r.retry_later || retry_after)
            MHD_add_response_header(response, "Retry-After",
                                    std::to_string(retry_after ? retry_after : RETRY_AFTER_SECONDS).c_str());
        if (!r.filename.empty())
            MHD_add_response_header(response, "Content-Disposition",
                                    ("attachment; filename=\"" + r.filename + "\"").c_str());
        if (!content_range.empty()) MHD_add_response_header(response, "Content-Range", content_range.c_str());
        if (ex.route == "/replays/{id}") MHD_add_response_header(response, "Accept-Ranges", "bytes");
        if (r.status == 405) MHD_add_response_header(response, "Allow", "GET, HEAD, POST");
        if (close_after) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        return send_response(c, ex, response, r.status, r.body.size());
    }

    MHD_Result send_response(MHD_Connection* c, Exchange& ex, MHD_Response* response, int status, uint64_t bytes) {
        for (const auto& header : SECURITY_HEADERS) MHD_add_response_header(response, header[0], header[1]);
        ex.status = status;
        ex.bytes = bytes;
        ex.queued = true;
        // Counted as the answer is given, so a client that reads the metrics
        // next already finds its own request there.
        metrics_.count("skerrow_board_requests_total",
                       "route=\"" + metric_label(ex.route) + "\",status=\"" + std::to_string(status) + "\"");
        set_phase(c, Watch::SENDING);
        const MHD_Result queued = MHD_queue_response(c, (unsigned)status, response);
        MHD_destroy_response(response);
        return queued;
    }

    void completed(MHD_Connection* c, Exchange* ex) {
        set_phase(c, Watch::HEADERS);
        if (!ex) return;
        release_receiving(*ex);
        leave_shared(*ex);
        if (ex->ranged_picture) {
            std::lock_guard<std::mutex> lock(mutex_);
            ranged_pictures_--;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - ex->started).count();
        const std::string when = iso_time(now_ms());
        const int status = ex->queued ? ex->status : 0;
        fprintf(stderr, "%s %s %s %s %d %llu %.1fms\n", when.c_str(), ex->client.c_str(),
                printable(ex->method, 16).c_str(), printable(ex->path, 200).c_str(), status,
                (unsigned long long)ex->bytes, ms);
        delete ex;
        std::lock_guard<std::mutex> lock(mutex_);
        if (--open_exchanges_ == 0) open_.notify_all();
    }

    const ServerOptions& o_;
    Board& board_;
    PictureMaker& gifs_;
    VerifierPool& pool_;
    Store& store_;
    Metrics& metrics_;
    UploadLimiter limiter_;
    MHD_Daemon* daemon_ = nullptr;
    std::mutex mutex_;
    std::condition_variable open_, reaped_;
    std::set<Watch*> watches_;
    std::map<std::string, int> by_network_;  // live connections of each network
    int live_ = 0;                           // connections not cut
    int open_exchanges_ = 0;
    int receiving_ = 0;
    std::map<std::string, int> receiving_by_address_, receiving_by_network_;
    std::map<std::string, Shared> shared_;
    int shared_pictures_ = 0, ranged_pictures_ = 0;
    bool stopping_ = false;
    std::thread reaper_;

    std::mutex turns_mutex_;
    std::condition_variable turn_;
    std::map<std::string, std::deque<Waiting>> waiting_;  // by network
    std::deque<std::string> turns_;                       // networks with uploads waiting, in turn
    size_t waiting_count_ = 0, verifying_now_ = 0;
    std::set<std::string> courses_;                       // of uploads waiting or being verified
    std::map<std::string, std::vector<Waiting>> followers_;
    size_t followers_count_ = 0;
    bool stopping_verifiers_ = false;
    std::vector<std::thread> verifiers_;
};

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

// Room for every connection the server may hold, the pictures it may be
// sending, its verifiers' pipes and the database. Refuses to start without
// it: a board short of descriptors fails its visitors at random.
bool raise_open_file_limit(const ServerOptions& o, int workers, std::string& why) {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return true;
    const rlim_t want = (rlim_t)o.connections + MAX_SHARED_PICTURES + MAX_RANGED_PICTURES + 2 * (rlim_t)workers +
                        4 * (rlim_t)o.gif_jobs + SPARE_FILES;
    if (l.rlim_cur >= want) return true;
    l.rlim_cur = std::min(want, l.rlim_max);
    setrlimit(RLIMIT_NOFILE, &l);
    if (l.rlim_cur >= want) return true;
    why = "the open-file limit is " + std::to_string(l.rlim_max) + ", and " + std::to_string(o.connections) +
          " connections need " + std::to_string(want) + ": raise it (LimitNOFILE=) or lower --connections";
    return false;
}

}  // namespace

int run_server(const ServerOptions& o, const std::string& self) {
    // Every thread started from here on leaves SIGTERM and SIGINT to sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // libxml2 (the feeds and pictures) is set up once, before the threads that use it.
    xmlInitParser();
    const int workers = o.workers > 0 ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    std::string short_of_files;
    if (!raise_open_file_limit(o, workers, short_of_files)) {
        fprintf(stderr, "skerrow-board: %s\n", short_of_files.c_str());
        return 1;
    }

    std::unique_ptr<Store> store;
    try {
        store = open_store(o.db);
    } catch (const StoreError& e) {
        fprintf(stderr, "skerrow-board: %s\n", e.what());
        return 1;
    }
    std::error_code ec;
    VerifierPool pool({fs::canonical(self, ec).string(), "--verify-worker"}, workers, o.queue,
                      std::chrono::seconds(o.verify_seconds));
    load_favicon(self);
    const std::string no_game = load_web_files(o.web, self);
    if (!no_game.empty()) fprintf(stderr, "skerrow-board: the game is not served in the browser: %s\n", no_game.c_str());
    Metrics metrics;
    metrics.describe("skerrow_board_pictures_total", "counter",
                     "Pictures kept, by kind and whether this server made them or took them as another made them.");
    GifOptions gif_options;
    gif_options.tool = o.replay_tool.empty() ? beside_program(self, "skerrow-replay") : o.replay_tool;
    gif_options.media = o.media.empty() ? find_media(self) : o.media;
    gif_options.jobs = o.gif_jobs;
    gif_options.cache_bytes = (uint64_t)o.gif_cache_mb << 20;
    gif_options.on_kept = [&metrics](PictureKind kind, bool made_here) {
        metrics.count("skerrow_board_pictures_total", std::string("kind=\"") +
                                                          (kind == PictureKind::GIF ? "gif" : kind == PictureKind::POSTER ? "poster" : "video") + "\",how=\"" +
                                                          (made_here ? "made" : "taken") + "\"");
    };
    PictureMaker gifs(*store, gif_options);
    set_videos_made(gifs.makes_pictures());

    metrics.describe("skerrow_board_requests_total", "counter", "Requests answered, by route and status.");
    metrics.describe("skerrow_board_uploads_total", "counter", "Uploads, by outcome.");
    metrics.describe("skerrow_board_refusals_total", "counter", "Requests or connections refused, by reason.");
    metrics.describe("skerrow_board_verify_seconds", "histogram", "Time to verify one upload.",
                     {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20});
    metrics.describe("skerrow_board_workers_replaced_total", "counter",
                     "Verifier workers replaced after a crash or a time-out.");
    metrics.gauge("skerrow_board_workers_alive", "Verifier workers running.",
                  [](void* p) { return (double)((VerifierPool*)p)->alive(); }, &pool);
    metrics.gauge("skerrow_board_gif_queue", "Animations waiting to be made.",
                  [](void* g) { return (double)((PictureMaker*)g)->waiting(); }, &gifs);
    metrics.gauge("skerrow_board_gif_cache_bytes", "Bytes of animations kept.",
                  [](void* g) { return (double)((PictureMaker*)g)->kept_bytes(); }, &gifs);

    int64_t replaced_seen = 0;
    std::mutex replaced_mutex;
    Board board(*store,
                [&](const std::string& replay) {
                    const Clock::time_point start = Clock::now();
                    const Verdict v = pool.verify(replay);
                    if (v.kind != Verdict::BUSY)
                        metrics.observe("skerrow_board_verify_seconds",
                                        std::chrono::duration<double>(Clock::now() - start).count());
                    std::lock_guard<std::mutex> lock(replaced_mutex);
                    const int64_t replaced = pool.replaced();
                    if (replaced > replaced_seen) {
                        metrics.count("skerrow_board_workers_replaced_total", "", (double)(replaced - replaced_seen));
                        replaced_seen = replaced;
                    }
                    return v;
                },
                now_ms);

    ServerOptions options = o;
    options.workers = workers;
    Server server(options, board, gifs, pool, *store, metrics);
    metrics.gauge("skerrow_board_verify_queue", "Uploads waiting for or in verification.",
                  [](void* s) { return (double)((std::atomic<int>*)s)->load(); }, &server.verifying_);
    if (!server.start()) {
        fprintf(stderr, "skerrow-board: cannot listen on %s port %d\n", o.host.c_str(), o.port);
        return 1;
    }
    fprintf(stderr, "skerrow-board: listening on http://%s:%d/ with %d verifiers, board in %s\n", o.host.c_str(),
            o.port, workers, o.db.c_str());
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
    fprintf(stderr, "skerrow-board: stopped\n");
    return 0;
}
