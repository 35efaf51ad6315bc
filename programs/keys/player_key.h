// A player's key and what is signed with it: the text forms a key travels in,
// and the signed upload a score board checks. One copy, for the replay tool
// and the board alike; nothing of the game links it.
#pragma once
#include <cstdint>
#include <string>

namespace player_key {

const size_t SEED_BYTES = 32;
const size_t PUBLIC_BYTES = 32;
const size_t SIGNATURE_BYTES = 64;
// How far an upload's signed time may lie from the board's clock.
const int64_t TIME_WINDOW_SECONDS = 15 * 60;

// Base64url without padding, in exactly one form: decoding takes only the
// length that bytes encode to and no other spelling of the same bytes.
std::string base64url(const std::string& bytes);
bool from_base64url(const std::string& text, size_t bytes, std::string& out);

// The first 8 bytes of SHA-256 of the raw public key, in lower-case hex.
std::string key_id(const std::string& public_raw);
// A key id's first 4 characters, which tell apart two players of one name.
std::string short_mark(const std::string& id);
// 16 lower-case hex digits: the only form a key id is taken in.
bool is_key_id(const std::string& text);

// "skerrow-key-1 <seed>\n", the one line a key is moved and kept as.
std::string key_line(const std::string& seed);
// The seed of a key line (its newline optional); false with the one-line
// reason when it is not exactly one.
bool parse_key_line(const std::string& line, std::string& seed, std::string& why);

// A new seed from the system's random source; false when there is none.
bool make_seed(std::string& seed);
// The raw public key of a seed; empty when the seed is not 32 bytes.
std::string public_key(const std::string& seed);

// "scheme://host[:port]" of an address, scheme and host in lower case, no
// path; empty when it is no http:// or https:// address with a host.
std::string origin(const std::string& url);
// The bytes an upload's signature covers: the namespace, the board's
// address, the time in Unix seconds and the replay, NUL between them.
std::string upload_message(const std::string& board_origin, int64_t time, const std::string& replay);

// The 64-byte signature; empty on failure.
std::string sign(const std::string& seed, const std::string& message);
// Whether signature is the key's over message; a key that is no point on
// the curve verifies nothing.
bool verify(const std::string& public_raw, const std::string& message, const std::string& signature);

}  // namespace player_key
