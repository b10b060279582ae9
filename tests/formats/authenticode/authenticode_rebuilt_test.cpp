// Signatures taken apart and rebuilt with libcrypto: damaged structures,
// hostile sizes, a legacy countersignature, and chains the fixture CA does not
// make.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "formats/authenticode/authenticode.h"
#include "formats/authenticode/authenticode_verify.h"
#include "sig_certs.h"
#include "sig_fixtures.h"
#include "support/cpu_time.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::sig_fixtures;
using testing::TrustRootsSetting;
using Bytes = std::vector<uint8_t>;

// Reads a little-endian 32-bit value; `at` + 4 must not pass the end, as nothing checks it. The
// top byte is widened first because shifting it by 24 as an int could reach the sign bit.
uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
// Overwrites four bytes in place, lowest first; the vector does not grow.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a program's certificate directory entry and table lie.
struct PeTable {
  // Where the directory entry itself lies, not what it says: the table's offset is stored here and
  // its size four bytes later.
  size_t directory_at;
  size_t offset;
  size_t size;
};

// Follows the headers to the certificate directory. Offset 60 of the file holds the start of the
// PE signature, and 24 bytes on (4 of signature, 20 of file header) comes the optional header. Its
// magic 0x020B means PE32+, where the directories start at 112 instead of 96. Certificates are the
// fifth entry, so 4 * 8 = 32 bytes are added. Unlike the other directories this one stores a file
// offset, so it needs no mapping through the sections.
PeTable locate_table(const Bytes& pe) {
  size_t nt = le32(pe, 60);
  bool plus = pe[nt + 24] == 0x0B && pe[nt + 25] == 0x02;
  size_t dir = nt + 24 + (plus ? 112 : 96) + 32;
  return {dir, le32(pe, dir), le32(pe, dir + 4)};
}

// The entry's length counts its own 8-byte header, so the signature runs from offset + 8 to offset
// + length.
Bytes signature_of(const Bytes& pe) {
  PeTable t = locate_table(pe);
  uint32_t length = le32(pe, t.offset);
  return Bytes(pe.begin() + t.offset + 8, pe.begin() + t.offset + length);
}

// The program with its certificate table replaced by one WIN_CERTIFICATE.
Bytes with_signature(Bytes pe, const Bytes& der, uint16_t revision = 0x0200, uint16_t type = 2) {
  PeTable t = locate_table(pe);
  // Everything from the table on is dropped, so this is for files in which the table comes last.
  // The table's offset stays valid and only its size has to be rewritten.
  pe.resize(t.offset);
  size_t length = 8 + der.size();
  // Rounds up to a multiple of 8: a length of 1001 takes 1008 bytes. The padding is zero.
  size_t padded = (length + 7) / 8 * 8;
  Bytes cert(padded, 0);
  // The entry records the length without padding, while the directory gets the padded size.
  put32(cert, 0, static_cast<uint32_t>(length));
  cert[4] = revision & 0xFF;
  cert[5] = revision >> 8;
  cert[6] = type & 0xFF;
  cert[7] = type >> 8;
  std::copy(der.begin(), der.end(), cert.begin() + 8);
  pe.insert(pe.end(), cert.begin(), cert.end());
  // The Authenticode file digest leaves out this directory entry and the table itself, so
  // replacing the signature does not make the digest wrong.
  put32(pe, t.directory_at + 4, static_cast<uint32_t>(padded));
  return pe;
}

// Lets a unique_ptr release the structure through libcrypto.
struct P7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using P7Ptr = std::unique_ptr<PKCS7, P7Free>;

// Null when the bytes do not parse. d2i_PKCS7 moves the pointer it is given, so it gets a local
// one.
P7Ptr decode(const Bytes& der) {
  const unsigned char* p = der.data();
  return P7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// With a null `out`, libcrypto allocates the buffer and it must be freed here. A negative length
// on failure becomes 0, which gives an empty result.
Bytes encode(PKCS7* p7) {
  unsigned char* out = nullptr;
  int n = i2d_PKCS7(p7, &out);
  Bytes b(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return b;
}

// The first signer. It still belongs to `p7` and must not be freed or used after it.
PKCS7_SIGNER_INFO* signer_of(PKCS7* p7) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
}

// Checks `pe` written to a temporary file.
TrustOutcome check_bytes(const Bytes& bytes, const char* name = "rebuilt.exe") {
  // The directory has to exist until the check returns, since the check takes a path and opens the
  // file itself.
  testing::TempDir dir;
  testing::write_file_bytes(dir / name, bytes);
  return authenticode_check((dir / name).string());
}

// The signature of a signed fixture, changed by `edit` and put back.
TrustOutcome check_edited(const char* fixture, const std::function<void(PKCS7*)>& edit) {
  // The edit works on the decoded structure, which is then encoded again, so outer lengths come
  // out right whatever was changed.
  Bytes pe = testing::read_file_bytes(sig_fixtures() / fixture);
  P7Ptr p7 = decode(signature_of(pe));
  EXPECT_TRUE(p7);
  // A non-fatal expectation does not end a function, so the null case returns here before `edit`
  // could dereference it.
  if (!p7) return {};
  edit(p7.get());
  return check_bytes(with_signature(pe, encode(p7.get())));
}

TEST(AuthenticodeRebuilt, DamagedProgramSignaturesEndWithACode) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  const Bytes pe = testing::read_file_bytes(sig_fixtures() / "signed-notime.exe");
  const Bytes der = signature_of(pe);
  ASSERT_GT(der.size(), 100u);

  // The outer length still promises the whole structure while half of it is there.
  Bytes truncated(der.begin(), der.begin() + static_cast<ptrdiff_t>(der.size() / 2));
  Bytes huge = der;  // outer SEQUENCE length 0x30 0x82 hi lo → claims ~4 GiB
  // Makes sure the header is the four-byte form, since exactly four bytes are cut off and replaced
  // below.
  ASSERT_EQ(huge[1], 0x82);
  // 0x84 announces four length bytes, which here claim 4,294,967,280.
  Bytes huge_len = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0};
  huge.erase(huge.begin(), huge.begin() + 4);
  huge.insert(huge.begin(), huge_len.begin(), huge_len.end());
  // Each 0x30 can be read as a tag or as a length of 48, so this starts like a sequence but the
  // nested one claims more than remains.
  Bytes junk(64, 0x30);

  Bytes past_end = pe;
  // The table's offset now points 16 bytes behind the last byte of the file.
  put32(past_end, locate_table(pe).directory_at, static_cast<uint32_t>(pe.size() + 16));
  Bytes long_entry = pe;
  // Here the directory is left as it was and the entry's own length is raised, to 8 bytes more
  // than the whole table.
  put32(long_entry, locate_table(pe).offset, static_cast<uint32_t>(locate_table(pe).size + 8));
  Bytes in_headers = pe;
  // 0x40 is just behind the 64-byte DOS header, so the "table" would overlap the headers.
  put32(in_headers, locate_table(pe).directory_at, 0x40);

  struct Case {
    const char* what;
    Bytes file;
    uint32_t code;
  } cases[] = {
      {"truncated DER", with_signature(pe, truncated), 0x800B0004},
      {"length past the data", with_signature(pe, huge), 0x800B0004},
      {"not DER at all", with_signature(pe, junk), 0x800B0004},
      {"revision 1.0", with_signature(pe, der, 0x0100), 0x800B0004},
      {"X.509 certificate type", with_signature(pe, der, 0x0200, 1), 0x800B0004},
      {"table past the end", past_end, 0x800B0004},
      {"entry longer than the table", long_entry, 0x800B0004},
      {"table inside the headers", in_headers, 0x800B0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustOutcome o = check_bytes(c.file);
    EXPECT_EQ(o.code, c.code);
    // None of these files gives a readable signature, so no signer may be named.
    EXPECT_FALSE(o.signer);
  }
}

TEST(AuthenticodeRebuilt, SignerFaultsAreReportedInOrder) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  // No certificates: the signer cannot be found, so no names either.
  TrustOutcome no_cert = check_edited("signed-notime.exe", [](PKCS7* p7) {
    sk_X509_pop_free(p7->d.sign->cert, X509_free);
    // The field has to be cleared after the set is freed, or encoding and PKCS7_free would both
    // touch freed memory. The set is optional, so a null one is simply left out.
    p7->d.sign->cert = nullptr;
  });
  EXPECT_EQ(no_cert.code, 0x80096002u);
  EXPECT_FALSE(no_cert.signer);

  // A digest Windows does not accept for the signer.
  TrustOutcome md5 = check_edited("signed-notime.exe", [](PKCS7* p7) {
    // Only the declared algorithm changes. The certificates are untouched, so the signer is found
    // and named although the digest is refused.
    X509_ALGOR_set0(signer_of(p7)->digest_alg, OBJ_nid2obj(NID_md5), V_ASN1_NULL, nullptr);
  });
  EXPECT_EQ(md5.code, 0x80090008u);
  EXPECT_EQ(md5.refused_digest, "MD5");
  EXPECT_EQ(md5.signer, "Test Signer");
  EXPECT_EQ(md5.issuer, "Test Intermediate CA");

  // A file digest of an algorithm without a common name is named by its OID.
  TrustOutcome other = check_edited("signed-notime.exe", [](PKCS7* p7) {
    // libcrypto has no type for this content and keeps it as raw DER, so the algorithm is changed
    // in the bytes.
    ASN1_STRING* seq = p7->d.sign->contents->d.other->value.sequence;
    const std::vector<uint8_t> sha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01};
    auto* at = std::search(seq->data, seq->data + seq->length, sha256.begin(), sha256.end());
    ASSERT_NE(at, seq->data + seq->length);
    // Replaces the last arc, 1, by 127. Both take one byte, so no enclosing length has to change.
    // The edit also breaks the signed digest of the content; the expected code shows that the
    // algorithm is judged first.
    at[10] = 0x7F;  // 2.16.840.1.101.3.4.2.127
  });
  EXPECT_EQ(other.code, 0x80090008u);
  EXPECT_EQ(other.refused_digest, "2.16.840.1.101.3.4.2.127");
  EXPECT_EQ(other.signer, "Test Signer");

  // The file digest matches but the signer's signature does not.
  TrustOutcome bad_sig = check_edited("signed-notime.exe", [](PKCS7* p7) {
    ASN1_OCTET_STRING* sig = signer_of(p7)->enc_digest;
    // One flipped bit keeps the length, so the structure still parses and only the signature check
    // can fail.
    sig->data[sig->length / 2] ^= 0x01;
  });
  EXPECT_EQ(bad_sig.code, 0x80096010u);
  EXPECT_EQ(bad_sig.signer, "Test Signer");

  // Plain signed data is not an Authenticode signature.
  TrustOutcome plain = check_edited("signed-notime.exe", [](PKCS7* p7) {
    // The old content is freed before its pointer is overwritten. The new one is typed as plain
    // data and sits under the same signer.
    PKCS7_free(p7->d.sign->contents);
    p7->d.sign->contents = PKCS7_new();
    PKCS7_set_type(p7->d.sign->contents, NID_pkcs7_data);
  });
  EXPECT_EQ(plain.code, 0x800B0004u);
}

// Ten thousand copies of an intermediate certificate in the signature: the
// check costs in proportion to the certificates, not to their pairs.
TEST(AuthenticodeRebuilt, TenThousandCertificatesEndQuickly) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  // Makes an edit that adds the given number of copies. The filler belongs to the certificate set
  // and each addition takes its own reference, so nothing is freed here.
  auto with_copies = [](int copies) {
    return [copies](PKCS7* p7) {
      X509* filler = sk_X509_value(p7->d.sign->cert, 1);
      for (int i = 0; i < copies; ++i) PKCS7_add_certificate(p7, filler);
    };
  };
  TrustOutcome few, many;
  // The smaller run has 10000 / 32 = 312 copies, which gives the factor of 32 used in the
  // comparison. CPU time is measured so that other load on the machine counts less.
  const auto small = testing::thread_cpu_time_of(
      [&] { few = check_edited("signed-notime.exe", with_copies(10000 / 32)); });
  const auto large = testing::thread_cpu_time_of(
      [&] { many = check_edited("signed-notime.exe", with_copies(10000)); });
  // Both checks have to succeed; otherwise a run that gave up early would look fast.
  EXPECT_EQ(few.code, 0u);
  EXPECT_EQ(many.code, 0u);
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
}

// How a test countersignature is made.
enum class Countersign {
  // The signature libcrypto makes is kept.
  Standard,
  OverOtherData,  // its message digest covers other bytes than the signer's signature
  BareDigest,     // RSA over the bare digest of its attributes, as older authorities signed
  BadBareDigest,  // the same over a digest one bit off
};

// The signature of `si` over its attributes replaced by an RSA signature over
// their bare digest, without the DigestInfo around it.
void sign_bare_digest(PKCS7_SIGNER_INFO* si, EVP_PKEY* key, bool one_bit_off) {
  unsigned char* attrs = nullptr;
  // Encodes the attributes as a SET, the form the signature covers, in the order they are held.
  // Inside the SignerInfo the same attributes carry a context tag instead.
  int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  // A failed ASSERT returns only from this function; the test goes on with the signature
  // unreplaced.
  ASSERT_GT(len, 0);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(attrs, static_cast<size_t>(len), md, &n, EVP_sha256(), nullptr);
  OPENSSL_free(attrs);
  if (one_bit_off) md[0] ^= 1;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_NE(ctx, nullptr);
  Bytes sig(static_cast<size_t>(EVP_PKEY_get_size(key)));
  // In: the room in `sig`. Out: the length of the signature written.
  size_t sig_len = sig.size();
  // No digest algorithm is set on the context. That is what makes PKCS #1 padding wrap the bare 32
  // bytes; naming SHA-256 here would add the DigestInfo.
  bool signed_ok = EVP_PKEY_sign_init(ctx) == 1 &&
                   EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                   EVP_PKEY_sign(ctx, sig.data(), &sig_len, md, n) == 1;
  // Freed before the assertion, which may leave the function.
  EVP_PKEY_CTX_free(ctx);
  ASSERT_TRUE(signed_ok);
  ASN1_STRING_set(si->enc_digest, sig.data(), static_cast<int>(sig_len));
}

// A legacy countersignature: a SignerInfo by the timestamping authority over
// the signer's encrypted digest, dated by its signingTime.
void add_countersignature(PKCS7* p7, X509* tsa, EVP_PKEY* tsa_key, time_t when, Countersign how) {
  bool over_other_data = how == Countersign::OverOtherData;
  PKCS7_SIGNER_INFO* signer = signer_of(p7);
  PKCS7_SIGNER_INFO* cs = PKCS7_SIGNER_INFO_new();
  // Records the authority's issuer and serial number, its key and SHA-256 in the new SignerInfo.
  ASSERT_EQ(PKCS7_SIGNER_INFO_set(cs, tsa, tsa_key, EVP_sha256()), 1);
  // All attributes have to be in place before PKCS7_SIGNER_INFO_sign, because the signature covers
  // them.
  PKCS7_add_signed_attribute(cs, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  ASN1_UTCTIME* t = ASN1_UTCTIME_set(nullptr, when);
  // The attribute takes over `t`, so it is not freed here; the same goes for `digest` below.
  PKCS7_add_signed_attribute(cs, NID_pkcs9_signingTime, V_ASN1_UTCTIME, t);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A copy, so that flipping a bit spoils what the countersignature covers and leaves the signer's
  // own signature intact.
  Bytes covered(signer->enc_digest->data, signer->enc_digest->data + signer->enc_digest->length);
  if (over_other_data) covered[0] ^= 1;
  EVP_Digest(covered.data(), covered.size(), md, &n, EVP_sha256(), nullptr);
  ASN1_OCTET_STRING* digest = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(digest, md, static_cast<int>(n));
  // This digest of the signer's signature is the only thing that ties the countersignature to it.
  PKCS7_add_signed_attribute(cs, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest);
  ASSERT_EQ(PKCS7_SIGNER_INFO_sign(cs), 1);
  // Replaces the signature just made; the attributes stay the same, so the new one covers the same
  // bytes.
  if (how == Countersign::BareDigest || how == Countersign::BadBareDigest) {
    sign_bare_digest(cs, tsa_key, how == Countersign::BadBareDigest);
  }
  unsigned char* der = nullptr;
  int len = i2d_PKCS7_SIGNER_INFO(cs, &der);
  ASN1_STRING* seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, der, len);
  OPENSSL_free(der);
  // Goes among the unauthenticated attributes, which the signer's signature does not cover, so
  // adding it afterwards does no damage.
  PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, seq);
  PKCS7_SIGNER_INFO_free(cs);
  // The SignerInfo only names its certificate, so the certificate has to travel in the signature
  // to be found.
  PKCS7_add_certificate(p7, tsa);
}

TEST(AuthenticodeRebuilt, LegacyCountersignatureDatesTheChainCheck) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  auto tsa = testing::load_pem_cert((sig_fixtures() / "tsa.pem").string());
  auto tsa_key = testing::load_pem_key((sig_fixtures() / "tsa.key").string());
  ASSERT_TRUE(tsa && tsa_key);
  const time_t june_2020 = 1590969600;
  // The leaf expired in 2021: valid only as of the countersignature's time.
  TrustOutcome dated = check_edited("expired.exe", [&](PKCS7* p7) {
    add_countersignature(p7, tsa.get(), tsa_key.get(), june_2020, Countersign::Standard);
  });
  EXPECT_EQ(dated.code, 0u);
  EXPECT_TRUE(dated.countersigned);
  EXPECT_EQ(dated.verify_as_of, int64_t{june_2020});

  TrustOutcome wrong = check_edited("expired.exe", [&](PKCS7* p7) {
    add_countersignature(p7, tsa.get(), tsa_key.get(), june_2020, Countersign::OverOtherData);
  });
  // The failed countersignature decides the code, and its time is not used to date the chain. The
  // signer is still named.
  EXPECT_EQ(wrong.code, 0x80096005u);
  EXPECT_FALSE(wrong.countersigned);
  EXPECT_FALSE(wrong.verify_as_of);
  EXPECT_EQ(wrong.signer, "Test Signer");
}

// Countersignatures in the older bare-digest form, and by an authority whose
// root the store does not hold: the time stands once the signature over the
// signer's verifies, whatever the authority's chain.
TEST(AuthenticodeRebuilt, CountersignatureTimeStandsWhateverItsChain) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  // Loads a certificate and its key from fixture files of the same base name; either may be null,
  // which the assertion below catches.
  auto load = [](const char* name) {
    return std::make_pair(
        testing::load_pem_cert((sig_fixtures() / (std::string(name) + ".pem")).string()),
        testing::load_pem_key((sig_fixtures() / (std::string(name) + ".key")).string()));
  };
  auto [tsa, tsa_key] = load("tsa");
  auto [other, other_key] = load("tsa2");  // under "Test Timestamp CA" and its own root
  // Only the CA between the authority and its root is added to the signature. The root stays out,
  // so the check has to report it as missing.
  auto other_ca = testing::load_pem_cert((sig_fixtures() / "tsca.pem").string());
  ASSERT_TRUE(tsa && tsa_key && other && other_key && other_ca);
  const time_t june_2020 = 1590969600;
  const std::string other_root = "CN=Test Timestamp Root";
  struct Case {
    const char* what;
    bool other_authority;  // the authority under its own root, else the trusted one
    Countersign how;
    uint32_t code;
    bool timed;
    std::vector<std::string> missing;  // the timestamp's missing roots
  } cases[] = {
      {"bare digest", false, Countersign::BareDigest, 0, true, {}},
      {"bare digest one bit off", false, Countersign::BadBareDigest, 0x80096005, false, {}},
      {"authority's root untrusted", true, Countersign::Standard, 0x800B010A, true, {other_root}},
      {"the same, bare digest", true, Countersign::BareDigest, 0x800B010A, true, {other_root}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The leaf expired in 2021: valid only as of the countersignature's time.
    TrustOutcome o = check_edited("expired.exe", [&](PKCS7* p7) {
      add_countersignature(p7, c.other_authority ? other.get() : tsa.get(),
                           c.other_authority ? other_key.get() : tsa_key.get(), june_2020, c.how);
      PKCS7_add_certificate(p7, other_ca.get());
    });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.countersigned, c.timed);
    // The time is expected even where the code is an error, as long as the countersignature itself
    // verifies.
    EXPECT_EQ(o.verify_as_of, c.timed ? std::optional<int64_t>(june_2020) : std::nullopt);
    std::vector<std::string> missing;
    for (const MissingRoot& m : o.missing_roots) {
      // Marks the missing root as the timestamp's, not the signer's.
      EXPECT_TRUE(m.timestamp);
      missing.push_back(m.subject);
    }
    EXPECT_EQ(missing, c.missing);
  }
}

// The unauthenticated attributes of a signature, each time-stamp token in them
// changed by `edit` (its DER in, new DER out).
void edit_tokens(PKCS7* p7, const std::function<Bytes(const Bytes&)>& edit) {
  // This may be null when there are no such attributes; the count is then -1 and the loop does not
  // run.
  STACK_OF(X509_ATTRIBUTE)* attrs = signer_of(p7)->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
    char oid[64];
    // The final 1 asks for the numeric form, so the comparison does not depend on which names
    // libcrypto knows.
    OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attr), 1);
    if (std::string(oid) != "1.3.6.1.4.1.311.3.3.1") continue;
    ASN1_STRING* seq = X509_ATTRIBUTE_get0_type(attr, 0)->value.sequence;
    Bytes token = edit(Bytes(seq->data, seq->data + seq->length));
    // Replaces the attribute's bytes in place with a copy; the new token may have another length.
    ASN1_STRING_set(seq, token.data(), static_cast<int>(token.size()));
  }
}

// DER: one element from its tag and contents.
Bytes der_element(uint8_t tag, const Bytes& contents) {
  // Lengths below 128 take one byte. Longer ones get a count byte and then the length, highest
  // byte first: 300 contents bytes give 82 01 2C.
  Bytes out{tag};
  size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// DER: the elements of a constructed element's contents, each whole.
std::vector<Bytes> der_children(const Bytes& element) {
  // Reads the header at `at`, sets `len` to the contents' length and returns the header's own
  // size: for 30 82 01 2C that is 300 and 4. It expects one-byte tags and definite lengths and
  // checks no bounds, so it is for well-formed DER only.
  auto header = [](const Bytes& d, size_t at, size_t& len) {
    size_t first = d[at + 1];
    if (first < 0x80) {
      len = first;
      return size_t{2};
    }
    len = 0;
    for (size_t i = 0; i < (first & 0x7F); ++i) len = (len << 8) | d[at + 2 + i];
    return 2 + (first & 0x7F);
  };
  size_t len = 0;
  // Starts behind the outer header, at the first child.
  size_t at = header(element, 0, len);
  std::vector<Bytes> out;
  while (at < element.size()) {
    size_t child_len = 0;
    size_t h = header(element, at, child_len);
    // Children keep their headers, so they can be joined again or taken apart further.
    out.emplace_back(element.begin() + at, element.begin() + at + h + child_len);
    at += h + child_len;
  }
  return out;
}

// The token with a version 1 attribute certificate ([1] IMPLICIT SEQUENCE) in
// its certificate set, as some authorities' tokens carry.
Bytes with_attribute_certificate(const Bytes& token) {
  std::vector<Bytes> info = der_children(token);  // type, [0]
  // The [0] wrapper has a single child, the SignedData sequence, whose fields are edited one by
  // one.
  std::vector<Bytes> signed_data = der_children(der_children(info[1])[0]);
  for (Bytes& part : signed_data) {
    if (part[0] != 0xA0) continue;  // the certificate set
    std::vector<Bytes> certs = der_children(part);
    Bytes contents;
    for (const Bytes& c : certs) contents.insert(contents.end(), c.begin(), c.end());
    // Tag [1] around the INTEGER 1: just enough to be a different kind of entry in the set.
    const Bytes attribute_cert = {0xA1, 0x03, 0x02, 0x01, 0x01};
    contents.insert(contents.end(), attribute_cert.begin(), attribute_cert.end());
    part = der_element(0xA0, contents);
  }
  Bytes body;
  for (const Bytes& p : signed_data) body.insert(body.end(), p.begin(), p.end());
  Bytes outer = info[0];
  // Every enclosing length grows with the set, so the layers are rebuilt from the inside out. The
  // token's signature does not cover the certificate set and remains valid.
  Bytes wrapped = der_element(0xA0, der_element(0x30, body));
  outer.insert(outer.end(), wrapped.begin(), wrapped.end());
  return der_element(0x30, outer);
}

// The token with one bit of its authority's signature flipped.
Bytes with_broken_token_signature(const Bytes& token) {
  const unsigned char* p = token.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
  if (cms == nullptr) return token;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
  // `sig` belongs to `cms`, so its bytes are copied before that is freed.
  Bytes value(sig->data, sig->data + sig->length);
  CMS_ContentInfo_free(cms);
  Bytes out = token;
  // The signature is found in the original bytes and changed there. Encoding the token again could
  // alter more than the one bit.
  auto at = std::search(out.begin(), out.end(), value.begin(), value.end());
  if (at != out.end()) at[value.size() / 2] ^= 0x01;
  return out;
}

TEST(AuthenticodeRebuilt, TimestampTokensReadAsTheyComeAndFailOnTheirSignature) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  TrustOutcome with_attr =
      check_edited("signed-ts.exe", [](PKCS7* p7) { edit_tokens(p7, with_attribute_certificate); });
  EXPECT_EQ(with_attr.code, 0u);
  EXPECT_TRUE(with_attr.countersigned);
  EXPECT_TRUE(with_attr.verify_as_of);

  TrustOutcome broken = check_edited(
      "signed-ts.exe", [](PKCS7* p7) { edit_tokens(p7, with_broken_token_signature); });
  EXPECT_EQ(broken.code, 0x80096005u);
  EXPECT_FALSE(broken.countersigned);
  EXPECT_FALSE(broken.verify_as_of);
  // A token whose signature fails must not lead to a request for its root.
  EXPECT_TRUE(broken.missing_roots.empty());
}

TEST(AuthenticodeRebuilt, TimestampTokenOverAnotherSignatureIsNotAccepted) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  P7Ptr other = decode(signature_of(testing::read_file_bytes(sig_fixtures() / "expired-ts.exe")));
  ASSERT_TRUE(other);
  TrustOutcome o = check_edited("signed-ts.exe", [&](PKCS7* p7) {
    PKCS7_SIGNER_INFO* mine = signer_of(p7);
    // The signer's own attributes are freed and replaced by deep copies, since `other` keeps and
    // later frees its own.
    sk_X509_ATTRIBUTE_pop_free(mine->unauth_attr, X509_ATTRIBUTE_free);
    mine->unauth_attr = sk_X509_ATTRIBUTE_deep_copy(signer_of(other.get())->unauth_attr,
                                                    X509_ATTRIBUTE_dup, X509_ATTRIBUTE_free);
  });
  // The token is intact but stamps a different signature, so it gives no time here.
  EXPECT_EQ(o.code, 0x80096005u);
  EXPECT_FALSE(o.countersigned);
}

// Chains the fixture CA does not make, checked against a store holding only
// the synthetic root.
TEST(AuthenticodeRebuilt, ChainFaultsMapToTrustCodes) {
  using testing::CertSpec;
  using testing::make_cert;
  auto root_key = testing::make_key();
  // One key serves all the certificates between root and leaf, so `mid_key` signs for whichever of
  // them is named as issuer.
  auto mid_key = testing::make_key();
  auto leaf_key = testing::make_key();
  CertSpec root_spec{{{"CN", "Synthetic Root"}}, "critical,CA:TRUE"};
  // Without an issuer the certificate is signed with its own key.
  auto root = make_cert(root_spec, root_key.get(), nullptr, nullptr);
  auto not_ca =
      make_cert({{{"CN", "Not A CA"}}, "CA:FALSE"}, mid_key.get(), root.get(), root_key.get());
  auto pathlen0 = make_cert({{{"CN", "Pathlen 0"}}, "critical,CA:TRUE,pathlen:0"}, mid_key.get(),
                            root.get(), root_key.get());
  // Its issuer allows no further CA below itself (pathlen:0), so this certificate is one level too
  // many.
  auto second = make_cert({{{"CN", "Second CA"}}, "critical,CA:TRUE"}, mid_key.get(),
                          pathlen0.get(), mid_key.get());
  CertSpec leaf_spec{{{"CN", "Synthetic Leaf"}}, "CA:FALSE", "codeSigning"};
  auto under_not_ca = make_cert(leaf_spec, leaf_key.get(), not_ca.get(), mid_key.get());
  auto too_deep = make_cert(leaf_spec, leaf_key.get(), second.get(), mid_key.get());
  auto good = make_cert(leaf_spec, leaf_key.get(), root.get(), root_key.get());
  CertSpec critical = leaf_spec;
  critical.unknown_critical_extension = true;
  auto odd = make_cert(critical, leaf_key.get(), root.get(), root_key.get());
  // Names the root as issuer but is signed with `mid_key`, so the names match and the signature
  // does not.
  auto forged = make_cert(leaf_spec, leaf_key.get(), root.get(), mid_key.get());
  auto lone = make_cert(leaf_spec, leaf_key.get(), nullptr, nullptr);

  auto verify = [&](X509* leaf, std::vector<X509*> between, bool distrust_root) {
    X509_STORE* store = X509_STORE_new();
    if (distrust_root) {
      // The distrust mark is put on a copy; `root` is shared with the other calls and must stay
      // unmarked.
      X509* copy = X509_dup(root.get());
      // Rejecting any extended key usage distrusts the root for all purposes, code signing
      // included.
      X509_add1_reject_object(copy, OBJ_nid2obj(NID_anyExtendedKeyUsage));
      X509_STORE_add_cert(store, copy);
      // The store holds its own reference to the certificate.
      X509_free(copy);
    } else {
      X509_STORE_add_cert(store, root.get());
    }
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (X509* c : between) sk_X509_push(untrusted, c);
    uint32_t code = verify_chain(store, leaf, untrusted, std::nullopt);
    // Frees only the stack; the certificates still belong to their owners in the test.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return code;
  };
  // The sound chain comes first, as proof that the errors below come from the one thing changed in
  // each.
  EXPECT_EQ(verify(good.get(), {}, false), 0u);
  EXPECT_EQ(verify(under_not_ca.get(), {not_ca.get()}, false), 0x80096019u);
  // The path is leaf, "Second CA", "Pathlen 0", root. It gets the same code as an issuer that is
  // no CA.
  EXPECT_EQ(verify(too_deep.get(), {second.get(), pathlen0.get()}, false), 0x80096019u);
  EXPECT_EQ(verify(good.get(), {}, true), 0x800B0111u);
  EXPECT_EQ(verify(odd.get(), {}, false), 0x800B0105u);
  EXPECT_EQ(verify(forged.get(), {}, false), 0x80096004u);
  // A self-signed leaf is its own root, and the store does not hold it.
  EXPECT_EQ(verify(lone.get(), {}, false), 0x800B0109u);
}

}  // namespace
}  // namespace tarnsight
