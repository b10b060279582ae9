// A read-only Windows Installer database layer: the database, view, record
// and summary-information calls that the MSI readers need, with Windows
// Installer's error codes. Databases are read through our compound file
// reader; transforms change only an in-memory overlay held by the database
// handle, and nothing is ever written. There is no process-wide state: each
// handle owns what it reads, so handles on different threads share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnsight {

// Error codes, as Windows Installer returns them.
inline constexpr uint32_t kMsiSuccess = 0;
inline constexpr uint32_t kMsiInvalidHandle = 6;
inline constexpr uint32_t kMsiInvalidParameter = 87;
inline constexpr uint32_t kMsiOpenFailed = 110;         // the file can't be opened
inline constexpr uint32_t kMsiMoreData = 234;           // the buffer is too small
inline constexpr uint32_t kMsiNoMoreItems = 259;        // fetch past the last row
inline constexpr uint32_t kMsiBadQuerySyntax = 1615;    // SQL, table or column unknown
inline constexpr uint32_t kMsiPackageInvalid = 1620;    // not a usable database
inline constexpr uint32_t kMsiTransformFailure = 1624;  // a transform can't be applied
inline constexpr uint32_t kMsiFunctionFailed = 1627;    // damaged data met while reading
inline constexpr uint32_t kMsiInvalidTable = 1628;
inline constexpr uint32_t kMsiInvalidDatatype = 1804;

// The null integer of records.
inline constexpr int32_t kMsiNullInteger = INT32_MIN;

// Open modes.
inline constexpr uint32_t kMsiOpenReadOnly = 0;
inline constexpr uint32_t kMsiOpenPatchFile = 32;

// Transform error conditions to suppress, and the view mode.
inline constexpr uint32_t kMsiTransformAddExistingRow = 0x01;
inline constexpr uint32_t kMsiTransformDelMissingRow = 0x02;
inline constexpr uint32_t kMsiTransformAddExistingTable = 0x04;
inline constexpr uint32_t kMsiTransformDelMissingTable = 0x08;
inline constexpr uint32_t kMsiTransformUpdateMissingRow = 0x10;
inline constexpr uint32_t kMsiTransformChangeCodepage = 0x20;
inline constexpr uint32_t kMsiTransformViewTransform = 0x100;

// Column-information kinds.
enum class MsiColInfo { Names, Types };

// Table persistence answers.
inline constexpr int kMsiConditionFalse = 0;
inline constexpr int kMsiConditionTrue = 1;
inline constexpr int kMsiConditionNone = 2;
inline constexpr int kMsiConditionError = 3;

// Summary-information property types.
inline constexpr uint32_t kVtEmpty = 0;
inline constexpr uint32_t kVtI2 = 2;
inline constexpr uint32_t kVtI4 = 3;
inline constexpr uint32_t kVtLpstr = 30;
inline constexpr uint32_t kVtFiletime = 64;

enum class MsiHandleKind { None, Database, View, Record, Summary };

// An owned handle. Closing is releasing it (destruction, `close`, or
// assignment); a handle that holds nothing is never closed.
class MsiHandle {
 public:
  MsiHandle() = default;
  MsiHandle(MsiHandle&&) noexcept = default;
  MsiHandle& operator=(MsiHandle&&) noexcept = default;
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;

  explicit operator bool() const { return kind_ != MsiHandleKind::None; }
  MsiHandleKind kind() const { return kind_; }
  void close() {
    object_.reset();
    kind_ = MsiHandleKind::None;
  }

  // For the layer's own use.
  MsiHandle(MsiHandleKind kind, std::shared_ptr<void> object)
      : kind_(kind), object_(std::move(object)) {}
  std::shared_ptr<void> share() const { return object_; }
  template <typename T>
  T* get(MsiHandleKind kind) const {
    return kind_ == kind ? static_cast<T*>(object_.get()) : nullptr;
  }

 private:
  MsiHandleKind kind_ = MsiHandleKind::None;
  std::shared_ptr<void> object_;
};

// Databases. `persist` is kMsiOpenReadOnly (a package or merge module) or
// kMsiOpenPatchFile (a patch); any other storage class is refused with 1620.
uint32_t msi_open_database(const std::string& path, uint32_t persist, MsiHandle* database);
uint32_t msi_database_apply_transform(const MsiHandle& database, const std::string& path,
                                      uint32_t error_conditions);
uint32_t msi_database_open_view(const MsiHandle& database, std::string_view sql, MsiHandle* view);
uint32_t msi_database_get_primary_keys(const MsiHandle& database, std::string_view table,
                                       MsiHandle* record);
int msi_database_is_table_persistent(const MsiHandle& database, std::string_view table);

// Views.
uint32_t msi_view_execute(const MsiHandle& view);
uint32_t msi_view_fetch(const MsiHandle& view, MsiHandle* record);
uint32_t msi_view_get_column_info(const MsiHandle& view, MsiColInfo kind, MsiHandle* record);

// Records; fields count from 1. Strings are UTF-16: `size` gives the buffer's
// size in units on entry and the text's length (without the NUL) on return;
// a buffer too small gets what fits and 234.
uint32_t msi_record_get_field_count(const MsiHandle& record);
bool msi_record_is_null(const MsiHandle& record, uint32_t field);
int32_t msi_record_get_integer(const MsiHandle& record, uint32_t field);
uint32_t msi_record_get_string(const MsiHandle& record, uint32_t field, char16_t* buffer,
                               uint32_t* size);
// The same text as UTF-8, the form the database keeps it in, without a
// round trip through UTF-16; bytes that are not UTF-8 read as U+FFFD.
uint32_t msi_record_get_utf8(const MsiHandle& record, uint32_t field, std::string* text);
uint32_t msi_record_data_size(const MsiHandle& record, uint32_t field);
// Reads the next bytes of a stream field; `size` in: room, out: bytes read.
uint32_t msi_record_read_stream(const MsiHandle& record, uint32_t field, uint8_t* buffer,
                                uint32_t* size);
// Why the last read of a stream field failed, as a sentence part; empty when
// none failed.
std::string msi_record_stream_error(const MsiHandle& record, uint32_t field);

// Summary information of an open database (path null) or of a file
// (database null). A compound file without a summary stream gives an empty
// summary.
uint32_t msi_get_summary_information(const MsiHandle* database, const std::string* path,
                                     MsiHandle* summary);
// `type` is kVtEmpty for a property the summary lacks.
uint32_t msi_summary_info_get_property(const MsiHandle& summary, uint32_t pid, uint32_t* type,
                                       int32_t* int_value, uint64_t* filetime, char16_t* buffer,
                                       uint32_t* size);

}  // namespace tarnsight
