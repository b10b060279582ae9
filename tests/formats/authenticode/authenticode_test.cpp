#include "formats/authenticode/authenticode.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sig_fixtures.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::sig_fixtures;
using testing::TrustRootsSetting;

struct FixtureCase {
  const char* file;
  uint32_t code;
  bool named;  // signer "Test Signer" issued by "Test Intermediate CA"
  std::optional<int64_t> as_of = std::nullopt;  // a verified timestamp at exactly this time
  bool timestamped = false;                     // a verified timestamp at some time
};

std::string describe(const TrustOutcome& o) {
  char code[16];
  snprintf(code, sizeof code, "0x%08X", o.code);
  return std::string(code) + " signer=" + o.signer.value_or("-") +
         " issuer=" + o.issuer.value_or("-") + (o.countersigned ? " countersigned" : "");
}

const FixtureCase kCases[] = {
    {"signed-ts.exe", 0, true, std::nullopt, true},
    {"signed-notime.exe", 0, true},
    {"signed-sha1.exe", 0, true},
    {"signed-sha384.exe", 0, true},
    {"signed-sha512.exe", 0, true},
    {"signed-md5.exe", 0x80090008, true, 1590969600},  // refused, but signer and time read
    {"tampered.exe", 0x80096010, true},
    {"expired.exe", 0x800B0101, true},
    {"expired-ts.exe", 0, true, 1590969600},
    {"nochain.exe", 0x800B010A, true},
    {"wrongusage.exe", 0x800B0110, false},
    {"unsigned.exe", 0x800B0100, false},
    {"signed.msi", 0, true},
    {"signed-dse.msi", 0, true},
    {"signed-prefix.msi", 0, true},
    {"signed-prefix-dse.msi", 0, true},
    {"tampered.msi", 0x80096010, true},
    {"unsigned.msi", 0x800B0100, false},
    {"signed.msix", 0, true},
    {"tampered.msix", 0x80096010, true},
    {"unsigned.msix", 0x800B0100, false},
    {"notlast.msix", 0x800B0004, false},   // an entry after the signature
    {"badmagic.msix", 0x800B0004, false},  // no "PKCX" before the DER
    {"lying-map.msix", 0x80096010, true},  // signed over a block map that lies
    {"unlisted.msix", 0x80096010, true},   // an entry the block map leaves out
    {"plain.zip", 0x800B0003, false},
    {"root.pem", 0x800B0003, false},
};

void expect_case(const FixtureCase& c) {
  SCOPED_TRACE(c.file);
  TrustOutcome o = authenticode_check((sig_fixtures() / c.file).string());
  EXPECT_EQ(o.code, c.code) << describe(o);
  if (c.named) {
    EXPECT_EQ(o.signer, "Test Signer");
    EXPECT_EQ(o.issuer, "Test Intermediate CA");
  }
  EXPECT_EQ(o.refused_digest,
            c.code == 0x80090008 ? std::optional<std::string>("MD5") : std::nullopt);
  bool timestamped = c.timestamped || c.as_of.has_value();
  EXPECT_EQ(o.countersigned, timestamped) << describe(o);
  EXPECT_EQ(o.verify_as_of.has_value(), timestamped);
  if (c.as_of) {
    EXPECT_EQ(o.verify_as_of, c.as_of);
  }
}

TEST(Authenticode, SignedProgramsWithTheTestRootTrusted) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  for (const FixtureCase& c : kCases) expect_case(c);
}

// The root reached as a hashed folder (looked up by subject hash, as the system
// folder is) must give every verdict the single PEM file gives, including the
// refusals of expired, wrongly used and unchained certificates.
TEST(Authenticode, HashedRootFolderGivesTheSameVerdicts) {
  testing::TempDir dir;
  const auto root_pem = testing::read_file_bytes(sig_fixtures() / "root.pem");
  BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(root, nullptr);
  char name[16];
  snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(root));
  X509_free(root);
  std::filesystem::create_symlink(sig_fixtures() / "root.pem", dir / name);
  testing::write_file_bytes(dir / "junk.txt", {'n', 'o', 't', ' ', 'p', 'e', 'm'});
  {
    TrustRootsSetting roots(dir.path().string());
    for (const FixtureCase& c : kCases) expect_case(c);
  }
  // Without a link for the root's hash nothing in the folder is trusted.
  std::filesystem::rename(dir / name, dir / "00000000.0");
  TrustRootsSetting roots(dir.path().string());
  EXPECT_EQ(authenticode_check((sig_fixtures() / "signed-notime.exe").string()).code, 0x800B010Au);
}

TEST(Authenticode, WithoutTheTestRootTheChainEndsAtAnUntrustedRoot) {
  TrustRootsSetting roots("");
  TrustOutcome o = authenticode_check((sig_fixtures() / "signed-ts.exe").string());
  EXPECT_EQ(o.code, 0x800B0109u) << describe(o);
  EXPECT_EQ(o.signer, "Test Signer");
  EXPECT_TRUE(o.countersigned);  // the timestamp's time stands whatever its chain
}

// Timestamps whose signatures verify keep their time whatever their chains;
// the roots missing from the store are named only when nothing else fails.
TEST(Authenticode, MissingRootsAreNamedWhenTheyAloneFail) {
  const std::string root_ca = "CN=Test Root CA";
  const std::string ts_root = "CN=Test Timestamp Root";
  testing::TempDir both;
  std::filesystem::copy_file(sig_fixtures() / "root.pem", both / "root.pem");
  std::filesystem::copy_file(sig_fixtures() / "tsroot.pem", both / "tsroot.pem");
  constexpr int64_t kJune2020 = 1590969600;
  constexpr int64_t kNow = -1;  // timestamped when the fixtures were made
  struct Case {
    const char* file;
    std::string roots;  // TARNSIGHT_TRUST_ROOTS
    uint32_t code;
    std::optional<int64_t> as_of;                       // the timestamp's time
    std::vector<std::pair<bool, std::string>> missing;  // (timestamp's, subject)
  } cases[] = {
      // An expired signer timestamped by an authority under a root of its own.
      {"expired-ts-other-root.exe",
       (sig_fixtures() / "root.pem").string(),
       0x800B010A,
       kJune2020,
       {{true, ts_root}}},
      {"expired-ts-other-root.exe", both.path().string(), 0, kJune2020, {}},
      {"expired-ts-other-root.exe", "", 0x800B010A, kJune2020, {{false, root_ca}, {true, ts_root}}},
      // Both chains end at the one root, which the signature carries.
      {"signed-ts.exe", "", 0x800B0109, kNow, {{false, root_ca}, {true, root_ca}}},
      {"expired-ts.exe", "", 0x800B0109, kJune2020, {{false, root_ca}, {true, root_ca}}},
      {"signed-notime.exe", "", 0x800B010A, std::nullopt, {{false, root_ca}}},
      // Another fault beside the missing root: nothing is named.
      {"expired.exe", "", 0x800B010A, std::nullopt, {}},
      {"wrongusage.exe", "", 0x800B010A, std::nullopt, {}},
      // Only the signer's certificate: its missing issuer may be an intermediate.
      {"nochain.exe", "", 0x800B010A, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with roots '" + c.roots + "'");
    TrustRootsSetting roots(c.roots);
    TrustOutcome o = authenticode_check((sig_fixtures() / c.file).string());
    EXPECT_EQ(o.code, c.code) << describe(o);
    EXPECT_EQ(o.countersigned, c.as_of.has_value());
    EXPECT_EQ(o.verify_as_of.has_value(), c.as_of.has_value());
    if (c.as_of && *c.as_of != kNow) {
      EXPECT_EQ(o.verify_as_of, c.as_of);
    }
    std::vector<std::pair<bool, std::string>> missing;
    for (const MissingRoot& m : o.missing_roots) missing.emplace_back(m.timestamp, m.subject);
    EXPECT_EQ(missing, c.missing);
  }
  // A trusted signature and timestamp stay as they were.
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  TrustOutcome trusted = authenticode_check((sig_fixtures() / "signed-ts.exe").string());
  EXPECT_EQ(trusted.code, 0u);
  EXPECT_TRUE(trusted.countersigned);
  EXPECT_TRUE(trusted.missing_roots.empty());
}

// Real signed installers whose timestamps come in the forms authorities wrote:
// a legacy countersignature over the bare digest (PuTTY, 2017), a standard one
// (2008), and an RFC 3161 token whose certificate set holds an attribute
// certificate (2024). Each keeps its signing time whatever this machine's roots.
TEST(Authenticode, RealInstallersKeepTheirSigningTimes) {
  const std::filesystem::path corpus = TARNSIGHT_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    const char* signer;
    int64_t as_of;
  } cases[] = {
      {"msi-lessmsi-putty-0.68-installer.msi", "Simon Tatham", 1487438098},  // 2017-02-18 17:14:58
      {"msp-lessmsi-SQL2008_AS.msp", "Microsoft Corporation", 1212784387},   // 2008-06-06 20:33:07
      {"msm-gisinternals-buildsystem-Microsoft_VC142_CRT_x86.msm", "Microsoft Corporation",
       1729444967},  // 2024-10-20 17:22:47
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TrustOutcome o = authenticode_check((corpus / c.file).string());
    EXPECT_NE(o.code, 0x80096005u) << describe(o);  // the timestamp itself holds
    EXPECT_EQ(o.signer, c.signer);
    EXPECT_TRUE(o.countersigned);
    EXPECT_EQ(o.verify_as_of, c.as_of);
  }
}

TEST(Authenticode, TrustRootsFromAFolderSkipUnreadableFiles) {
  testing::TempDir dir;
  std::filesystem::copy_file(sig_fixtures() / "root.pem", dir / "root.pem");
  testing::write_file_bytes(dir / "junk.txt", {'n', 'o', 't', ' ', 'p', 'e', 'm'});
  std::filesystem::create_directory(dir / "sub");
  TrustRootsSetting roots(dir.path().string());
  EXPECT_EQ(authenticode_check((sig_fixtures() / "signed-notime.exe").string()).code, 0u);
  TrustRootsSetting missing((dir / "absent.pem").string());
  EXPECT_EQ(authenticode_check((sig_fixtures() / "signed-notime.exe").string()).code, 0x800B010Au);
}

// A roots file that also holds the root's key, encrypted the traditional way
// (a "DEK-Info" header naming the cipher), still has its certificate trusted,
// given as the file itself or inside a folder.
TEST(Authenticode, TrustRootsFileWithAnEncryptedKeyKeepsItsCertificate) {
  testing::TempDir dir;
  std::string pem;
  {
    const auto root_pem = testing::read_file_bytes(sig_fixtures() / "root.pem");
    const auto key_pem = testing::read_file_bytes(sig_fixtures() / "root.key");
    BIO* in = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(key, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    static char pass[] = "secret";
    ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                                   pass),
              1);
    EVP_PKEY_free(key);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    pem.assign(root_pem.begin(), root_pem.end());
    pem.append(data, static_cast<size_t>(n));
    BIO_free(out);
  }
  ASSERT_NE(pem.find("DEK-Info: AES-128-CBC"), std::string::npos);
  std::filesystem::create_directory(dir / "folder");
  for (const auto& file : {dir / "roots.pem", dir / "folder" / "roots.pem"}) {
    testing::write_file_bytes(file, std::vector<uint8_t>(pem.begin(), pem.end()));
  }
  for (const auto& setting : {dir / "roots.pem", dir / "folder"}) {
    SCOPED_TRACE(setting.string());
    TrustRootsSetting roots(setting.string());
    EXPECT_EQ(authenticode_check((sig_fixtures() / "signed-notime.exe").string()).code, 0u);
  }
}

TEST(Authenticode, UnreadableFilesAnswerSystemCodes) {
  EXPECT_EQ(authenticode_check((sig_fixtures() / "no-such-file.exe").string()).code, 0x80070002u);
  EXPECT_EQ(authenticode_check(sig_fixtures().string()).code, 0x80004005u);
}

// A signed package of 1.25 GiB of deflated zeros whose block map holds: the
// check inflates its budget (a gibibyte, or 64 bytes for each byte of the
// file if that is more) and one read past it, no more, and says it could not
// verify the signature.
TEST(Authenticode, PackageCheckStopsAtItsBudget) {
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  const auto bomb = sig_fixtures() / "bomb.msix";
  const uint64_t budget =
      std::max<uint64_t>(uint64_t{1} << 30, 64 * std::filesystem::file_size(bomb));
  TrustOutcome o = authenticode_check(bomb.string());
  EXPECT_EQ(o.code, 0x80096004u) << describe(o);
  EXPECT_TRUE(o.too_large);
  EXPECT_GT(o.inflated_bytes, budget);
  EXPECT_LE(o.inflated_bytes, budget + 65536);
  const TrustOutcome fits = authenticode_check((sig_fixtures() / "signed.msix").string());
  EXPECT_FALSE(fits.too_large);
  EXPECT_GT(fits.inflated_bytes, 0u);
}

// The independent verifier must agree with "valid" on every fixture.
TEST(Authenticode, AgreesWithTheIndependentVerifier) {
  if (std::system("command -v osslsigncode >/dev/null 2>&1") != 0) GTEST_SKIP();
  TrustRootsSetting roots((sig_fixtures() / "root.pem").string());
  for (const auto& entry : std::filesystem::directory_iterator(sig_fixtures())) {
    std::string ext = entry.path().extension().string();
    if (ext != ".exe" && ext != ".msi" && ext != ".msix") continue;
    // That verifier does not compare the block map with the package data,
    // and takes MD5, which Windows refuses.
    std::string name = entry.path().filename().string();
    if (name == "lying-map.msix" || name == "unlisted.msix" || name == "bomb.msix" ||
        name == "signed-md5.exe") {
      continue;
    }
    std::string path = entry.path().string();
    std::string command = "osslsigncode verify -CAfile '" + (sig_fixtures() / "root.pem").string() +
                          "' -TSA-CAfile '" + (sig_fixtures() / "root.pem").string() + "' -in '" +
                          path + "' >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    bool oracle_valid = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    TrustOutcome o = authenticode_check(path);
    EXPECT_EQ(o.code == 0, oracle_valid) << path << ": " << describe(o);
  }
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

// A compound file of another class, or one too damaged to open, has no
// signature format Windows knows.
TEST(Authenticode, CompoundFilesOutsideTheInstallerClassesAreUnknownSubjects) {
  testing::TempDir dir;
  auto msi = testing::read_file_bytes(sig_fixtures() / "signed.msi");
  ASSERT_GT(msi.size(), 1024u);
  uint32_t first_dir = msi[0x30] | (msi[0x31] << 8) | (msi[0x32] << 16) | (msi[0x33] << 24);
  size_t root_clsid = (first_dir + 1) * 512 + 0x50;
  ASSERT_EQ(msi[root_clsid], 0x84);  // the MSI class, first byte
  msi[root_clsid] = 0x99;
  testing::write_file_bytes(dir / "other-class.cfb", msi);
  msi.resize(300);
  testing::write_file_bytes(dir / "short.cfb", msi);
  EXPECT_EQ(authenticode_check((dir / "other-class.cfb").string()).code, 0x800B0003u);
  EXPECT_EQ(authenticode_check((dir / "short.cfb").string()).code, 0x800B0003u);
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

TEST(Authenticode, ShortAndHeaderlessFiles) {
  testing::TempDir dir;
  auto pe = testing::read_file_bytes(sig_fixtures() / "signed-notime.exe");
  size_t nt = pe[60] | (pe[61] << 8);
  auto four_dirs = pe;
  four_dirs[nt + 24 + 92] = 4;  // NumberOfRvaAndSizes: no certificate directory
  auto bad_lfanew = pe;
  bad_lfanew[62] = 0x7F;
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t code;
  } cases[] = {
      {"empty", {}, 0x800B0003},
      {"mz", {'M', 'Z'}, 0x800B0003},
      {"bad-lfanew.exe", bad_lfanew, 0x800B0003},
      {"four-dirs.exe", four_dirs, 0x800B0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file_bytes(dir / c.name, c.bytes);
    EXPECT_EQ(authenticode_check((dir / c.name).string()).code, c.code);
  }
}

}  // namespace
}  // namespace tarnsight
