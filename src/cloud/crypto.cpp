/*
 * Encrypts and decrypts payloads and looks after the gateway's RSA key pair. The AES routines pad,
 * run CBC and strip the pad through shared helpers, and the Base64 variants add a text layer
 * around them. The RSA side works on global component arrays: curlpost_RSACreateKey fills them
 * from the key file or from a new pair, and the PEM and decrypt routines read them, so it has to
 * run first. The two AES families treat a bad pad differently: one rejects only a pad longer than
 * the data, the other keeps the whole text.
 */
#include "cloud/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/rsa.h>

#include "cloud/base64.h"
#include "platform/paths.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/small_file.h"

// Each component is a big-endian number right-aligned in its 1024 bytes, with zeros in front.
unsigned char rsa_n[1024], rsa_e[1024], rsa_d[1024], rsa_p[1024], rsa_q[1024], rsa_dp[1024], rsa_dq[1024],
    rsa_qp[1024];
// Modulus length in bytes: 0 while no key pair is loaded, 128 for a full 1024-bit modulus.
int RSA_N_Len = 0;
// The modulus without its leading zeros, starting at byte 0.
unsigned char PubKey[1024];
char PubPem[2048];

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr const char *kKeyFile = "/home/qdu/qzkDat/rsa_priv.txt";
constexpr int kWorkBuffer = 0xC000;
constexpr int kBase64Buffer = 8000;
constexpr int kRsaBits = 1024;
constexpr int kRsaExponent = 65537;
constexpr char kKeyPersonalisation[] = "meshhubd rsa keygen";
constexpr char kBlindPersonalisation[] = "meshhubd rsa blinding";
constexpr unsigned char kDerHead[] = {0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x81,
                                      0x8D, 0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
constexpr unsigned char kDerTail[] = {0x02, 0x03, 0x01, 0x00, 0x01};
// Labels, kComponents and the parts array in curlpost_RSACreateKey share one order. Reading goes
// by line position, not by label, so a changed order breaks stored keys. The space before each
// value also matters: without it the backward digit scan would run into labels such as "E" or "D".
constexpr const char *kLabels[] = {"N = ", "E = ", "D = ", "P = ", "Q = ", "DP = ", "DQ = ", "QP = "};
unsigned char *const kComponents[] = {rsa_n, rsa_e, rsa_d, rsa_p, rsa_q, rsa_dp, rsa_dq, rsa_qp};

// Wipes secrets off the stack when a scope ends.
template <size_t N>
struct WipedBuffer {
    unsigned char data[N];
    WipedBuffer() { std::memset(data, 0, N); }
    // A plain memset on memory about to go out of use may be optimised away; this call is not.
    ~WipedBuffer() { mbedtls_platform_zeroize(data, N); }
};

// Adds 1 to 16 bytes, so a full block gains a whole extra one: 20 becomes 32 and 16 also becomes
// 32. The buffer needs up to 16 spare bytes behind length.
int Pad(unsigned char *buf, int length) {
    int pad = 16 - length % 16;
    std::memset(buf + length, pad, static_cast<size_t>(pad));
    return length + pad;
}

// The length must be a multiple of 16, which Pad ensures; in and out may be the same buffer.
// Returns mbed TLS's code.
int CbcEncrypt(const unsigned char *key, unsigned char *in, unsigned char *out, size_t len) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    unsigned char iv[16];
    // CBC overwrites the IV while it runs, so it works on a copy and the caller's key stays
    // intact.
    std::memcpy(iv, key, 16);
    int rc = mbedtls_aes_setkey_enc(&aes, key, 128);
    if (rc == 0) rc = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, len, iv, in, out);
    mbedtls_aes_free(&aes);
    mbedtls_platform_zeroize(iv, sizeof iv);
    return rc;
}

int CbcDecrypt(const unsigned char *key, const unsigned char *in, unsigned char *out, size_t len) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    unsigned char iv[16];
    std::memcpy(iv, key, 16);
    // CBC decryption needs the decryption key schedule, unlike the encrypting twin.
    int rc = mbedtls_aes_setkey_dec(&aes, key, 128);
    if (rc == 0) rc = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, len, iv, in, out);
    mbedtls_aes_free(&aes);
    mbedtls_platform_zeroize(iv, sizeof iv);
    return rc;
}

// The lenient pad removal of the payload routines: the last byte is the pad length, its bytes are not compared.
int StripPad(unsigned char *out, int length) {
    int n = out[length - 1];
    if (n > length) {
        out[0] = '\0';
        return -1;
    }
    out[length - n] = '\0';
    return length - n;
}

// A 16-byte key and IV from a text: zero-filled, at most 16 characters.
void TextKey(const char *key, unsigned char out[16]) {
    std::memset(out, 0, 16);
    std::memcpy(out, key, strnlen(key, 16));
}

// Seeded random source for key generation and blinding; rc must be checked before ctr is used. The
// generator keeps a pointer to the entropy member, so an instance must not be copied or moved.
struct Drbg {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr;
    int rc;
    explicit Drbg(const char *personalisation) {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&ctr);
        rc = mbedtls_ctr_drbg_seed(&ctr, mbedtls_entropy_func, &entropy,
                                   reinterpret_cast<const unsigned char *>(personalisation), std::strlen(personalisation));
    }
    ~Drbg() {
        // The generator goes first because it refers to the entropy context.
        mbedtls_ctr_drbg_free(&ctr);
        mbedtls_entropy_free(&entropy);
    }
};

// Frees the number on every return path; mbed TLS also wipes its digits when freeing.
struct Mpi {
    mbedtls_mpi v;
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
};

// The zero length makes curlpost_DecryptForBase64RSA refuse input until a key is complete.
void ClearKeyPair() {
    for (unsigned char *c : kComponents) mbedtls_platform_zeroize(c, 1024);
    RSA_N_Len = 0;
}

void SetPublicKeyFromModulus() {
    Mpi n;
    mbedtls_mpi_read_binary(&n.v, rsa_n, 1024);
    // Rounds bits up to bytes: 1024 bits give 1031 / 8 = 128, so the modulus is copied from offset
    // 1024 - 128 = 896.
    RSA_N_Len = static_cast<int>((mbedtls_mpi_bitlen(&n.v) + 7) / 8);
    std::memset(PubKey, 0, sizeof PubKey);
    if (RSA_N_Len > 0) std::memcpy(PubKey, rsa_n + 1024 - RSA_N_Len, static_cast<size_t>(RSA_N_Len));
}

// The modulus is public; it is printed so that a console shows which key the clients must fetch.
void PrintModulus() {
    std::string hex;
    char byte[3];
    for (int i = 0; i < RSA_N_Len; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", PubKey[i]);
        hex += byte;
    }
    MYPRINTF("rsa_n=%s\n", hex.c_str());
}

// Rebuilds an mbed TLS key from the five base components; mbedtls_rsa_complete derives the CRT
// values again, so the stored dp, dq and qp are not read here.
bool ImportKeyPair(mbedtls_rsa_context *rsa) {
    Mpi n, e, d, p, q;
    mbedtls_mpi *parts[] = {&n.v, &e.v, &d.v, &p.v, &q.v};
    const unsigned char *src[] = {rsa_n, rsa_e, rsa_d, rsa_p, rsa_q};
    for (int i = 0; i < 5; ++i)
        if (mbedtls_mpi_read_binary(parts[i], src[i], 1024) != 0) return false;
    // The import call takes N, P, Q, D, E, which is not the order of the arrays above.
    return mbedtls_rsa_import(rsa, &n.v, &p.v, &q.v, &d.v, &e.v) == 0 && mbedtls_rsa_complete(rsa) == 0;
}
}  // namespace

int curlpost_AESEncrypt(unsigned char *pt, int PtLength, const unsigned char *AesKey) {
    // The upper limit leaves room for the pad: 49151 bytes gain one byte and fill the 49152-byte
    // work buffer exactly.
    if (pt == nullptr || AesKey == nullptr || PtLength < 0 || PtLength > kWorkBuffer - 1) return -1;
    // The 48 KiB copy is on the heap to spare the thread's stack, and is wiped when the pointer
    // goes.
    auto work = std::make_unique<WipedBuffer<kWorkBuffer>>();
    std::memcpy(work->data, pt, static_cast<size_t>(PtLength));
    int padded = Pad(work->data, PtLength);
    if (CbcEncrypt(AesKey, work->data, pt, static_cast<size_t>(padded)) != 0) return -1;
    return padded;
}

int curlpost_AESDecrypt(const unsigned char *DataIn, int PtLength, const unsigned char *AesKey, unsigned char *DataOut) {
    // Failures read as an empty string. This write comes before the input is read, so DataIn and
    // DataOut must not overlap.
    if (DataOut) DataOut[0] = '\0';
    if (DataIn == nullptr || AesKey == nullptr || DataOut == nullptr || PtLength <= 0 || PtLength % 16 != 0) return -1;
    if (CbcDecrypt(AesKey, DataIn, DataOut, static_cast<size_t>(PtLength)) != 0) {
        DataOut[0] = '\0';
        return -1;
    }
    return StripPad(DataOut, PtLength);
}

// Returns 0 on success, not a length. DataOut must hold the Base64 text of the padded data and its
// terminator: 20 bytes pad to 32, which take 44 characters plus one.
int curlpost_EncryptForBase64AES(const unsigned char *pt, int PtLength, const unsigned char *AesKey, char *DataOut) {
    if (pt == nullptr || AesKey == nullptr || DataOut == nullptr || PtLength < 0 || PtLength > kBase64Buffer - 1)
        return -1;
    WipedBuffer<kBase64Buffer + 16> work;
    std::memcpy(work.data, pt, static_cast<size_t>(PtLength));
    int padded = Pad(work.data, PtLength);
    int rc = CbcEncrypt(AesKey, work.data, work.data, static_cast<size_t>(padded));
    if (rc != 0) return rc;
    std::string text = base64_Encode(work.data, static_cast<size_t>(padded));
    std::memcpy(DataOut, text.c_str(), text.size() + 1);
    return 0;
}

// Returns the plaintext length or -1. DataOut needs the decoded size plus one byte. Decoded data
// that is empty or not a multiple of 16 is turned down by curlpost_AESDecrypt.
int curlpost_DecryptForBas64AES(const unsigned char *Base64, const unsigned char *AesKey, char *DataOut) {
    if (DataOut == nullptr) return -1;
    DataOut[0] = '\0';
    if (Base64 == nullptr || AesKey == nullptr) return -1;
    std::optional<std::string> bytes = base64_Decode(reinterpret_cast<const char *>(Base64));
    if (!bytes || bytes->size() > kBase64Buffer) return -1;
    int n = curlpost_AESDecrypt(reinterpret_cast<const unsigned char *>(bytes->data()), static_cast<int>(bytes->size()),
                                AesKey, reinterpret_cast<unsigned char *>(DataOut));
    mbedtls_platform_zeroize(bytes->data(), bytes->size());
    return n;
}

// Loads the eight components, one per line. On any failure it returns -1 with RSA_N_Len still 0,
// though components read before the bad line stay filled.
int curlpost_ReadRSAKey() {
    ClearKeyPair();
    std::FILE *f = std::fopen(platform_Path(kKeyFile).c_str(), "r");
    if (!f) return -1;
    char line[1200];
    int result = 0;
    for (unsigned char *component : kComponents) {
        if (!std::fgets(line, sizeof line, f)) {
            result = -1;
            break;
        }
        // The component is the last run of hexadecimal digits on the line.
        size_t end = std::strlen(line);
        while (end > 0 && !std::isxdigit(static_cast<unsigned char>(line[end - 1]))) --end;
        // For "DP = 0A1F" the first scan drops the line ending and this one walks back to the
        // space, leaving "0A1F".
        size_t start = end;
        while (start > 0 && std::isxdigit(static_cast<unsigned char>(line[start - 1]))) --start;
        line[end] = '\0';
        Mpi x;
        if (start == end || mbedtls_mpi_read_string(&x.v, 16, line + start) != 0 ||
            mbedtls_mpi_write_binary(&x.v, component, 1024) != 0) {
            result = -1;
            break;
        }
    }
    mbedtls_platform_zeroize(line, sizeof line);
    std::fclose(f);
    if (result == 0) SetPublicKeyFromModulus();
    return result;
}

// Any failed read, whether from a missing file or one bad line, leads to a new pair that replaces
// the stored file. A result of 1 means only the storing failed: the new pair is in memory and
// usable until the process ends.
int curlpost_RSACreateKey() {
    if (curlpost_ReadRSAKey() == 0) return 0;
    ClearKeyPair();
    Drbg drbg(kKeyPersonalisation);
    if (drbg.rc != 0) return drbg.rc;
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    int rc = mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg.ctr, kRsaBits, kRsaExponent);
    Mpi n, p, q, d, e, dp, dq, qp;
    if (rc == 0) rc = mbedtls_rsa_export(&rsa, &n.v, &p.v, &q.v, &d.v, &e.v);
    if (rc == 0) rc = mbedtls_rsa_export_crt(&rsa, &dp.v, &dq.v, &qp.v);
    mbedtls_rsa_free(&rsa);
    if (rc != 0) return rc;
    // Same order as kLabels and kComponents; the file and the arrays are both filled from it.
    const mbedtls_mpi *parts[] = {&n.v, &e.v, &d.v, &p.v, &q.v, &dp.v, &dq.v, &qp.v};
    for (int i = 0; i < 8; ++i) mbedtls_mpi_write_binary(parts[i], kComponents[i], 1024);
    SetPublicKeyFromModulus();
    PrintModulus();
    // The private key file is owner-only and written whole: a cut write never leaves half a key.
    char *text = nullptr;
    size_t size = 0;
    std::FILE *f = open_memstream(&text, &size);
    if (!f) return 1;
    for (int i = 0; i < 8; ++i) mbedtls_mpi_write_file(kLabels[i], parts[i], 16, f);
    // Closing the stream finalises text and size, so it must come before they are used.
    std::fclose(f);
    const bool stored = runtime_ReplaceFile(platform_Path(kKeyFile), std::string_view(text, size), 0600, FileMode::Force);
    // The buffer holds the private key in clear text, so it is wiped before it is freed.
    explicit_bzero(text, size);
    std::free(text);
    return stored ? 0 : 1;
}

// The fixed bytes around the modulus fit a 128-byte one only, and PubKey must be filled first. The
// 29 + 128 + 5 = 162 bytes become 216 Base64 characters, written as three lines of 64 and one of
// 24.
void curlpost_RSANToPkcs(char *PemData) {
    unsigned char der[sizeof kDerHead + 128 + sizeof kDerTail];
    std::memcpy(der, kDerHead, sizeof kDerHead);
    std::memcpy(der + sizeof kDerHead, PubKey, 128);
    std::memcpy(der + sizeof kDerHead + 128, kDerTail, sizeof kDerTail);
    unsigned char b64[300];
    size_t olen = 0;
    mbedtls_base64_encode(b64, sizeof b64, &olen, der, sizeof der);
    std::string pem = "\n-----BEGIN PUBLIC KEY-----\n";
    for (size_t i = 0; i < olen; i += 64) {
        pem.append(reinterpret_cast<char *>(b64) + i, std::min<size_t>(64, olen - i));
        pem += '\n';
    }
    pem += "-----END PUBLIC KEY-----\n";
    std::snprintf(PemData, 2048, "%s", pem.c_str());
}

// Reads one block as long as the modulus from buf. The random source serves blinding, which hides
// the timing of the private operation.
int curlpost_RSADecrypt(unsigned char *buf, char *result) {
    Drbg drbg(kBlindPersonalisation);
    if (drbg.rc != 0) return drbg.rc;
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    int rc = ImportKeyPair(&rsa) ? 0 : MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    size_t olen = 0;
    WipedBuffer<1024> out;
    if (rc == 0)
        rc = mbedtls_rsa_pkcs1_decrypt(&rsa, mbedtls_ctr_drbg_random, &drbg.ctr, MBEDTLS_RSA_PRIVATE, &olen, buf, out.data,
                                       sizeof out.data);
    mbedtls_rsa_free(&rsa);
    // Copies only the plaintext and no terminator, which is why result must arrive zeroed.
    if (rc == 0) std::memcpy(result, out.data, olen);
    return rc;
}

// Decodes the text, then decrypts its first block; bytes behind that block are ignored. Returns 0
// or a negative mbed TLS code.
int curlpost_DecryptForBase64RSA(unsigned char *Base64, char *Result) {
    if (Base64 == nullptr || Result == nullptr) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    std::optional<std::string> bytes = base64_Decode(reinterpret_cast<const char *>(Base64));
    if (!bytes) return MBEDTLS_ERR_BASE64_INVALID_CHARACTER;
    if (bytes->size() > kBase64Buffer) return MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL;
    // Without a key, or with less than one whole block, the RSA call would have nothing valid to
    // read.
    if (RSA_N_Len == 0 || static_cast<int>(bytes->size()) < RSA_N_Len) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    WipedBuffer<kBase64Buffer> work;
    std::memcpy(work.data, bytes->data(), bytes->size());
    mbedtls_platform_zeroize(bytes->data(), bytes->size());
    return curlpost_RSADecrypt(work.data, Result);
}

// The key is a text, cut or zero-filled to 16 bytes. str_out receives length rounded up to the
// next block, 16 giving 32, without a terminator. Empty input still yields 16, so 0 means failure.
int aes_encrypt(char *str_in, char *str_out, char *key, int length) {
    if (!str_in || !str_out || !key || length < 0) return 0;
    std::vector<unsigned char> buf(static_cast<size_t>(length) + 128, 0);
    std::memcpy(buf.data(), str_in, static_cast<size_t>(length));
    int padded = Pad(buf.data(), length);
    unsigned char k[16];
    TextKey(key, k);
    int rc = CbcEncrypt(k, buf.data(), reinterpret_cast<unsigned char *>(str_out), static_cast<size_t>(padded));
    mbedtls_platform_zeroize(k, sizeof k);
    mbedtls_platform_zeroize(buf.data(), buf.size());
    return rc == 0 ? padded : 0;
}

// Returns 0 on failure, but also for a valid text that was nothing but padding. str_out needs
// length + 1 bytes for the terminator.
int aes_decrypt(char *str_in, char *str_out, char *key, int length) {
    if (!str_in || !str_out || !key || length <= 0) return 0;
    unsigned char k[16];
    TextKey(key, k);
    int rc = CbcDecrypt(k, reinterpret_cast<unsigned char *>(str_in), reinterpret_cast<unsigned char *>(str_out),
                        static_cast<size_t>(length));
    mbedtls_platform_zeroize(k, sizeof k);
    if (rc != 0) return 0;
    auto *out = reinterpret_cast<unsigned char *>(str_out);
    int n = out[length - 1];
    bool padOk = n >= 1 && n <= 16 && n <= length;
    // Every pad byte must equal the count. A 16-byte result ending in 3, 3, 3 gives 13 characters;
    // ending in 7, 3, 3 it fails the check and all 16 are kept.
    for (int i = 1; padOk && i <= n; ++i) padOk = out[length - i] == n;
    int result = padOk ? length - n : length;
    str_out[result] = '\0';
    return result;
}

int base64Encode(char *str_in, char *str_out, int str_len) {
    if (str_in == nullptr || str_out == nullptr || str_len < 0) return 0;
    std::string text = base64_Encode(str_in, static_cast<size_t>(str_len));
    std::memcpy(str_out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// The result gets no terminator, so the returned length is its only boundary. Both undecodable and
// empty input give 0, and the last argument is ignored.
int base64Decode(char *str_in, char *str_out, int) {
    if (str_in == nullptr || str_out == nullptr) return 0;
    std::optional<std::string> bytes = base64_Decode(str_in);
    if (!bytes) return 0;
    std::memcpy(str_out, bytes->data(), bytes->size());
    int n = static_cast<int>(bytes->size());
    mbedtls_platform_zeroize(bytes->data(), bytes->size());
    return n;
}

// Hashes up to the first zero byte, so it suits text only. str_out needs 33 bytes: 32 lower-case
// digits and the terminator.
int md5_encrypt(char *str_in, char *str_out) {
    if (!str_in || !str_out) return -1;
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<unsigned char *>(str_in), std::strlen(str_in), digest);
    hex_to_ascii_string(reinterpret_cast<char *>(digest), 16, str_out, 0);
    str_out[32] = '\0';
    return 0;
}

// Writes two digits for each input byte but returns the input count: 16 bytes give 32 digits and
// the result 16.
int hex_to_ascii_string(char *input, int len, char *output, char flag) {
    if (len > 0)
        bytes_HexInto(output, reinterpret_cast<const uint8_t *>(input), static_cast<size_t>(len),
                      flag ? HexCase::Upper : HexCase::Lower);
    return len;
}
