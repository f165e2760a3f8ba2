// Every cryptographic routine of the gateway, on mbed TLS: AES-128-CBC with PKCS#7 padding (the 16 key bytes are
// also the IV, as the apps and the cloud speak it), Base64, MD5, and the gateway's RSA-1024 key pair kept in
// "/home/qdu/qzkDat/rsa_priv.txt" (owner-only). State is on the stack except the key pair, written once at start
// before any reader thread runs. Nothing here logs a key, an IV or a plaintext.
#pragma once
#include <cstddef>

extern unsigned char rsa_n[1024], rsa_e[1024], rsa_d[1024], rsa_p[1024], rsa_q[1024], rsa_dp[1024], rsa_dq[1024],
    rsa_qp[1024];
extern int RSA_N_Len;
extern unsigned char PubKey[1024];
extern char PubPem[2048];  // the public key in PEM form, served to local clients

// Encrypts PtLength bytes in place (the buffer holds PtLength + 16); returns the padded length, or -1.
int curlpost_AESEncrypt(unsigned char *pt, int PtLength, const unsigned char *AesKey);
// Decrypts PtLength bytes (a positive multiple of 16) into DataOut, terminated; the plaintext length, or -1.
int curlpost_AESDecrypt(const unsigned char *DataIn, int PtLength, const unsigned char *AesKey, unsigned char *DataOut);
int curlpost_EncryptForBase64AES(const unsigned char *pt, int PtLength, const unsigned char *AesKey, char *DataOut);
int curlpost_DecryptForBas64AES(const unsigned char *Base64, const unsigned char *AesKey, char *DataOut);

int curlpost_ReadRSAKey();
// Loads the key pair, or makes and stores a new one: 0, 1 when the file cannot be written, or mbed TLS's code.
int curlpost_RSACreateKey();
// Writes the PEM text of the public key into PemData (2048 bytes).
void curlpost_RSANToPkcs(char *PemData);
// Decrypts one 128-byte PKCS#1 v1.5 block into result (at least 512 zeroed bytes); 0 or mbed TLS's code.
int curlpost_RSADecrypt(unsigned char *buf, char *result);
int curlpost_DecryptForBase64RSA(unsigned char *Base64, char *Result);

int aes_encrypt(char *str_in, char *str_out, char *key, int length);
int aes_decrypt(char *str_in, char *str_out, char *key, int length);
int base64Encode(char *str_in, char *str_out, int str_len);
int base64Decode(char *str_in, char *str_out, int str_len);
int md5_encrypt(char *str_in, char *str_out);
int hex_to_ascii_string(char *input, int len, char *output, char flag);
