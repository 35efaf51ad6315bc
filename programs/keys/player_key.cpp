// Ed25519 through OpenSSL's libcrypto, which the board links already and
// Debian keeps: the library does every encoding and all the arithmetic.
#include "player_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace player_key {

namespace {

const char* const KEY_LINE_PREFIX = "skerrow-key-1 ";
const char* const SIGNATURE_NAMESPACE = "skerrow-upload-signature-1";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey private_key(const std::string& seed) {
    // A seed of the wrong length gives a null key, which public_key() and sign() turn into their
    // empty result.
    if (seed.size() != SEED_BYTES) return nullptr;
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, (const unsigned char*)seed.data(), seed.size()));
}

std::string hex(const unsigned char* p, size_t n) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += DIGITS[p[i] >> 4];
        s += DIGITS[p[i] & 15];
    }
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

}  // namespace

std::string base64url(const std::string& bytes) {
    // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
    // writes. For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44, and dropping the one "="
    // leaves 43.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock((unsigned char*)&out[0], (const unsigned char*)bytes.data(), (int)bytes.size());
    out.resize((size_t)n);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

bool from_base64url(const std::string& text, size_t bytes, std::string& out) {
    // The unpadded length, rounded up: 32 bytes need (128 + 2) / 3 = 43 characters, 64 bytes need
    // 86. It also settles how much padding is put back below.
    if (text.size() != (bytes * 4 + 2) / 3) return false;
    std::string padded = text;
    for (char& c : padded) {
        const unsigned char u = (unsigned char)c;
        // Only the URL alphabet passes. The ordinary "+", "/" and "=" are refused, and so is white
        // space, which EVP_DecodeBlock would otherwise trim at the ends.
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (!std::isalnum(u) || u >= 0x80) return false;
    }
    while (padded.size() % 4) padded += '=';
    // EVP_DecodeBlock writes whole groups of three and counts padding as zero bytes, so 44
    // characters fill 33 bytes for a 32-byte value. The resize below cuts off the extra one.
    std::string decoded(padded.size() / 4 * 3, '\0');
    if (EVP_DecodeBlock((unsigned char*)&decoded[0], (const unsigned char*)padded.data(), (int)padded.size()) < 0)
        return false;
    decoded.resize(bytes);
    // Spare bits set would be a second spelling of the same bytes.
    if (base64url(decoded) != text) return false;
    // The caller's string changes only once every check has passed.
    out = decoded;
    return true;
}

std::string key_id(const std::string& public_raw) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(public_raw.data(), public_raw.size(), digest, &n, EVP_sha256(), nullptr) || n < 8) return "";
    // Eight bytes make 16 digits, the length is_key_id() asks for.
    return hex(digest, 8);
}

std::string short_mark(const std::string& id) { return id.substr(0, 4); }

bool is_key_id(const std::string& text) {
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string key_line(const std::string& seed) { return KEY_LINE_PREFIX + base64url(seed) + "\n"; }

bool parse_key_line(const std::string& line, std::string& seed, std::string& why) {
    std::string text = line;
    // One newline at most is taken off; a second one, or a carriage return, stays in the text and
    // fails the base64url check.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string prefix = KEY_LINE_PREFIX;
    // A text shorter than the prefix compares unequal here instead of throwing, so the substr()
    // below starts within the text.
    if (text.compare(0, prefix.size(), prefix) != 0) {
        why = "not a Skerrow key: a key line begins with \"skerrow-key-1 \"";
        return false;
    }
    std::string s;
    if (!from_base64url(text.substr(prefix.size()), SEED_BYTES, s)) {
        why = "a damaged Skerrow key: after \"skerrow-key-1 \" come exactly 43 characters of base64url and the line's end";
        return false;
    }
    seed = s;
    return true;
}

bool make_seed(std::string& seed) {
    std::string s(SEED_BYTES, '\0');
    if (RAND_bytes((unsigned char*)&s[0], (int)s.size()) != 1) return false;
    seed = s;
    return true;
}

std::string public_key(const std::string& seed) {
    Pkey key = private_key(seed);
    if (!key) return "";
    std::string raw(PUBLIC_BYTES, '\0');
    // Goes in as the room in raw and comes back as the length written, which is why it is compared
    // afterwards.
    size_t n = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), (unsigned char*)&raw[0], &n) != 1 || n != PUBLIC_BYTES) return "";
    return raw;
}

std::string origin(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return "";
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return "";
    const size_t end = url.find_first_of("/?#", colon + 3);
    const std::string host = lower(url.substr(colon + 3, end == std::string::npos ? std::string::npos : end - colon - 3));
    // Refuses an address with a user name before the host, with blanks in it, or with a port but
    // no host.
    if (host.empty() || host.find_first_of("@ \t") != std::string::npos || host[0] == ':') return "";
    return scheme + "://" + host;
}

std::string upload_message(const std::string& board_origin, int64_t time, const std::string& replay) {
    // The NULs keep neighbouring fields apart: without them, an address ending in ":81" with time
    // 2 would give the same bytes as one ending in ":8" with time 12. The replay comes last, so
    // NULs within it do no harm. Signer and checker must build these bytes identically, or no
    // signature matches.
    std::string m = SIGNATURE_NAMESPACE;
    m += '\0';
    m += board_origin;
    m += '\0';
    m += std::to_string(time);
    m += '\0';
    m += replay;
    return m;
}

std::string sign(const std::string& seed, const std::string& message) {
    Pkey key = private_key(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message goes through the one-shot EVP_DigestSign rather than in pieces.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return "";
    std::string sig(SIGNATURE_BYTES, '\0');
    size_t n = sig.size();
    if (EVP_DigestSign(ctx.get(), (unsigned char*)&sig[0], &n, (const unsigned char*)message.data(), message.size()) != 1 ||
        n != SIGNATURE_BYTES)
        return "";
    return sig;
}

bool verify(const std::string& public_raw, const std::string& message, const std::string& signature) {
    if (public_raw.size() != PUBLIC_BYTES || signature.size() != SIGNATURE_BYTES) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, (const unsigned char*)public_raw.data(),
                                         public_raw.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match: a wrong signature gives 0 and other failures may give a negative
    // number, which would count as true if merely tested for non-zero.
    return EVP_DigestVerify(ctx.get(), (const unsigned char*)signature.data(), signature.size(),
                            (const unsigned char*)message.data(), message.size()) == 1;
}

}  // namespace player_key
