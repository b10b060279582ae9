#include <gtest/gtest.h>

#include "engine/sig.h"
#include "model/report.h"

namespace tarnsight {
namespace {

TEST(SignatureRecord, StatusTable) {
  struct Case {
    uint32_t code;
    SignatureStatus status;
    std::string text;
    std::optional<std::string> note;  // title of the one note, if any
  };
  const Case cases[] = {
      {0, SignatureStatus::Valid, "Windows verified the signature and its certificate chain",
       std::nullopt},
      {0x800B0100, SignatureStatus::NotSigned, "Not signed", "Not signed"},
      {0x800B0003, SignatureStatus::NotSigned,
       "Not signed (Windows has no signature format for this file type)", "Not signed"},
      {0x800B0001, SignatureStatus::NotSigned,
       "Not signed (Windows has no signature format for this file type)", "Not signed"},
      {0x80096010, SignatureStatus::Invalid,
       "Signature does not match the file: it was changed after signing (TRUST_E_BAD_DIGEST)",
       "Signature not accepted by Windows"},
      {0x800B0109, SignatureStatus::Invalid,
       "Signed, but the certificate chains to a root this PC does not trust (CERT_E_UNTRUSTEDROOT)",
       "Signature not accepted by Windows"},
      {0x80070005, SignatureStatus::Invalid, "Signature not accepted by Windows (error 0x80070005)",
       "Signature not accepted by Windows"},
      {0x80004001, SignatureStatus::Invalid, "Signature not accepted by Windows (error 0x80004001)",
       "Signature not accepted by Windows"},
  };
  for (const Case& c : cases) {
    Report r;
    apply_trust_outcome({c.code, std::nullopt, std::nullopt, false, std::nullopt}, r);
    ASSERT_TRUE(r.signature);
    EXPECT_EQ(r.signature->status, c.status) << std::hex << c.code;
    EXPECT_EQ(r.signature->status_text, c.text);
    EXPECT_FALSE(r.signature->revocation_checked);
    ASSERT_EQ(r.signature->evidence.size(), 1u);
    char expected[80];
    std::snprintf(expected, sizeof expected,
                  "WinVerifyTrust (offline, revocation not checked) returned 0x%08X", c.code);
    EXPECT_EQ(r.signature->evidence[0].source, expected);
    if (!c.note) {
      EXPECT_TRUE(r.notes.empty());
      continue;
    }
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].title, *c.note);
    EXPECT_EQ(r.notes[0].level, NoteLevel::Warn);
    if (c.status == SignatureStatus::Invalid) {
      EXPECT_EQ(r.notes[0].detail, c.text);
      EXPECT_TRUE(r.notes[0].evidence.empty());
    } else {
      EXPECT_EQ(
          r.notes[0].detail,
          "There is no digital signature, so nothing ties this file to its stated publisher.");
      EXPECT_EQ(r.notes[0].evidence, r.signature->evidence);
    }
  }
}

TEST(SignatureRecord, NamesTimestampAndTransforms) {
  Report valid;
  apply_trust_outcome({0, "Contoso Ltd", "Contoso CA", true, 1700000000}, valid);
  EXPECT_EQ(valid.signature->signer, "Contoso Ltd");
  EXPECT_EQ(valid.signature->issuer, "Contoso CA");
  EXPECT_EQ(valid.signature->timestamp, "2023-11-14 22:13:20 UTC");

  Report untimed;
  apply_trust_outcome({0, "Contoso Ltd", std::string(), false, 1700000000}, untimed);
  EXPECT_FALSE(untimed.signature->timestamp);  // only with a counter-signature
  EXPECT_FALSE(untimed.signature->issuer);     // an empty name is absent

  Report transform;
  transform.kind.id = "mst";
  apply_trust_outcome({0x800B0100, std::nullopt, std::nullopt, false, std::nullopt}, transform);
  EXPECT_EQ(transform.signature->status, SignatureStatus::NotSigned);
  EXPECT_TRUE(transform.notes.empty());

  Report too_large;
  apply_trust_outcome({0x80096004, "Contoso Ltd", "Contoso CA", false, std::nullopt, true},
                      too_large);
  EXPECT_EQ(too_large.signature->status_text,
            "Signature could not be verified (TRUST_E_CERT_SIGNATURE)");
  ASSERT_EQ(too_large.notes.size(), 2u);
  EXPECT_EQ(too_large.notes[1].title, "The package is too large to check its signature here");
}

}  // namespace
}  // namespace tarnsight
