/*
 * Checks the cryptographic helpers against fixed vectors and against a second RSA context. The AES
 * tests encrypt in place and decrypt again with the same key, then probe padding limits and
 * damaged pads; further tests cover MD5, hex and Base64 at their edges. The RSA tests share a
 * fixture that gives each one an empty key directory. There curlpost_RSACreateKey has to run
 * first, since the PEM export and the private decryption take no key argument and use the pair it
 * set up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <mbedtls/base64.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "cloud/base64.h"
#include "cloud/crypto.h"
#include "platform/paths.h"

namespace {

// Sixteen characters make an AES-128 key; the terminator that follows them in the array is not
// part of it.
const unsigned char kKey[] = "0123456789abcdef";

// Takes two digits at a time, so "2f86" gives 0x2f, 0x86. A single digit left at the end is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<unsigned char> FromHex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(CloudCrypto, AesMatchesAnIndependentImplementation) {
    // Expected ciphertexts from openssl enc -aes-128-cbc with key = IV = "0123456789abcdef".
    struct {
        std::string plain, cipherHex;
    } cases[] = {
        {"hello meshhubd!!", "2f8624c57034acb10439f2452b93b511880556a36c3d1ed6e041069160dd3373"},
        {"abc", "a0e69686d97ad28fde5a4f3d3eeb455b"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.plain);
        std::vector<unsigned char> buf(c.plain.begin(), c.plain.end());
        // The ciphertext replaces the text in the same buffer and padding adds 1 to 16 bytes, so
        // the buffer needs 16 spare bytes: 16 characters become 32 bytes, 3 become 16.
        buf.resize(c.plain.size() + 16);
        int n = curlpost_AESEncrypt(buf.data(), static_cast<int>(c.plain.size()), kKey);
        ASSERT_EQ(n, static_cast<int>(c.cipherHex.size() / 2));
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + n), FromHex(c.cipherHex));
        unsigned char out[64];
        EXPECT_EQ(curlpost_AESDecrypt(buf.data(), n, kKey, out), static_cast<int>(c.plain.size()));
        // The buffer is not initialised, so reading it as a C string works only if decryption
        // writes a terminator after the text.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), c.plain);
    }
}

TEST(CloudCrypto, PaddingLengths) {
    // Padding is added even to whole blocks: 32 grows by a full block to 48, 31 by one byte to 32,
    // and empty input becomes one block of 16. The largest accepted length is 0xBFFF, which pads
    // to 0xC000; one byte more would need 0xC010 and gives -1.
    for (auto [len, padded] : std::vector<std::pair<int, int>>{{32, 48}, {31, 32}, {0, 16}, {0xBFFF, 0xC000}, {0xC000, -1}}) {
        std::vector<unsigned char> buf(static_cast<size_t>(len) + 16, 'x');
        EXPECT_EQ(curlpost_AESEncrypt(buf.data(), len, kKey), padded) << len;
    }
}

// One block whose decrypted last byte is chosen: encrypt 16 raw bytes without padding through the padded routine's
// first block (CBC with IV = key makes the first block independent of what follows).
std::vector<unsigned char> BlockEndingWith(unsigned char last) {
    // Sixteen bytes of text plus the full padding block that encrypting them appends; only the
    // first block is returned.
    std::vector<unsigned char> buf(32, 'a');
    buf[15] = last;
    curlpost_AESEncrypt(buf.data(), 16, kKey);
    buf.resize(16);
    return buf;
}

TEST(CloudCrypto, LenientPadRemoval) {
    unsigned char out[32];
    // A pad of 0x20 claims 32 bytes, more than the 16 given, so the result is -1 and the output is
    // left as an empty string. A pad of 0 is tolerated instead: nothing is removed and all 16
    // bytes count as text.
    EXPECT_EQ(curlpost_AESDecrypt(BlockEndingWith(0x20).data(), 16, kKey, out), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(curlpost_AESDecrypt(BlockEndingWith(0).data(), 16, kKey, out), 16);
    // Lengths that are not a positive multiple of 16 are refused before any pad is looked at.
    EXPECT_EQ(curlpost_AESDecrypt(BlockEndingWith(0).data(), 0, kKey, out), -1);
    EXPECT_EQ(curlpost_AESDecrypt(BlockEndingWith(0).data(), 15, kKey, out), -1);
}

TEST(CloudCrypto, TextRoutinesCheckThePadAndZeroFillTheKey) {
    // The second array is zero-filled by its initialiser up to 17 bytes, while the first ends
    // right after its terminator. Equal ciphertexts therefore show that the routine fills a short
    // key with zeros itself and does not read on behind it.
    char shortKey[] = "secret", padded[17] = "secret";
    char longKey[] = "0123456789abcdef0123456789abcdef01234567", first16[] = "0123456789abcdef";
    char in[] = "device login text", a[64], b[64];
    // 17 characters need 15 bytes of padding, which makes two blocks, or 32 bytes.
    ASSERT_EQ(aes_encrypt(in, a, shortKey, 17), 32);
    ASSERT_EQ(aes_encrypt(in, b, padded, 17), 32);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    // Only the first 16 of the 40 key characters take part, so both keys give the same ciphertext.
    EXPECT_EQ(aes_encrypt(in, a, longKey, 17), aes_encrypt(in, b, first16, 17));
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    char out[64];
    EXPECT_EQ(aes_decrypt(a, out, first16, 32), 17);
    EXPECT_STREQ(out, "device login text");
    // A last byte of 5 whose four bytes before are not 5 keeps the full length.
    char block[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 1, 2, 3, 4, 5};
    char enc[32];
    curlpost_AESEncrypt(reinterpret_cast<unsigned char *>(block), 16, reinterpret_cast<const unsigned char *>(first16));
    std::memcpy(enc, block, 16);
    EXPECT_EQ(aes_decrypt(enc, out, first16, 16), 16);
}

TEST(CloudCrypto, Md5HexAndBase64) {
    char in[] = "abc", out[33];
    EXPECT_EQ(md5_encrypt(in, out), 0);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    // The byte 0xFF is negative where char is signed; it still has to print as two digits, not as
    // a sign-extended "ffffffff". Two bytes need four digits and a terminator, hence five
    // characters. The last argument selects lower case (0) or upper case (1).
    char bytes[] = {0x0A, static_cast<char>(0xFF)}, hex[5] = {};
    hex_to_ascii_string(bytes, 2, hex, 0);
    EXPECT_STREQ(hex, "0aff");
    hex_to_ascii_string(bytes, 2, hex, 1);
    EXPECT_STREQ(hex, "0AFF");
    char text[] = "meshhubd", b64[32], back[32];
    EXPECT_EQ(base64Encode(text, b64, 8), 12);
    EXPECT_STREQ(b64, "bWVzaGh1YmQ=");
    EXPECT_EQ(base64Decode(b64, back, 0), 8);
    char bad[] = "!!!";
    // Malformed text shows here as a length of 0, whereas base64_Decode returns no value at all.
    EXPECT_EQ(base64Decode(bad, back, 0), 0);
}

TEST(CloudBase64, DecodesOnlyWholeWellFormedTexts) {
    struct {
        const char *text;
        // The optional keeps two outcomes apart: an empty text decodes to an empty string, a
        // malformed one to no value. Line breaks are skipped, but a space is not, nor is the "-"
        // of the URL alphabet. Padding may stand only at the very end and must complete a group of
        // four.
        std::optional<std::string> bytes;
    } cases[] = {
        {"QUJD", "ABC"},          {"QUJDRA==", "ABCD"},   {"QUJDREU=", "ABCDE"}, {"", ""},
        {"QUJD\r\nRA==", "ABCD"}, {"QUI", std::nullopt},  {"QUJDRA=", std::nullopt},
        {"QU=D", std::nullopt},   {"QUJDR===", std::nullopt}, {"QUJD RA==", std::nullopt},
        {"QUJDRA==QUJD", std::nullopt}, {"QUJD-A==", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_Decode(c.text), c.bytes);
    }
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    std::string binary("\0\xff\x10", 3);
    EXPECT_EQ(base64_Encode(binary), "AP8Q");
    EXPECT_EQ(base64_Decode("AP8Q"), binary);
}

TEST(CloudBase64, PiecesOfThreeBytesJoinIntoTheWholeText) {
    // 4095 is 3 x 1365, so it encodes to 1365 x 4 = 5460 characters without padding, and more text
    // can be appended directly. The 4096th byte starts a new group with two "=" and gives 5464. A
    // piece size not divisible by 3 would put padding in the middle of the joined text.
    std::string piece(4095, 'x'), longer(4096, 'x');
    EXPECT_EQ(base64_Encode(piece).size(), 5460u);
    EXPECT_EQ(base64_Encode(piece).find('='), std::string::npos);
    std::string text = base64_Encode(longer);
    EXPECT_EQ(text.size(), 5464u);
    EXPECT_EQ(text.substr(5462), "==");
    EXPECT_EQ(base64_Encode(piece) + base64_Encode(std::string("x")), text);
}

// Gives each test its own root directory, so no key file is left over from another test and the
// first curlpost_RSACreateKey has to generate one.
class RsaKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/meshhubd-rsa-XXXXXX";
        // mkdtemp writes the chosen name into its argument, which is why the template is a local
        // array and not a string literal.
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        std::string dir = root_ + "/home/qdu/qzkDat";
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override {
        platform_SetRootForTest("");
        (void)!system(("rm -rf " + root_).c_str());
    }
    std::string KeyFile() {
        std::ifstream in(root_ + "/home/qdu/qzkDat/rsa_priv.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root_;
};

TEST_F(RsaKeyTest, KeyPairIsStoredOwnerOnlyAndReloadedUnchanged) {
    ASSERT_EQ(curlpost_RSACreateKey(), 0);
    std::string first = KeyFile();
    const char *labels[] = {"N = ", "E = ", "D = ", "P = ", "Q = ", "DP = ", "DQ = ", "QP = "};
    std::istringstream lines(first);
    std::string line;
    for (const char *label : labels) {
        // getline removes only the "\n", so the "\r" checked below is still there: the file uses
        // CRLF line ends.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind(label, 0), 0u) << line.substr(0, 8);
        EXPECT_EQ(line.back(), '\r');
    }
    struct stat st {};
    stat((root_ + "/home/qdu/qzkDat/rsa_priv.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(RSA_N_Len, 128);
    // A copy, because PubKey is a global buffer that the next call may write again.
    std::vector<unsigned char> n(PubKey, PubKey + 128);
    // The second call finds the stored file and loads it. The same file text and the same modulus
    // show that no new pair was made.
    ASSERT_EQ(curlpost_RSACreateKey(), 0);
    EXPECT_EQ(KeyFile(), first);
    EXPECT_EQ(std::vector<unsigned char>(PubKey, PubKey + 128), n);
}

TEST_F(RsaKeyTest, PemCarriesThePublicKeyAndAClientKeyDecrypts) {
    ASSERT_EQ(curlpost_RSACreateKey(), 0);
    char pem[2048];
    curlpost_RSANToPkcs(pem);
    std::string text(pem);
    ASSERT_EQ(text.front(), '\n');
    ASSERT_EQ(text.back(), '\n');
    std::istringstream lines(text.substr(1));
    std::string line, b64;
    std::vector<size_t> lengths;
    std::getline(lines, line);
    EXPECT_EQ(line, "-----BEGIN PUBLIC KEY-----");
    while (std::getline(lines, line) && line.rfind("-----END", 0) != 0) {
        lengths.push_back(line.size());
        b64 += line;
    }
    EXPECT_EQ(line, "-----END PUBLIC KEY-----");
    // 3 x 64 + 24 = 216 Base64 characters, which is 54 groups of four and decodes to 162 bytes.
    EXPECT_EQ(lengths, (std::vector<size_t>{64, 64, 64, 24}));

    // A client encrypts its AES key with the modulus from the PEM (an independent RSA context).
    unsigned char der[200];
    size_t derLen = 0;
    ASSERT_EQ(mbedtls_base64_decode(der, sizeof der, &derLen, reinterpret_cast<const unsigned char *>(b64.data()),
                                    b64.size()),
              0);
    ASSERT_EQ(derLen, 162u);
    mbedtls_rsa_context pub;
    mbedtls_rsa_init(&pub, MBEDTLS_RSA_PKCS_V15, 0);
    unsigned char e[] = {0x01, 0x00, 0x01};
    // The modulus begins at byte 29: 18 bytes open the structure and name the algorithm, 4 start
    // the bit string, 3 the inner sequence, and 4 the integer with its leading zero byte. After
    // its 128 bytes come 5 for the exponent, and 29 + 128 + 5 = 162.
    ASSERT_EQ(mbedtls_rsa_import_raw(&pub, der + 29, 128, nullptr, 0, nullptr, 0, nullptr, 0, e, 3), 0);
    ASSERT_EQ(mbedtls_rsa_complete(&pub), 0);
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&ctr);
    mbedtls_ctr_drbg_seed(&ctr, mbedtls_entropy_func, &entropy, nullptr, 0);
    const unsigned char clientKey[] = "fedcba9876543210";
    unsigned char cipher[128];
    ASSERT_EQ(mbedtls_rsa_pkcs1_encrypt(&pub, mbedtls_ctr_drbg_random, &ctr, MBEDTLS_RSA_PUBLIC, 16, clientKey, cipher), 0);
    mbedtls_rsa_free(&pub);
    // The generator holds a pointer to the entropy context, so it is freed first.
    mbedtls_ctr_drbg_free(&ctr);
    mbedtls_entropy_free(&entropy);
    unsigned char cipherB64[300];
    size_t olen = 0;
    mbedtls_base64_encode(cipherB64, sizeof cipherB64, &olen, cipher, sizeof cipher);
    // The decryption routine receives no length, so the text has to end with a zero.
    cipherB64[olen] = 0;
    char result[512] = {};
    EXPECT_EQ(curlpost_DecryptForBase64RSA(cipherB64, result), 0);
    EXPECT_STREQ(result, "fedcba9876543210");
    // Valid Base64, but it decodes to 9 bytes, far short of the 128-byte block RSA needs, so this
    // has to fail in the RSA step.
    char junk[] = "bm90IGEga2V5";
    char none[512] = {};
    EXPECT_NE(curlpost_DecryptForBase64RSA(reinterpret_cast<unsigned char *>(junk), none), 0);
}

}  // namespace
