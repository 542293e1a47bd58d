// POSIX sealing: AES-256-GCM (OpenSSL EVP) with one key file per scope.
// Only file-system and OpenSSL calls go here; errno never leaves this file.
//
// Blob: "QVSL" | version 1 | scope byte | 96-bit nonce | ciphertext | 128-bit tag.
// The six header bytes are authenticated as additional data, so a blob whose
// scope or version was altered fails like any other tampered blob.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/env.h"
#include "platform/posix/errors.h"
#include "platform/seal.h"

#ifndef VORNA_SEAL_MACHINE_DIR_DEFAULT
// The machine-scope key folder, used when VORNA_SEAL_MACHINE_DIR is unset or empty; a build can
// replace it by defining the macro first.
#define VORNA_SEAL_MACHINE_DIR_DEFAULT "/var/lib/quorvex-vornalink"
#endif

namespace vorna {

namespace fs = std::filesystem;

namespace {

// Magic (4) plus version and scope byte form the 6-byte header; with a 12-byte nonce and a 16-byte
// tag, an empty plaintext seals to 34 bytes.
constexpr char kMagic[4] = {'Q', 'V', 'S', 'L'};
constexpr unsigned char kVersion = 1;
constexpr std::size_t kHeaderLen = 6;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kKeyLen = 32;
constexpr const char* kFolderName = "quorvex-vornalink";

// User maps to 1 and every other scope to 2; the value is stored at blob offset 5 and is also fed
// to GCM as additional data.
unsigned char scope_byte(SealScope scope) { return scope == SealScope::User ? 1 : 2; }

const char* key_file_name(SealScope scope) { return scope == SealScope::User ? "user.key" : "machine.key"; }

// Owns one descriptor and closes it on destruction or reset; copying is deleted so a descriptor is
// closed once, and reset leaves -1 so a second reset does nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Key bytes wiped from memory when they go out of scope.
struct Key {
    // Zero-filled at construction and cleansed in the destructor, so key bytes are wiped on every
    // return path, including error returns.
    unsigned char bytes[kKeyLen] = {};
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// User scope tries VORNA_SEAL_USER_DIR as given, then an absolute XDG_CONFIG_HOME plus the folder
// name, then HOME/.config plus the folder name, and otherwise has no folder; machine scope always
// yields a path. Example: HOME=/home/a with XDG_CONFIG_HOME unset gives
// /home/a/.config/<kFolderName>.
std::optional<fs::path> key_dir(SealScope scope) {
    if (scope == SealScope::User) {
        if (auto d = env_usable("VORNA_SEAL_USER_DIR"); d && !d->empty()) return fs::path(*d);
        // XDG rules: a relative XDG_CONFIG_HOME is ignored.
        if (auto x = env_usable("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) {
            return fs::path(*x) / kFolderName;
        }
        if (auto h = env_usable("HOME"); h && !h->empty()) return fs::path(*h) / ".config" / kFolderName;
        return std::nullopt;
    }
    if (auto d = env_usable("VORNA_SEAL_MACHINE_DIR"); d && !d->empty()) return fs::path(*d);
    return fs::path(VORNA_SEAL_MACHINE_DIR_DEFAULT);
}

// Reads an existing key file: exactly kKeyLen bytes in a regular file.
// Answers false with err == ENOENT when there is no key file yet.
Result<bool> read_key(const fs::path& file, Key& key) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // errno is read straight after the failed open, before any other call can change it.
        if (errno == ENOENT) return false;
        return make_error("open " + file.string() + ": " + posix::errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error("stat " + file.string() + ": " + posix::errno_text(errno));
    // Checking type and size before reading rejects directories and truncated or padded files, so
    // a short or long key is never used.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyLen)) {
        return make_error("bad key file " + file.string());
    }
    std::size_t got = 0;
    while (got < kKeyLen) {
        const ssize_t n = ::read(fd.get(), key.bytes + got, kKeyLen - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error("read " + file.string() + ": " + posix::errno_text(errno));
        // End of file before 32 bytes means the file shrank after fstat; it is reported as a bad
        // key rather than used partly filled.
        if (n == 0) return make_error("bad key file " + file.string());
        got += static_cast<std::size_t>(n);
    }
    return true;
}

Result<void> make_private_dir(const fs::path& dir) {
    std::error_code ec;
    // Errors from creating the parents are discarded; a real problem surfaces as the mkdir failure
    // below. An existing folder (EEXIST) is accepted as is, and its mode is left unchanged.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return make_error("mkdir " + dir.string() + ": " + posix::errno_text(errno));
    }
    return {};
}

// Caps the request at 16 random bytes and gives two hex digits per byte, so 8 bytes yield 16
// characters; an empty string signals generator failure.
std::string random_hex(std::size_t bytes) {
    unsigned char buf[16] = {};
    if (bytes > sizeof buf) bytes = sizeof buf;
    if (RAND_bytes(buf, static_cast<int>(bytes)) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += kHex[buf[i] >> 4];
        out += kHex[buf[i] & 0x0F];
    }
    return out;
}

// Writes a fresh key into a private temporary file and publishes it with
// link(), which never replaces an existing file: when another thread or
// process got there first, its key wins and we read that one instead.
Result<void> create_key(const fs::path& dir, const fs::path& file) {
    if (auto r = make_private_dir(dir); !r) return r;
    Key fresh;
    if (RAND_bytes(fresh.bytes, static_cast<int>(kKeyLen)) != 1) return make_error("no random bytes for the key");
    const std::string suffix = random_hex(8);
    if (suffix.empty()) return make_error("no random bytes for the key");
    // The pid plus 16 random hex digits, e.g. "user.key.tmp-4242-…", keeps concurrent creators in
    // one or several processes off each other's temporary file; O_EXCL refuses any name that
    // already exists.
    const fs::path tmp = dir / (file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + suffix);

    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return make_error("create " + tmp.string() + ": " + posix::errno_text(errno));
    // Closes the descriptor before unlinking, so no failure path leaves the partial temporary file
    // behind.
    auto fail = [&](std::string text) {
        fd.reset();
        ::unlink(tmp.c_str());
        return make_error(std::move(text));
    };
    ::fchmod(fd.get(), 0600);  // exactly 0600, whatever the umask
    std::size_t put = 0;
    while (put < kKeyLen) {
        const ssize_t n = ::write(fd.get(), fresh.bytes + put, kKeyLen - put);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is treated as failure so the loop cannot spin forever.
        if (n <= 0) return fail("write " + tmp.string() + ": " + posix::errno_text(errno));
        put += static_cast<std::size_t>(n);
    }
    // Flushing before link means the published name never points at a file whose key bytes have
    // not reached the disk.
    if (::fsync(fd.get()) != 0) return fail("fsync " + tmp.string() + ": " + posix::errno_text(errno));
    fd.reset();

    const int rc = ::link(tmp.c_str(), file.c_str());
    // errno is saved before unlink, which may overwrite it; EEXIST means another creator published
    // first, and the temporary file is removed in every case.
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && link_err != EEXIST) return make_error("link " + file.string() + ": " + posix::errno_text(link_err));
    // The folder is flushed only when this call published the key, and only as a best effort; a
    // failure to open or flush it is ignored.
    if (rc == 0) {
        UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dfd.valid()) ::fsync(dfd.get());
    }
    return {};
}

// The scope's key; created once when `create` is set and none exists yet.
Result<void> load_key(SealScope scope, bool create, Key& key) {
    const auto dir = key_dir(scope);
    if (!dir) return make_error("seal key: no user config folder (HOME not set)");
    const fs::path file = *dir / key_file_name(scope);
    // A missing file comes back as false, not as an error, which is what lets the create path run
    // below.
    auto got = read_key(file, key);
    if (!got) return make_error("seal key: " + got.error());
    if (*got) return {};
    // Unseal passes create=false, so a missing key is an error instead of a fresh key that could
    // never open earlier blobs.
    if (!create) return make_error("seal key: no key file " + file.string());
    if (auto r = create_key(*dir, file); !r) return make_error("seal key: " + r.error());
    // Re-reading after create_key returns whichever key won the link race, so all concurrent
    // sealers end up with the same key.
    got = read_key(file, key);
    if (!got) return make_error("seal key: " + got.error());
    if (!*got) return make_error("seal key: no key file " + file.string());
    return {};
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Views the same bytes as unsigned char for the OpenSSL calls, without copying.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

// Gives the same path load_key uses, without touching the file system.
std::optional<fs::path> seal_key_file(SealScope scope) {
    auto dir = key_dir(scope);
    if (!dir) return std::nullopt;
    return *dir / key_file_name(scope);
}

Result<std::string> seal_bytes(std::string_view plain, SealScope scope) {
    // The bound keeps the plaintext length, and the lengths passed to OpenSSL as int, within
    // INT_MAX.
    if (plain.size() > static_cast<std::size_t>(INT_MAX) - 64) return make_error("seal: input too large");
    Key key;
    if (auto r = load_key(scope, true, key); !r) return make_error(r.error());

    // The blob is sized in full first, so the ciphertext and tag are written in place after the
    // header and nonce.
    std::string blob(kHeaderLen + kNonceLen + plain.size() + kTagLen, '\0');
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    blob[4] = static_cast<char>(kVersion);
    blob[5] = static_cast<char>(scope_byte(scope));
    unsigned char* out = bytes_of(blob);
    unsigned char* nonce = out + kHeaderLen;
    unsigned char* body = nonce + kNonceLen;
    if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1) return make_error("seal: no random bytes");

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Order matters: choose the cipher with no key, set the 12-byte IV length, then load key and
    // nonce, then feed the 6 header bytes as additional data (null output) so they are covered by
    // the tag.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, static_cast<int>(kHeaderLen)) != 1) {
        return make_error("seal: cipher set-up failed");
    }
    int written = 0;
    // An empty plaintext skips the update; the final step still produces a valid tag over the
    // header alone.
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1) {
            return make_error("seal: encryption failed");
        }
        written = len;
    }
    // GCM output is exactly as long as its input, so any other total is treated as failure; the
    // tag goes straight after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), body + written, &len) != 1 ||
        static_cast<std::size_t>(written + len) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), body + plain.size()) != 1) {
        return make_error("seal: encryption failed");
    }
    return blob;
}

Result<std::string> unseal_bytes(std::string_view blob, SealScope scope) {
    // 34 bytes is the smallest valid blob; the upper bound keeps body_len within int.
    if (blob.size() < kHeaderLen + kNonceLen + kTagLen || blob.size() > static_cast<std::size_t>(INT_MAX)) {
        return make_error("unseal: blob too short");
    }
    if (std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<unsigned char>(blob[4]) != kVersion) {
        return make_error("unseal: not a sealed blob");
    }
    // The scope is checked before the key is loaded, so a blob of the other scope never touches
    // that scope's key file.
    if (static_cast<unsigned char>(blob[5]) != scope_byte(scope)) return make_error("unseal: blob of another scope");
    Key key;
    if (auto r = load_key(scope, false, key); !r) return make_error(r.error());

    const unsigned char* in = bytes_of(blob);
    const unsigned char* nonce = in + kHeaderLen;
    const unsigned char* body = nonce + kNonceLen;
    // Example: a 50-byte blob leaves 50 − 6 − 12 − 16 = 16 ciphertext bytes.
    const std::size_t body_len = blob.size() - kHeaderLen - kNonceLen - kTagLen;
    std::string plain(body_len, '\0');

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(kHeaderLen)) != 1) {
        return make_error("unseal: cipher set-up failed");
    }
    int written = 0;
    if (body_len > 0) {
        if (EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, body, static_cast<int>(body_len)) != 1) {
            // Any partly decrypted bytes are wiped before the buffer is freed.
            OPENSSL_cleanse(plain.data(), plain.size());
            return make_error("unseal: decryption failed");
        }
        written = len;
    }
    // The tag is checked by the final step; nothing is answered before it passes.
    unsigned char tag[kTagLen];
    // Copied into a local array because the tag-setting call takes a non-const pointer, while blob
    // is read-only.
    std::memcpy(tag, body + body_len, kTagLen);
    // The tag must be set before the final step; any change to header, nonce, ciphertext or tag,
    // or a different key, makes DecryptFinal fail here.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + written, &len) != 1 ||
        static_cast<std::size_t>(written + len) != body_len) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return make_error("unseal: blob failed authentication");
    }
    return plain;
}

}  // namespace vorna
