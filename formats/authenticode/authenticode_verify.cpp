#include "formats/authenticode/authenticode_verify.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/authenticode/trust_store.h"
#include "formats/authenticode/x509_name.h"

namespace tarnsight {
namespace {

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kRfc3161Token = "1.3.6.1.4.1.311.3.3.1";

template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Free<PKCS7, PKCS7_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Free<CMS_ContentInfo, CMS_ContentInfo_free>>;
using SignerInfoPtr =
    std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Free<TS_TST_INFO, TS_TST_INFO_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT, ASN1_OBJECT_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX, X509_STORE_CTX_free>>;

void free_x509_stack(STACK_OF(X509) * s) { sk_X509_free(s); }
void free_x509_stack_and_certs(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using StorePtr = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Free<STACK_OF(X509), free_x509_stack>>;
using X509OwningStackPtr =
    std::unique_ptr<STACK_OF(X509), Free<STACK_OF(X509), free_x509_stack_and_certs>>;

// The worker's trust store, taken on the first chain check: a signature that
// fails before any chain is looked at never builds it.
class LazyStore {
 public:
  X509_STORE* get() {
    if (!taken_) {
      store_.reset(worker_trust_store());
      taken_ = true;
    }
    return store_.get();
  }

 private:
  StorePtr store_;
  bool taken_ = false;
};

bool oid_is(const ASN1_OBJECT* obj, const char* dotted) {
  if (obj == nullptr) return false;
  ObjPtr want(OBJ_txt2obj(dotted, 1));
  return want && OBJ_cmp(obj, want.get()) == 0;
}

// Which digests a check takes: those Windows accepts for Authenticode, or MD5
// as well, to read the time stamp of a signature refused for its digest.
enum class Digests { Accepted, AcceptedAndMd5 };

// The digests Windows accepts for Authenticode; anything else is refused.
const EVP_MD* digest_for(const ASN1_OBJECT* obj, Digests digests = Digests::Accepted) {
  switch (OBJ_obj2nid(obj)) {
    case NID_md5:
      return digests == Digests::AcceptedAndMd5 ? EVP_md5() : nullptr;
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The name of a digest algorithm as people write it, else its OID's.
std::string digest_name(const ASN1_OBJECT* obj) {
  int nid = OBJ_obj2nid(obj);
  // A signature algorithm put where the digest belongs names its digest.
  int digest_nid = NID_undef, key_nid = NID_undef;
  if (OBJ_find_sigid_algs(nid, &digest_nid, &key_nid) == 1 && digest_nid != NID_undef) {
    nid = digest_nid;
  }
  switch (nid) {
    case NID_md2:
      return "MD2";
    case NID_md4:
      return "MD4";
    case NID_md5:
      return "MD5";
    case NID_sha224:
      return "SHA-224";
    case NID_sha512_224:
      return "SHA-512/224";
    case NID_sha512_256:
      return "SHA-512/256";
    case NID_sha3_256:
      return "SHA3-256";
    case NID_sha3_384:
      return "SHA3-384";
    case NID_sha3_512:
      return "SHA3-512";
    default:
      break;
  }
  char text[80] = {};
  if (obj == nullptr || OBJ_obj2txt(text, sizeof text, obj, 0) <= 0) return "an unknown digest";
  return text;
}

std::vector<uint8_t> digest_of(const EVP_MD* md, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

bool same_bytes(std::span<const uint8_t> a, const ASN1_STRING* b) {
  return b != nullptr && static_cast<size_t>(ASN1_STRING_length(b)) == a.size() && !a.empty() &&
         std::memcmp(a.data(), ASN1_STRING_get0_data(b), a.size()) == 0;
}

// One DER element: tag, header length and content length, all inside the data.
struct Tlv {
  uint8_t tag = 0;
  size_t header = 0;
  size_t length = 0;
  size_t end(size_t at) const { return at + header + length; }
};

std::optional<Tlv> read_tlv(std::span<const uint8_t> d, size_t at) {
  if (at >= d.size() || d.size() - at < 2) return std::nullopt;
  Tlv t;
  t.tag = d[at];
  if ((t.tag & 0x1F) == 0x1F) return std::nullopt;
  uint8_t first = d[at + 1];
  if (first < 0x80) {
    t.header = 2;
    t.length = first;
  } else {
    size_t n = first & 0x7F;
    if (n == 0 || n > 4 || d.size() - at - 2 < n) return std::nullopt;
    for (size_t i = 0; i < n; ++i) t.length = (t.length << 8) | d[at + 2 + i];
    t.header = 2 + n;
  }
  if (t.length > d.size() - at - t.header) return std::nullopt;
  return t;
}

ObjPtr read_oid(std::span<const uint8_t> d, size_t at, const Tlv& t) {
  if (t.tag != 0x06) return nullptr;
  const unsigned char* p = d.data() + at;
  return ObjPtr(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(t.header + t.length)));
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//   messageDigest SEQUENCE { SEQUENCE { algorithm OID, parameters ANY OPTIONAL }, OCTET STRING } }
struct IndirectData {
  ObjPtr data_type;
  ObjPtr digest_algorithm;
  std::span<const uint8_t> digest;
  std::span<const uint8_t> contents;  // the SEQUENCE's contents, without tag and length
};

std::optional<IndirectData> parse_indirect_data(std::span<const uint8_t> d) {
  auto outer = read_tlv(d, 0);
  if (!outer || outer->tag != 0x30) return std::nullopt;
  IndirectData out;
  out.contents = d.subspan(outer->header, outer->length);
  auto body = out.contents;
  auto data = read_tlv(body, 0);
  if (!data || data->tag != 0x30) return std::nullopt;
  auto data_body = body.subspan(data->header, data->length);
  auto type = read_tlv(data_body, 0);
  if (!type || !(out.data_type = read_oid(data_body, 0, *type))) return std::nullopt;
  size_t at = data->end(0);
  auto info = read_tlv(body, at);
  if (!info || info->tag != 0x30) return std::nullopt;
  auto info_body = body.subspan(at + info->header, info->length);
  auto alg = read_tlv(info_body, 0);
  if (!alg || alg->tag != 0x30) return std::nullopt;
  auto alg_body = info_body.subspan(alg->header, alg->length);
  auto alg_oid = read_tlv(alg_body, 0);
  if (!alg_oid || !(out.digest_algorithm = read_oid(alg_body, 0, *alg_oid))) return std::nullopt;
  size_t digest_at = alg->end(0);
  auto digest = read_tlv(info_body, digest_at);
  if (!digest || digest->tag != 0x04) return std::nullopt;
  out.digest = info_body.subspan(digest_at + digest->header, digest->length);
  return out;
}

// An RSA signature whose padded block holds the bare digest of `data`, with
// no DigestInfo around it: the form older timestamping authorities used for
// their countersignatures.
bool bare_digest_signature_ok(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> signature,
                              std::span<const uint8_t> data) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  auto digest = digest_of(md, data);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  return !digest.empty() && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                         digest.size()) == 1;
}

// Which signature forms a SignerInfo may carry.
enum class SignatureForm { Standard, BareDigestToo };

// The signature of a SignerInfo over its authenticated attributes, encoded as
// a SET OF (not with the [0] tag they carry inside the SignerInfo).
bool attributes_signature_ok(PKCS7_SIGNER_INFO* si, X509* cert, const EVP_MD* md,
                             SignatureForm form = SignatureForm::Standard) {
  if (si->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(si->auth_attr) == 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr || si->enc_digest == nullptr) return false;
  unsigned char* encoded = nullptr;
  int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &encoded,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (len <= 0) return false;
  std::span<const uint8_t> attributes(encoded, static_cast<size_t>(len));
  std::span<const uint8_t> signature(ASN1_STRING_get0_data(si->enc_digest),
                                     static_cast<size_t>(ASN1_STRING_length(si->enc_digest)));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), attributes.data(),
                             attributes.size()) == 1;
  if (!ok && form == SignatureForm::BareDigestToo) {
    ok = bare_digest_signature_ok(key, md, signature, attributes);
  }
  OPENSSL_free(encoded);
  return ok;
}

bool message_digest_is(PKCS7_SIGNER_INFO* si, const EVP_MD* md, std::span<const uint8_t> data) {
  auto want = digest_of(md, data);
  return same_bytes(want, PKCS7_digest_from_attributes(si->auth_attr));
}

std::span<const uint8_t> bytes_of(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  return {ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))};
}

std::optional<int64_t> seconds_of(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

X509* find_cert(STACK_OF(X509) * bag, const PKCS7_ISSUER_AND_SERIAL* ias) {
  if (bag == nullptr || ias == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(bag, ias->issuer, ias->serial);
}

// A timestamp whose signature over the signer's verified: its time, and how
// its authority's chain fared.
struct Timestamp {
  int64_t time = 0;
  ChainCheck chain;
};

// A legacy countersignature: a SignerInfo over the signer's encrypted digest.
// None when it is malformed or its signature does not verify.
std::optional<Timestamp> check_countersignature(const ASN1_TYPE* value, PKCS7_SIGNER_INFO* signer,
                                                STACK_OF(X509) * bag, LazyStore& store,
                                                Digests digests) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  const unsigned char* p = value->value.sequence->data;
  SignerInfoPtr cs(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
  if (!cs || cs->digest_alg == nullptr) return std::nullopt;
  const EVP_MD* md = digest_for(cs->digest_alg->algorithm, digests);
  X509* cert = find_cert(bag, cs->issuer_and_serial);
  if (md == nullptr || cert == nullptr) return std::nullopt;
  if (!message_digest_is(cs.get(), md, bytes_of(signer->enc_digest))) return std::nullopt;
  if (!attributes_signature_ok(cs.get(), cert, md, SignatureForm::BareDigestToo)) {
    return std::nullopt;
  }
  ASN1_TYPE* when = PKCS7_get_signed_attribute(cs.get(), NID_pkcs9_signingTime);
  if (when == nullptr || (when->type != V_ASN1_UTCTIME && when->type != V_ASN1_GENERALIZEDTIME)) {
    return std::nullopt;
  }
  auto time = seconds_of(when->value.utctime);
  if (!time) return std::nullopt;
  return Timestamp{*time, check_chain(store.get(), cert, bag, time)};
}

// An RFC 3161 time-stamp token: a SignedData over a TSTInfo whose message
// imprint is the digest of the signer's encrypted digest. Read as CMS, whose
// certificate set may also hold attribute certificates, as authorities' tokens
// often do. None when it is malformed or its signature does not verify.
std::optional<Timestamp> check_rfc3161_token(const ASN1_TYPE* value, PKCS7_SIGNER_INFO* signer,
                                             STACK_OF(X509) * bag, LazyStore& store,
                                             Digests digests) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  const unsigned char* p = value->value.sequence->data;
  CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, value->value.sequence->length));
  if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo) {
    return std::nullopt;
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
  if (content == nullptr || *content == nullptr) return std::nullopt;
  const unsigned char* q = ASN1_STRING_get0_data(*content);
  TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(*content)));
  if (!tst) return std::nullopt;
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  const EVP_MD* md = alg ? digest_for(alg->algorithm, digests) : nullptr;
  if (md == nullptr) return std::nullopt;
  auto want = digest_of(md, bytes_of(signer->enc_digest));
  if (!same_bytes(want, TS_MSG_IMPRINT_get_msg(imprint))) return std::nullopt;
  // The token's own signature and message digest; its chain is checked below.
  if (CMS_verify(token.get(), bag, nullptr, nullptr, nullptr,
                 CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    return std::nullopt;
  }
  X509StackPtr signers(CMS_get0_signers(token.get()));
  if (!signers || sk_X509_num(signers.get()) < 1) return std::nullopt;
  X509* tsa = sk_X509_value(signers.get(), 0);
  if ((X509_get_extension_flags(tsa) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP) == 0) {
    return std::nullopt;
  }
  auto time = seconds_of(TS_TST_INFO_get_time(tst.get()));
  if (!time) return std::nullopt;
  // Intermediates may sit in the token's own set or in the outer bag.
  X509OwningStackPtr own(CMS_get1_certs(token.get()));
  X509StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) return std::nullopt;
  for (STACK_OF(X509) * s : {own.get(), bag}) {
    for (int i = 0; s != nullptr && i < sk_X509_num(s); ++i) {
      sk_X509_push(untrusted.get(), sk_X509_value(s, i));
    }
  }
  return Timestamp{*time, check_chain(store.get(), tsa, untrusted.get(), time)};
}

// What the signer's unauthenticated attributes say of a timestamp; the first
// timestamp among them decides.
struct TimestampFound {
  bool present = false;
  std::optional<Timestamp> verified;  // absent when it is malformed or does not verify
};

TimestampFound check_timestamp(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * bag, LazyStore& store,
                               Digests digests = Digests::Accepted) {
  STACK_OF(X509_ATTRIBUTE)* attrs = signer->unauth_attr;
  for (int i = 0; attrs != nullptr && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attr);
    if (OBJ_obj2nid(type) == NID_pkcs9_countersignature) {
      return {true, check_countersignature(X509_ATTRIBUTE_get0_type(attr, 0), signer, bag, store,
                                           digests)};
    }
    if (oid_is(type, kRfc3161Token)) {
      return {true,
              check_rfc3161_token(X509_ATTRIBUTE_get0_type(attr, 0), signer, bag, store, digests)};
    }
  }
  return {};
}

}  // namespace

uint32_t chain_error_code(int verify_error) {
  switch (verify_error) {
    case X509_V_OK:
      return trust::kOk;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
      return trust::kCertSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return trust::kBasicConstraints;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return trust::kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return trust::kUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return trust::kChaining;
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return trust::kExplicitDistrust;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return trust::kCriticalExtension;
    default:
      return trust::kChaining;
  }
}

namespace {

// What a chain check met on its way: its first fault, and whether every fault
// was a root the store does not hold.
struct ChainWatch {
  int first_error = X509_V_OK;
  bool other_fault = false;
  std::optional<std::string> missing_root;
};

// The root a chain fault says is missing from the store, if it says that.
std::optional<std::string> missing_root_of(X509_STORE_CTX* ctx, int error) {
  X509* at = X509_STORE_CTX_get_current_cert(ctx);
  if (at == nullptr) return std::nullopt;
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return name_line(X509_get_subject_name(at));
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // A CA certificate's issuer is taken for a root; a leaf's missing issuer
      // is more likely an intermediate the signature left out.
      if (X509_check_ca(at) == 0) return std::nullopt;
      return name_line(X509_get_issuer_name(at));
    default:
      return std::nullopt;
  }
}

// Lets the check go on past a missing root, to learn whether anything else in
// the chain fails; any other fault stops it as before.
int watch_chain(int ok, X509_STORE_CTX* ctx) {
  auto* watch = static_cast<ChainWatch*>(X509_STORE_CTX_get_app_data(ctx));
  if (ok == 1 || watch == nullptr) return ok;
  int error = X509_STORE_CTX_get_error(ctx);
  if (watch->first_error == X509_V_OK) watch->first_error = error;
  if (!watch->other_fault) {
    if (auto root = missing_root_of(ctx, error)) {
      if (!watch->missing_root) watch->missing_root = std::move(root);
      return 1;
    }
  }
  watch->other_fault = true;
  return 0;
}

}  // namespace

ChainCheck check_chain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                       std::optional<int64_t> at) {
  if (store == nullptr || leaf == nullptr) return {trust::kChaining, std::nullopt};
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) {
    return {trust::kChaining, std::nullopt};
  }
  if (at) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), *at);
  ChainWatch watch;
  X509_STORE_CTX_set_app_data(ctx.get(), &watch);
  X509_STORE_CTX_set_verify_cb(ctx.get(), watch_chain);
  int ok = X509_verify_cert(ctx.get());
  if (ok == 1 && watch.first_error == X509_V_OK) return {trust::kOk, std::nullopt};
  // The first fault decides the code, as it would had the check stopped there.
  int error =
      watch.first_error != X509_V_OK ? watch.first_error : X509_STORE_CTX_get_error(ctx.get());
  ChainCheck out{chain_error_code(error), std::nullopt};
  if (out.code == trust::kOk) out.code = trust::kChaining;
  if (ok == 1 && !watch.other_fault) out.missing_root = std::move(watch.missing_root);
  return out;
}

uint32_t verify_chain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                      std::optional<int64_t> at) {
  return check_chain(store, leaf, untrusted, at).code;
}

namespace {

uint32_t verify_signature(std::span<const uint8_t> der, const ContentDigestCheck& check,
                          const SignatureExpectations& expect, TrustOutcome& out) {
  // 1. Structure.
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr) {
    return trust::kMalformed;
  }
  PKCS7* contents = p7->d.sign->contents;
  if (!oid_is(contents->type, kSpcIndirectData) || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE) {
    return trust::kMalformed;
  }
  const ASN1_STRING* seq = contents->d.other->value.sequence;
  auto indirect = parse_indirect_data(bytes_of(seq));
  if (!indirect) return trust::kMalformed;
  if (expect.data_type && !oid_is(indirect->data_type.get(), expect.data_type)) {
    return trust::kMalformed;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return trust::kMalformed;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (si->digest_alg == nullptr || si->issuer_and_serial == nullptr) return trust::kMalformed;
  const EVP_MD* content_md = digest_for(indirect->digest_algorithm.get());
  const EVP_MD* signer_md = digest_for(si->digest_alg->algorithm);
  STACK_OF(X509)* bag = p7->d.sign->cert;
  X509* cert = find_cert(bag, si->issuer_and_serial);
  if (cert != nullptr) {
    out.signer = simple_display_name(cert, false);
    out.issuer = simple_display_name(cert, true);
  }
  if (content_md == nullptr || signer_md == nullptr) {
    // Refused for its digest, the signature still says who signed and when.
    out.refused_digest = digest_name(content_md == nullptr ? indirect->digest_algorithm.get()
                                                           : si->digest_alg->algorithm);
    LazyStore store;
    if (cert != nullptr) {
      if (TimestampFound ts = check_timestamp(si, bag, store, Digests::AcceptedAndMd5);
          ts.verified) {
        out.countersigned = true;
        out.verify_as_of = ts.verified->time;
      }
    }
    return trust::kBadAlgorithm;
  }
  if (cert == nullptr) return trust::kNoSignerCert;

  // 2. File digest.
  if (uint32_t code = check(content_md, indirect->digest); code != trust::kOk) return code;

  // 3. Signer.
  ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
  if (type == nullptr || type->type != V_ASN1_OBJECT ||
      !oid_is(type->value.object, kSpcIndirectData) ||
      !message_digest_is(si, signer_md, indirect->contents) ||
      !attributes_signature_ok(si, cert, signer_md)) {
    return trust::kBadDigest;
  }

  // 4. Timestamp: its time stands once its signature over the signer's
  // verifies; its authority's chain is judged with the signer's.
  LazyStore store;
  std::optional<int64_t> as_of;
  std::vector<std::pair<bool, ChainCheck>> chains;  // (timestamp's, check)
  TimestampFound ts = check_timestamp(si, bag, store);
  if (ts.present) {
    if (!ts.verified) return trust::kTimeStamp;
    out.countersigned = true;
    out.verify_as_of = ts.verified->time;
    as_of = ts.verified->time;
    chains.emplace_back(true, std::move(ts.verified->chain));
  }

  // 5. Chain, as of the timestamp when there is one.
  chains.emplace_back(false, check_chain(store.get(), cert, bag, as_of));

  // 6. Usage: an extended key usage list must allow code signing.
  uint32_t usage = trust::kOk;
  if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
    usage = trust::kWrongUsage;
  }

  // The first failing step decides the code. When every failure is a root the
  // store lacks, those roots are named, the signer's first.
  uint32_t code = trust::kOk;
  bool only_missing_roots = usage == trust::kOk;
  for (const auto& [timestamp, chain] : chains) {
    if (chain.code == trust::kOk) continue;
    if (code == trust::kOk) code = chain.code;
    if (!chain.missing_root) only_missing_roots = false;
  }
  if (code == trust::kOk) return usage;
  if (only_missing_roots) {
    for (auto it = chains.rbegin(); it != chains.rend(); ++it) {
      if (it->second.missing_root)
        out.missing_roots.push_back({it->first, *it->second.missing_root});
    }
  }
  return code;
}

}  // namespace

TrustOutcome verify_signature_blob(std::span<const uint8_t> der, const ContentDigestCheck& check,
                                   const SignatureExpectations& expect) {
  TrustOutcome out;
  out.code = verify_signature(der, check, expect, out);
  ERR_clear_error();
  return out;
}

}  // namespace tarnsight
