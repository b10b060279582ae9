/*
 * Turns the result of an Authenticode check into the report's signature verdict and the notes that
 * explain it. A SignatureCheck runs authenticode_check() for one path on a worker thread, which
 * leaves either an outcome or an exception in the object. record() joins that thread, then
 * rethrows the failure or hands the outcome to apply_trust_outcome(), which looks the result code
 * up in a table and fills in the report. No lock guards the shared members, so they may be read
 * only after the join. If no thread can be started, record() runs the check on the calling thread.
 */
#include "engine/sig.h"

#include <fmt/format.h>

#include <ctime>
#include <system_error>

#include "model/report.h"
#include "model/report_words.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

struct StatusRow {
  uint32_t code;
  SignatureStatus status;
  const char* text;
};

constexpr const char* kNoFormat = "Not signed (Windows has no signature format for this file type)";

// Searched by exact code in apply_trust_outcome(). A code without a row keeps the Invalid status
// and the text set before the search, so a result that should read as Valid or NotSigned must have
// a row here.
constexpr StatusRow kStatusTable[] = {
    {0x00000000, SignatureStatus::Valid,
     "Windows verified the signature and its certificate chain"},
    {0x80092026, SignatureStatus::Invalid,
     "Signature rejected by this PC's security settings (CRYPT_E_SECURITY_SETTINGS)"},
    {0x80096004, SignatureStatus::Invalid,
     "Signature could not be verified (TRUST_E_CERT_SIGNATURE)"},
    {0x80096010, SignatureStatus::Invalid,
     "Signature does not match the file: it was changed after signing (TRUST_E_BAD_DIGEST)"},
    {0x80096019, SignatureStatus::Invalid,
     "Signed, but the certificate is not valid for code signing (TRUST_E_BASIC_CONSTRAINTS)"},
    {0x800B0001, SignatureStatus::NotSigned, kNoFormat},
    {0x800B0003, SignatureStatus::NotSigned, kNoFormat},
    {0x800B0004, SignatureStatus::Invalid, "Signature is malformed (TRUST_E_SUBJECT_NOT_TRUSTED)"},
    {0x800B0100, SignatureStatus::NotSigned, "Not signed"},
    {0x800B0101, SignatureStatus::Invalid,
     "Signed, but the certificate has expired and there is no valid timestamp (CERT_E_EXPIRED)"},
    {0x800B0109, SignatureStatus::Invalid,
     "Signed, but the certificate chains to a root this PC does not trust (CERT_E_UNTRUSTEDROOT)"},
    {0x800B010A, SignatureStatus::Invalid,
     "Signed, but the certificate chain could not be built offline (CERT_E_CHAINING)"},
    {0x800B010C, SignatureStatus::Invalid,
     "Signed, but the certificate is revoked (CERT_E_REVOKED)"},
    {0x800B0111, SignatureStatus::Invalid,
     "Signed, but this PC explicitly distrusts the certificate (TRUST_E_EXPLICIT_DISTRUST)"},
};

// A name the check could not give (or gave as one character or none) is absent.
std::optional<std::string> usable_name(const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// What Windows refuses in a signature made with a digest it does not take.
std::string refused_digest_text(const std::string& digest) {
  const bool retired = digest == "MD5" || digest == "MD4" || digest == "MD2";
  return fmt::format("Signed with {}, which Windows {} (error 0x80090008)", digest,
                     retired ? "no longer accepts" : "does not accept");
}

}  // namespace

// Names at most the first two entries. The first sentence ends in a space because the advice is
// appended directly to it, and {0} lets one word, "it" or "them", fill both places in kAdvice.
std::string missing_roots_text(const std::vector<MissingRoot>& roots) {
  if (roots.empty()) return {};
  constexpr const char* kAdvice =
      "Windows may hold {0}; TARNSIGHT_TRUST_ROOTS (a PEM file or folder) can add {0} here.";
  auto whose = [](const MissingRoot& r) { return r.timestamp ? "timestamp's" : "signer's"; };
  const MissingRoot& first = roots[0];
  if (roots.size() == 1) {
    return fmt::format(
               "The {} certificate chain ends at the root \"{}\", which this PC does not "
               "hold. ",
               whose(first), first.subject) +
           fmt::format(kAdvice, "it");
  }
  const MissingRoot& second = roots[1];
  // One root ends both chains, so it is named once and the advice stays singular.
  if (first.subject == second.subject) {
    return fmt::format(
               "The {} and the {} certificate chains end at the root \"{}\", which this PC "
               "does not hold. ",
               whose(first), whose(second), first.subject) +
           fmt::format(kAdvice, "it");
  }
  return fmt::format(
             "The {} certificate chain ends at the root \"{}\" and the {} at the root "
             "\"{}\", neither of which this PC holds. ",
             whose(first), first.subject, whose(second), second.subject) +
         fmt::format(kAdvice, "them");
}

std::string signature_timestamp_text(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A time that gmtime_r cannot convert gives an empty string. tm_year counts from 1900 and tm_mon
  // from 0, so 86400 becomes "1970-01-02 00:00:00 UTC".
  if (!gmtime_r(&t, &tm)) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void apply_trust_outcome(const TrustOutcome& outcome, Report& report) {
  SignatureInfo sig;
  sig.status = SignatureStatus::Invalid;
  sig.status_text = fmt::format("Signature not accepted by Windows (error 0x{:08X})", outcome.code);
  if (outcome.refused_digest) sig.status_text = refused_digest_text(*outcome.refused_digest);
  // The table has the last word: a row replaces both texts set above. The refused-digest text
  // lasts only for a code without a row, such as the 0x80090008 it quotes.
  for (const StatusRow& row : kStatusTable) {
    if (row.code == outcome.code) {
      sig.status = row.status;
      sig.status_text = row.text;
      break;
    }
  }
  sig.signer = usable_name(outcome.signer);
  sig.issuer = usable_name(outcome.issuer);
  // The verification time counts as a signing timestamp only when a countersignature backs it.
  if (outcome.countersigned && outcome.verify_as_of) {
    sig.timestamp = signature_timestamp_text(*outcome.verify_as_of);
  }
  sig.revocation_checked = false;
  Evidence evidence;
  evidence.source = fmt::format(
      "WinVerifyTrust (offline, revocation not checked) returned 0x{:08X}", outcome.code);
  sig.evidence.push_back(evidence);

  if (sig.status == SignatureStatus::Invalid) {
    Note note;
    note.level = NoteLevel::Warn;
    note.title = "Signature not accepted by Windows";
    note.detail = sig.status_text;
    // The table texts have no final period, so one is added before the sentence about the roots.
    if (std::string roots = missing_roots_text(outcome.missing_roots); !roots.empty()) {
      note.detail = sig.status_text + ". " + roots;
    }
    report.notes.push_back(std::move(note));
  } else if (sig.status == SignatureStatus::NotSigned && report.kind.id != words::kind::kMst) {
    // A file of kind kMst gets no such note, though its signature status still says NotSigned.
    Note note;
    note.level = NoteLevel::Warn;
    note.title = "Not signed";
    note.detail =
        "There is no digital signature, so nothing ties this file to its stated publisher.";
    note.evidence.push_back(evidence);
    report.notes.push_back(std::move(note));
  }
  if (outcome.too_large) {
    Note note;
    note.level = NoteLevel::Info;
    note.title = "The package is too large to check its signature here";
    note.detail =
        "Checking it would mean decompressing more data than one check may, so the check "
        "stopped and the signature was not verified.";
    report.notes.push_back(std::move(note));
  }
  report.signature = std::move(sig);
}

SignatureCheck::SignatureCheck(std::string path) : path_(std::move(path)) {
  try {
    thread_ = std::make_unique<platform::WorkerThread>("signature", [this] {
      // The exception is kept here so that record() can throw it on the caller's thread instead of
      // letting it leave the worker.
      try {
        outcome_ = authenticode_check(path_);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // A null thread_ is the sign for record() to run the check itself.
    thread_.reset();
  }
}

SignatureCheck::~SignatureCheck() {
  // The worker writes to members through this, so it must end before they are destroyed. After
  // record() this is a second join of the same worker.
  if (thread_) thread_->join();
}

void SignatureCheck::record(Report& report) {
  if (thread_) {
    thread_->join();
  } else if (!outcome_ && !failure_) {
    // Runs only if no result is stored yet, so a second record() does not repeat a finished check.
    outcome_ = authenticode_check(path_);
  }
  if (failure_) std::rethrow_exception(failure_);
  apply_trust_outcome(*outcome_, report);
}

}  // namespace tarnsight
