/*
 * Checks what apply_trust_outcome writes into a Report for a given trust result: the status, its
 * text, signer, issuer, timestamp, evidence and notes. Most tests hand it a TrustOutcome built in
 * place, so no file or certificate is needed. The last one runs analyse_file on a real installer
 * from the corpus, with the trust store pointed at an empty folder through environment variables,
 * and is skipped when the corpus isn't there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/scan.h"
#include "engine/sig.h"
#include "model/report.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

TEST(SignatureRecord, StatusTable) {
  struct Case {
    uint32_t code;
    SignatureStatus status;
    std::string text;
    std::optional<std::string> note;  // title of the one note, if any
  };
  // Zero is the one valid result. Codes that mean no signature, or no signature format for the
  // type, give NotSigned. The others give Invalid, and the last two rows show the fallback for a
  // code without a text of its own, which prints the code in hex.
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
    // A new report per case, so the note counts below belong to that case alone.
    Report r;
    apply_trust_outcome({c.code, std::nullopt, std::nullopt, false, std::nullopt}, r);
    ASSERT_TRUE(r.signature);
    EXPECT_EQ(r.signature->status, c.status) << std::hex << c.code;
    EXPECT_EQ(r.signature->status_text, c.text);
    EXPECT_FALSE(r.signature->revocation_checked);
    ASSERT_EQ(r.signature->evidence.size(), 1u);
    // The text takes 68 characters with its eight hex digits, 69 bytes with the terminator, so it
    // fits without being cut.
    char expected[80];
    std::snprintf(expected, sizeof expected,
                  "WinVerifyTrust (offline, revocation not checked) returned 0x%08X", c.code);
    EXPECT_EQ(r.signature->evidence[0].source, expected);
    // A valid signature must add no note at all.
    if (!c.note) {
      EXPECT_TRUE(r.notes.empty());
      continue;
    }
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].title, *c.note);
    EXPECT_EQ(r.notes[0].level, NoteLevel::Warn);
    // For a refused signature the note repeats the verdict text and carries no evidence. For an
    // unsigned file it explains what that means and carries the same evidence as the signature
    // record.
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

// A signature refused for its digest still names its signer and time, and
// says which digest Windows refuses.
TEST(SignatureRecord, RefusedDigestKeepsSignerAndTime) {
  struct Case {
    const char* digest;
    const char* text;
  };
  // The error code is the same in both cases, so the name of the digest alone picks the wording:
  // "no longer accepts" for MD5, "does not accept" for SHA-224.
  const Case cases[] = {
      {"MD5", "Signed with MD5, which Windows no longer accepts (error 0x80090008)"},
      {"SHA-224", "Signed with SHA-224, which Windows does not accept (error 0x80090008)"},
  };
  for (const Case& c : cases) {
    Report r;
    TrustOutcome o{0x80090008, "Baidu (China) Co., Ltd.", "VeriSign CA", true, 1350907764};
    // Set by name after the first five members are filled by position.
    o.refused_digest = c.digest;
    apply_trust_outcome(o, r);
    ASSERT_TRUE(r.signature);
    EXPECT_EQ(r.signature->status, SignatureStatus::Invalid);
    EXPECT_EQ(r.signature->status_text, c.text);
    EXPECT_EQ(r.signature->signer, "Baidu (China) Co., Ltd.");
    EXPECT_EQ(r.signature->issuer, "VeriSign CA");
    // 1350907764 seconds after the Unix epoch is 15635 full days plus 43764 seconds, which is
    // 12:09:24 in UTC.
    EXPECT_EQ(r.signature->timestamp, "2012-10-22 12:09:24 UTC");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].detail, c.text);
  }
}

TEST(SignatureRecord, NamesTimestampAndTransforms) {
  Report valid;
  apply_trust_outcome({0, "Contoso Ltd", "Contoso CA", true, 1700000000}, valid);
  EXPECT_EQ(valid.signature->signer, "Contoso Ltd");
  EXPECT_EQ(valid.signature->issuer, "Contoso CA");
  EXPECT_EQ(valid.signature->timestamp, "2023-11-14 22:13:20 UTC");

  Report untimed;
  // The time is the same as above, but the flag for a counter-signature is false, so the time must
  // be dropped.
  apply_trust_outcome({0, "Contoso Ltd", std::string(), false, 1700000000}, untimed);
  EXPECT_FALSE(untimed.signature->timestamp);  // only with a counter-signature
  EXPECT_FALSE(untimed.signature->issuer);     // an empty name is absent

  Report transform;
  // The kind has to be set before the call, because an unsigned transform still gets its NotSigned
  // status but, unlike other files, no note about it.
  transform.kind.id = "mst";
  apply_trust_outcome({0x800B0100, std::nullopt, std::nullopt, false, std::nullopt}, transform);
  EXPECT_EQ(transform.signature->status, SignatureStatus::NotSigned);
  EXPECT_TRUE(transform.notes.empty());

  Report too_large;
  // The trailing true marks a package too large to check. It adds a second note, after the one for
  // the signature that wasn't accepted, and leaves the status text as the code gives it.
  apply_trust_outcome({0x80096004, "Contoso Ltd", "Contoso CA", false, std::nullopt, true},
                      too_large);
  EXPECT_EQ(too_large.signature->status_text,
            "Signature could not be verified (TRUST_E_CERT_SIGNATURE)");
  ASSERT_EQ(too_large.notes.size(), 2u);
  EXPECT_EQ(too_large.notes[1].title, "The package is too large to check its signature here");
}

TEST(SignatureRecord, MissingRootsAreNamedInTheNote) {
  const std::string advice_it =
      "Windows may hold it; TARNSIGHT_TRUST_ROOTS (a PEM file or folder) can add it here.";
  // In each root the flag is true for the timestamp's chain and false for the signer's.
  struct Case {
    std::vector<MissingRoot> roots;
    // No roots give an empty text. The same root in both chains is named once, with the advice in
    // the singular; two different roots are each named and the advice turns plural.
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{true, "CN=Time Root"}},
       "The timestamp's certificate chain ends at the root \"CN=Time Root\", which this PC does "
       "not hold. " +
           advice_it},
      {{{false, "CN=Root, O=Org"}, {true, "CN=Root, O=Org"}},
       "The signer's and the timestamp's certificate chains end at the root \"CN=Root, O=Org\", "
       "which this PC does not hold. " +
           advice_it},
      {{{false, "CN=Code Root"}, {true, "CN=Time Root"}},
       "The signer's certificate chain ends at the root \"CN=Code Root\" and the timestamp's at "
       "the root \"CN=Time Root\", neither of which this PC holds. Windows may hold them; "
       "TARNSIGHT_TRUST_ROOTS (a PEM file or folder) can add them here."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_roots_text(c.roots), c.text);
  }

  // The verdict and its text stay; the note says which roots are missing, and
  // the timestamp is shown though the chains failed.
  TrustOutcome outcome{0x800B010A, "Contoso Ltd", "Contoso CA", true, 1700000000};
  // Reuses the case with two different roots, so this index must follow if cases are added before
  // it.
  outcome.missing_roots = cases[3].roots;
  Report r;
  apply_trust_outcome(outcome, r);
  const std::string chaining =
      "Signed, but the certificate chain could not be built offline (CERT_E_CHAINING)";
  EXPECT_EQ(r.signature->status, SignatureStatus::Invalid);
  EXPECT_EQ(r.signature->status_text, chaining);
  EXPECT_EQ(r.signature->timestamp, "2023-11-14 22:13:20 UTC");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].title, "Signature not accepted by Windows");
  // The roots are joined to the note's detail with a full stop, while status_text keeps the bare
  // verdict.
  EXPECT_EQ(r.notes[0].detail, chaining + ". " + cases[3].text);
}

// Sets an environment variable for the life of the value, restoring it after.
class EnvSetting {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; string literals do.
  // The change applies to the whole process until the destructor runs.
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    // The old value is copied now, since the setenv call below may overwrite or release what
    // getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    // A variable that was unset before is removed again; setting it to an empty string would leave
    // it defined, which is a different state.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a value set in between.
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The 2017 PuTTY installer, checked against an empty trust store: its signing
// time is the one its countersignature gives, and the note names the two roots
// its chains end at.
TEST(SignatureRecord, RealInstallerShowsItsSigningTimeAndMissingRoots) {
  const auto file =
      std::filesystem::path(TARNSIGHT_CORPUS) / "msi-lessmsi-putty-0.68-installer.msi";
  // The corpus is optional, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus";
  // Declared before the settings, so it is destroyed after them: the variables are restored before
  // the folder they name goes away.
  testing::TempDir empty;
  EnvSetting cert_dir("SSL_CERT_DIR", empty.path().string());
  // none.pem is never created, so the file variable adds no certificates either. Without all three
  // settings, roots held by the PC could complete a chain and change the verdict.
  EnvSetting cert_file("SSL_CERT_FILE", (empty / "none.pem").string());
  EnvSetting roots("TARNSIGHT_TRUST_ROOTS", empty.path().string());
  Report r = analyse_file(file.string(), ScanRequest{});
  ASSERT_TRUE(r.signature);
  EXPECT_EQ(r.signature->signer, "Simon Tatham");
  EXPECT_EQ(r.signature->timestamp, "2017-02-18 17:14:58 UTC");
  EXPECT_EQ(r.signature->status_text,
            "Signed, but the certificate chain could not be built offline (CERT_E_CHAINING)");
  const Note* note = nullptr;
  for (const Note& n : r.notes) {
    if (n.title == "Signature not accepted by Windows") note = &n;
  }
  // Stops the test here if the note is missing, before the pointer is followed.
  ASSERT_NE(note, nullptr);
  // The detail is the verdict, a full stop and the text for two different roots, the same shape as
  // in the hand-built case above, now with names read from the file's certificates.
  EXPECT_EQ(
      note->detail,
      r.signature->status_text +
          ". The signer's certificate chain ends at the root \"CN=AddTrust External CA Root, "
          "OU=AddTrust External TTP Network, O=AddTrust AB, C=SE\" and the timestamp's at the "
          "root \"CN=Thawte Timestamping CA, OU=Thawte Certification, O=Thawte, "
          "L=Durbanville, ST=Western Cape, C=ZA\", neither of which this PC holds. Windows may "
          "hold them; TARNSIGHT_TRUST_ROOTS (a PEM file or folder) can add them here.");
}

}  // namespace
}  // namespace tarnsight
