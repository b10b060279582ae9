#include "formats/authenticode/trust_store.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnsight {
namespace {

// A folder of roots is read whole only up to this many files.
constexpr size_t kMaxTrustRootFiles = 4096;
// Looking for hashed links stops after this many names, so a huge folder costs little.
constexpr size_t kMaxNamesLookedAt = 4096;

// "<8 hex digits>.<digits>", the names c_rehash and `openssl rehash` give.
bool is_hashed_name(const char* name) {
  size_t i = 0;
  for (; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  if (name[i++] != '.' || name[i] == '\0') return false;
  for (; name[i] != '\0'; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool has_hashed_links(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  size_t seen = 0;
  while (dirent* e = readdir(dir)) {
    if (is_hashed_name(e->d_name)) {
      found = true;
      break;
    }
    if (++seen >= kMaxNamesLookedAt) break;
  }
  closedir(dir);
  return found;
}

bool add_hashed_folder(X509_STORE* store, const std::string& folder) {
  if (!has_hashed_links(folder)) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  return lookup != nullptr && X509_LOOKUP_add_dir(lookup, folder.c_str(), X509_FILETYPE_PEM) == 1;
}

void add_system_roots(X509_STORE* store) {
  const char* dirs = std::getenv(X509_get_default_cert_dir_env());
  if (dirs == nullptr || *dirs == '\0') dirs = X509_get_default_cert_dir();
  bool hashed = false;
  std::string list = dirs;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && add_hashed_folder(store, list.substr(start, end - start))) hashed = true;
    start = end + 1;
  }
  if (hashed) return;
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (file == nullptr || *file == '\0') file = X509_get_default_cert_file();
  X509_STORE_load_file(store, file);
}

bool unsupported_encryption_reported() {
  bool found = false;
  while (unsigned long e = ERR_get_error()) {
    if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_UNSUPPORTED_ENCRYPTION) {
      found = true;
    }
  }
  return found;
}

// The certificates and CRLs of a PEM file. OpenSSL starts without its table of
// cipher names (cmake/openssl_init.cpp), so the whole-file read refuses a file
// that also holds a private key encrypted the traditional way (a "DEK-Info"
// header); such a file has its certificates and CRLs read one by one instead,
// the key skipped, which is what the whole-file read kept of it.
void load_pem_file(X509_STORE* store, const char* path) {
  ERR_clear_error();
  if (X509_STORE_load_file(store, path) == 1 || !unsupported_encryption_reported()) return;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (lookup == nullptr) return;
  X509_load_cert_file(lookup, path, X509_FILETYPE_PEM);
  X509_load_crl_file(lookup, path, X509_FILETYPE_PEM);
}

void add_trust_roots(X509_STORE* store) {
  const char* setting = std::getenv("TARNSIGHT_TRUST_ROOTS");
  if (setting == nullptr || *setting == '\0') return;
  struct stat st {};
  if (stat(setting, &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    load_pem_file(store, setting);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  if (add_hashed_folder(store, setting)) return;
  DIR* dir = opendir(setting);
  if (dir == nullptr) return;
  std::vector<std::string> files;
  while (dirent* e = readdir(dir)) {
    if (files.size() >= kMaxTrustRootFiles) break;
    std::string path = std::string(setting) + "/" + e->d_name;
    struct stat fs {};
    if (stat(path.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) files.push_back(path);
  }
  closedir(dir);
  for (const auto& f : files) load_pem_file(store, f.c_str());
}

// What the kept store was built for: the setting and the identity of what it names.
std::string roots_key() {
  const char* setting = std::getenv("TARNSIGHT_TRUST_ROOTS");
  if (setting == nullptr) return {};
  std::string key = setting;
  struct stat st {};
  if (stat(setting, &st) == 0) {
    key += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
  }
  return key;
}

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

}  // namespace

X509_STORE* new_trust_store() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  add_system_roots(store);
  add_trust_roots(store);
  ERR_clear_error();
  return store;
}

X509_STORE* worker_trust_store() {
  static std::mutex lock;
  static std::unique_ptr<X509_STORE, StoreFree> kept;
  static std::string kept_key;
  std::lock_guard<std::mutex> guard(lock);
  std::string key = roots_key();
  if (!kept || key != kept_key) {
    kept.reset(new_trust_store());
    kept_key = std::move(key);
  }
  if (!kept || X509_STORE_up_ref(kept.get()) != 1) return nullptr;
  return kept.get();
}

}  // namespace tarnsight
