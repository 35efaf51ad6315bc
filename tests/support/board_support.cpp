// Real servers for the board's tests: PostgreSQL and skerrow-board as processes.
#include "support/board_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// The order matters: genuine_replay takes an index into this table, and no_input_replay builds on
// entry 0.
const GenuineReplay GENUINE_REPLAYS[3] = {
    {"classic-easy.replay", 1, 0, 1718, 627},
    {"arcade-hard.replay", 2, 1, 556, 282},
    {"adrenaline-easy.replay", 3, 0, 1275, 718},
};

// A file that cannot be opened gives an empty string, not an error, so the failure messages and
// /proc readers below can call this without checking first.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string genuine_replay(int which) {
    return read_bytes(std::string(SKERROW_SOURCE_DIR) + "/tests/fixtures/replays/" + GENUINE_REPLAYS[which].file);
}

std::string renamed(std::string replay, const std::string& name) {
    // The name fills bytes 16 to 23: a longer one is cut at 8 and a shorter one is padded, so "AB"
    // becomes A, B and six zeros. The replay must hold at least 24 bytes.
    for (size_t i = 0; i < 8; i++) replay[16 + i] = i < name.size() ? name[i] : '\0';
    return replay;
}

std::string numbered_name(int n) {
    char text[16];
    // The remainder keeps the number to six digits, so the text is exactly the 8 bytes of the name
    // field. Names repeat after a million: 1000007 gives BN000007, the same as 7.
    snprintf(text, sizeof text, "BN%06d", n % 1000000);
    return text;
}

std::string no_input_replay(uint32_t seed) {
    // Only the 52 header bytes are kept from the stored replay; the seed, the score and the lines
    // in them are then overwritten.
    std::string r = genuine_replay(0).substr(0, 52);
    put_le32(r, 4, seed);
    put_le32(r, 8, 0);
    put_le32(r, 12, 0);
    // Each pair is a run length of 255 and an input of 0. The explicit length 2 is needed because
    // the literal would otherwise end at its zero byte.
    for (int i = 0; i < 500; i++) r += std::string("\xff\x00", 2);
    // The body is rounded up to whole blocks of 1000 bytes. The 500 pairs fill one block exactly,
    // so nothing is added here; 501 pairs would be padded to 2000.
    r.resize(52 + 1000 * ((r.size() - 52 + 999) / 1000), '\0');
    return r;
}

uint32_t le32(const std::string& b, size_t at) {
    // Each byte goes through uint8_t first: where char is signed, 0xff would widen to 0xffffffff
    // and spoil the higher bytes. Bytes 78 56 34 12 give 0x12345678. The caller makes sure that at
    // + 3 is inside the string.
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

void put_le32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (char)(uint8_t)(v >> (8 * i));
}

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The port is free
// again once the socket is closed, so another process can take it before the caller does; the
// servers below therefore try up to three times. Returns 0 on failure.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

namespace {

// Everything is made before the fork: the child of a threaded process may
// only make async-signal-safe calls.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output_file) {
    // These pointers lead into the strings of argv, which outlive the fork; the child has its own
    // copy of that memory until execvp replaces it.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    // The parent leaves here, with -1 when the fork failed. Only the child runs the lines below.
    if (pid != 0) return pid;
    // Appending keeps the output of earlier runs that used the same file, such as a failed first
    // start.
    const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    const int in = open("/dev/null", O_RDONLY);
    // A program that reads its standard input meets the end of file at once instead of waiting on
    // the terminal.
    if (in >= 0) dup2(in, STDIN_FILENO);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and the buffered output that
    // the child copied from the test process; 127 is what a shell reports for a command it cannot
    // find.
    _exit(127);
}

// An exit with 3 gives 3 and a death by SIGKILL gives -9; exit statuses are never negative, so the
// two cannot be confused.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// A completed connection is enough: no request is sent, and the connection closes again on return.
bool answers(int port) {
    RawConnection c(port);
    return c.connected();
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::string& output_file) {
    const pid_t pid = spawn(argv, output_file);
    if (pid < 0) return -1;
    int status = 0;
    // A signal caught by the test can interrupt the wait; the child is still there, so the wait is
    // repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_code(status);
}

// PostgreSQL ---------------------------------------------------------------

namespace {

std::string postgres_bin() {
    glob_t g;
    std::string found;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0) {
        std::vector<std::string> all(g.gl_pathv, g.gl_pathv + g.gl_pathc);
        // The newest major version installed.
        std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
            // The first 20 characters are "/usr/lib/postgresql/", and atoi stops at the slash
            // after the version. Comparing numbers puts 9 before 16, which comparing text would
            // not.
            return std::atoi(a.c_str() + 20) < std::atoi(b.c_str() + 20);
        });
        // The folder is returned, not initdb itself, because pg_ctl is run from the same place.
        found = fs::path(all.back()).parent_path().string();
    }
    globfree(&g);
    return found;
}

}  // namespace

std::string PostgresServer::missing() {
    if (postgres_bin().empty())
        return "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
               "apt-get install postgresql, as scripts/setup.sh does";
    if (geteuid() == 0 && !getpwnam("postgres")) return "running as root and there is no postgres user to run it as";
    return "";
}

std::vector<std::string> PostgresServer::as_owner(std::vector<std::string> argv) const {
    // The "--" ends runuser's own options, so that those of the program after it, such as -D, are
    // passed on untouched.
    if (geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
}

// Each step that fails sets error_ and returns with running_ still false. The destructor runs
// after that too, and removes whatever folder was made.
PostgresServer::PostgresServer() : bin_(postgres_bin()) {
    if (bin_.empty()) {
        error_ = missing();
        return;
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char made[] = "/tmp/skerrow-pg-XXXXXX";
    if (!mkdtemp(made)) {
        error_ = "no temporary folder";
        return;
    }
    folder_ = made;
    // mkdtemp opens the folder to its owner alone, so under root the postgres user could not enter
    // it without the chown.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = "cannot give the folder to the postgres user";
            return;
        }
    }
    log_ = folder_ + "/server.log";
    const std::string data = folder_ + "/data";
    // The superuser made here is the one url() names, and trust authentication lets it connect
    // without a password.
    if (run_program(as_owner({bin_ + "/initdb", "-D", data, "-U", "skerrow", "-A", "trust", "-N", "-E", "UTF8",
                              "--no-instructions"}),
                    folder_ + "/initdb.log") != 0) {
        error_ = "initdb failed: " + read_bytes(folder_ + "/initdb.log");
        return;
    }
    // A port taken between the look and the start is tried again with another.
    for (int attempt = 0; attempt < 3 && !running_; attempt++) {
        port_ = free_port();
        // The option -k puts the Unix socket into the temporary folder, where url() looks for it.
        // Turning fsync off risks the data only in a system crash, and this data is deleted at the
        // end anyway.
        const std::string options = "-p " + std::to_string(port_) + " -k " + folder_ +
                                    " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off";
        // With -w, pg_ctl returns only when the server is up or 60 seconds have passed, so an exit
        // status of 0 means it can be used. The server goes on after pg_ctl ends, which is why the
        // destructor stops it through pg_ctl as well.
        running_ = run_program(as_owner({bin_ + "/pg_ctl", "-D", data, "-l", log_, "-w", "-t", "60", "-o", options,
                                         "start"}),
                               folder_ + "/pg_ctl.log") == 0;
    }
    if (!running_) error_ = "the server did not start: " + read_bytes(log_);
}

PostgresServer::~PostgresServer() {
    // The server has to be gone before its folder is removed, so this waits for the stop. The
    // immediate mode skips the final checkpoint, which deleted data does not need.
    if (running_)
        run_program(as_owner({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"}),
                    folder_ + "/pg_ctl.log");
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string PostgresServer::url() const {
    // A host that begins with a slash is a socket folder to libpq, and the port then selects the
    // socket file in it. The database postgres is one that initdb creates.
    return "postgresql:///postgres?host=" + folder_ + "&port=" + std::to_string(port_) + "&user=skerrow";
}

// Every kind other than "postgresql" is taken as SQLite, for which only a path is set. A server
// that is installed but does not start is a failure, not a skip: the reason comes back with skip
// still false.
std::string TestDatabase::open(const std::string& kind, const std::string& folder, bool& skip) {
    skip = false;
    if (kind != "postgresql") {
        where = folder + "/board.sqlite";
        return "";
    }
    const std::string why = PostgresServer::missing();
    if (!why.empty()) {
        skip = true;
        return why;
    }
    postgres = std::make_unique<PostgresServer>();
    if (!postgres->running()) return postgres->error();
    where = postgres->url();
    return "";
}

// A board may answer 413 and close while a test still sends the body: the
// test hears EPIPE, as any network client should, instead of dying.
const bool SIGPIPE_IGNORED = [] {
    // This runs before main, as part of setting up the constant. An ignored signal stays ignored
    // across exec, so programs started by spawn begin with SIGPIPE ignored too.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// skerrow-board ------------------------------------------------------------

BoardProcess::BoardProcess(const std::string& db, const std::vector<std::string>& extra, const std::string& program) {
    char made[] = "/tmp/skerrow-board-log-XXXXXX";
    const int fd = mkstemp(made);
    // Only the name is needed; spawn opens the file again by its path, in append mode.
    if (fd >= 0) close(fd);
    log_path_ = made;
    for (int attempt = 0; attempt < 3 && !ready_; attempt++) {
        port_ = free_port();
        std::vector<std::string> argv = {program.empty() ? std::string(SKERROW_BIN_DIR) + "/skerrow-board" : program, "--db", db, "--host",
                                         "127.0.0.1", "--port", std::to_string(port_)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The board's own pages, not the browser game's (whose tests are the
        // browser build's), unless a test names the game's files itself.
        if (std::find(extra.begin(), extra.end(), "--web") == extra.end())
            argv.insert(argv.end(), {"--web", log_path_ + ".no-browser-game"});
        pid_ = spawn(argv, log_path_);
        // Each attempt has its own 30 seconds, so three silent starts can take 90.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            // The exit is checked before the port: if the board ended because another program
            // holds the port, that program would answer in its place. Once reaped, the pid may be
            // given to another process, so it is forgotten.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (answers(port_)) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A board that runs but never answered is ended here, or the next attempt would overwrite
        // pid_ and leave it running.
        if (!ready_ && pid_ > 0) stop(SIGKILL);
    }
}

BoardProcess::~BoardProcess() {
    // Stopped as an operator would, so that it removes its scratch folder.
    if (pid_ > 0) stop(SIGTERM, 20);
    unlink(log_path_.c_str());
}

// Every way out leaves the child reaped and pid_ at -1, so the destructor does nothing more after
// a test has stopped the board itself.
int BoardProcess::stop(int signal_number, int seconds) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return exit_code(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait can block without a limit of its
            // own. The -1000 returned lies outside both the exit statuses and the negated signals.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string BoardProcess::log() const { return read_bytes(log_path_); }

int BoardProcess::threads() const {
    std::istringstream status(read_bytes("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    // The number follows the 8 characters of "Threads:", and atoi skips the blanks before it.
    // After the process has been reaped there is no such file, and the result is -1.
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Raw sockets --------------------------------------------------------------

RawConnection::RawConnection(int port, const char* from) {
    // Without the close-on-exec flag, a board started later would inherit this socket and keep the
    // connection open after the test closed it.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // The local port is left at 0, so the kernel picks one and only the address is fixed. This
        // must come before connect, which would otherwise choose the address itself.
        if (bind(fd_, (sockaddr*)&local, sizeof local) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (fd_ >= 0 && connect(fd_, (sockaddr*)&a, sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

bool RawConnection::send_all(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error, and so into false.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += (size_t)n;
    }
    return true;
}

std::string RawConnection::read_answer(double seconds) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = got.find("Content-Length: ");
            // A Content-Length counts only if it stands before the blank line; without one the
            // length is 0 and the head alone completes the answer. With head at 60 and a length of
            // 5, the answer is complete at 69 bytes.
            const size_t length = at < head ? (size_t)std::atoll(got.c_str() + at + 16) : 0;
            if (got.size() >= head + 4 + length) return got;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return got;
        pollfd p = {fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the time left, worked out afresh,
        // decides whether to give up.
        if (poll(&p, 1, (int)left) <= 0) continue;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(buffer, (size_t)n);
    }
}

std::string RawConnection::read_until_closed(double seconds, bool& closed) {
    std::string got;
    closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return got;
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) continue;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // An error such as a connection reset counts as closed, just like an orderly end.
        if (n <= 0) {
            closed = true;
            return got;
        }
        got.append(buffer, (size_t)n);
    }
}

bool RawConnection::closed_within(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Held at 0 or above, because poll takes a negative timeout as no limit. Even with 0
        // seconds the socket is polled once, so a close that has already arrived is seen.
        const auto left = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) {
            if (left == 0) return false;
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Bytes that arrive before the close are read and dropped, since the end of the stream
        // shows only after them.
        if (n <= 0) return true;
    }
}

int open_files(pid_t pid) {
    int n = 0;
    std::error_code ec;
    // The error code forms keep a process that ends during the count from raising an exception;
    // one that is already gone counts 0.
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        n++;
    return n;
}

int orphans_of_port(int port) {
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_bytes(table));
        std::string line;
        std::getline(lines, line);  // the titles
        while (std::getline(lines, line)) {
            // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            // The port is in hexadecimal after the last colon: 0100007F:1F90 is port 8080.
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            const unsigned long unsent = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
            // No inode: no program holds it; TIME_WAIT (06) holds nothing,
            // and a closing socket's FIN takes one place of the queue.
            if (inode == "0" && state != "06" && unsent > 1) n++;
        }
    }
    return n;
}

int small_window_connection(int port, const char* from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 4096;
    // The buffer is set before connect because the handshake already announces a window based on
    // it. The caller owns the returned descriptor and closes it.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr*)&local, sizeof local) != 0 || connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int raw_status(const std::string& answer) {
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
    // The code starts after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 413 " gives 413.
    return std::atoi(answer.c_str() + 9);
}
