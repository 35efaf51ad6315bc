// Test support for the score board: genuine replays with other names, a real
// PostgreSQL server in a temporary folder, the real skerrow-board program on
// a free port, and plain sockets for what an HTTP client library would not send.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The stored genuine replays (tests/fixtures/replays) and their figures.
struct GenuineReplay {
    const char* file;
    int32_t variant, skill;
    uint32_t score;
    int32_t lines;
};
extern const GenuineReplay GENUINE_REPLAYS[3];

std::string read_bytes(const std::string& path);
std::string genuine_replay(int which);
// The same game under another player's name (the 8 name bytes, zero padded):
// still genuine, with other bytes.
std::string renamed(std::string replay, const std::string& name);
// "BNnnnnnn": a distinct 8-byte name for the number.
std::string numbered_name(int n);
// A replay of the seed with no input at all, its runs of nothing going on
// long after the ship is lost, claiming score 0: what the game would play to
// an end, but no game.
std::string no_input_replay(uint32_t seed);
uint32_t le32(const std::string& bytes, size_t at);
void put_le32(std::string& bytes, size_t at, uint32_t v);

// A TCP port on the loopback that nothing listened on a moment ago.
int free_port();

// Runs a program and waits for it; its exit status, or -1.
int run_program(const std::vector<std::string>& argv, const std::string& output_file = "/dev/null");

// A PostgreSQL server of the test's own: initdb in a temporary folder, the
// server on a free port with its socket in that folder, stopped and removed
// at the end. As root it runs as the postgres user, as initdb demands.
class PostgresServer {
public:
    // Empty when PostgreSQL is installed; otherwise why the tests are skipped.
    static std::string missing();
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    bool running() const { return running_; }
    const std::string& error() const { return error_; }
    // A postgresql:// URL of its one database, through the socket.
    std::string url() const;

private:
    std::vector<std::string> as_owner(std::vector<std::string> argv) const;
    std::string bin_, folder_, log_;
    int port_ = 0;
    bool running_ = false;
    std::string error_;
};

// The database of a test run on each kind of store: kind "sqlite" is a file
// in folder, "postgresql" a PostgreSQL server of the test's own. Empty when
// it is ready; else why not, with skip set when PostgreSQL is not installed.
struct TestDatabase {
    std::unique_ptr<PostgresServer> postgres;
    std::string where;  // the SQLite file or the postgresql:// URL
    std::string open(const std::string& kind, const std::string& folder, bool& skip);
};

// skerrow-board from the build folder on a free port of the loopback.
class BoardProcess {
public:
    // db: a SQLite path or postgresql URL; extra: more options; program:
    // another build of skerrow-board, for a benchmark that weighs two.
    BoardProcess(const std::string& db, const std::vector<std::string>& extra = {}, const std::string& program = "");
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;
    // True once the server answers on its port.
    bool ready() const { return ready_; }
    int port() const { return port_; }
    // Sends the signal and waits up to the seconds given; the exit status,
    // -signal when killed by one, or -1000 when it did not end in time.
    int stop(int signal_number, int seconds = 30);
    // What it wrote on its standard error so far.
    std::string log() const;
    // The number of threads it runs now, from /proc.
    int threads() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::string log_path_;
};

// A plain TCP connection to the loopback port, for requests sent by hand.
class RawConnection {
public:
    // from: the loopback address to connect from, such as "127.0.0.2", so a
    // test can be several clients.
    explicit RawConnection(int port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send_all(const std::string& bytes);
    // Reads one HTTP answer: its head and as many bytes as its Content-Length
    // says, or what came before the peer closed or the seconds ran out.
    std::string read_answer(double seconds);
    // True when the peer closed the connection within the seconds given.
    bool closed_within(double seconds);
    // Everything the peer sends until it closes or the seconds run out;
    // closed tells which.
    std::string read_until_closed(double seconds, bool& closed);

private:
    int fd_ = -1;
};

// The status code of a raw HTTP answer, or 0.
int raw_status(const std::string& answer);

// The process's open files, from /proc.
int open_files(pid_t pid);
// Sockets of the loopback port that their program has closed while the
// kernel still holds bytes of data to send on them (orphans holding data;
// not those holding only their FIN).
int orphans_of_port(int port);
// A connection from the address whose receive buffer holds only a few
// kilobytes: a reader that takes nothing leaves the answer with the server.
int small_window_connection(int port, const char* from);
