// Record binding for the JSON forms: each record declares its members once
// (key, member, write rule, whether an object must have it, whether an array
// may end before it, and where its type's usual form won't do, the codec of
// its value), and one generic text writer, one value writer and one
// reader serve every record. A second reader, `scan`, takes a record straight
// from text in the shape the value form prints, giving up (false) on any
// other shape so that the caller reads the text through the values instead.
// A second writer, `dump`, prints that same text straight from the record,
// without building the value.
//
// Internal to the model's JSON code; callers use model/report_json.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/json_dump.h"
#include "model/json_read.h"
#include "model/json_text.h"
#include "model/json_write.h"
#include "model/record_enums.h"

namespace tarnsight::json_bind {

using json = nlohmann::json;

enum class Write { Always, WhenPresent, WhenNotEmpty };

template <class T>
struct IO;

// A member's key, pointer and rules; `C` reads and writes its value (IO<T>
// unless the member names another codec).
template <class R, class T, class C = IO<T>>
struct Member {
  using Type = T;
  using Codec = C;
  std::string_view key;
  T R::*ptr;
  Write write;
  bool required;       // an object without the key is refused
  bool array_default;  // an array may end before this element
};

// Always written, required everywhere.
template <class R, class T>
constexpr Member<R, T> req(std::string_view key, T R::*p) {
  return {key, p, Write::Always, true, false};
}
// Written when present; absent when missing from an object or null; an array
// needs the element (null for absent) unless `array_default`.
template <class R, class T>
constexpr Member<R, T> opt(std::string_view key, T R::*p, bool array_default = false) {
  return {key, p, Write::WhenPresent, false, array_default};
}
// A list written only when not empty; empty when missing.
template <class R, class T>
constexpr Member<R, T> list_if_any(std::string_view key, T R::*p, bool array_default) {
  return {key, p, Write::WhenNotEmpty, false, array_default};
}
// Always written; takes its default (empty, false) when missing.
template <class R, class T>
constexpr Member<R, T> defaulted(std::string_view key, T R::*p, bool array_default) {
  return {key, p, Write::Always, false, array_default};
}

// A count written as a plain decimal number whatever its size, and read only
// from a JSON integer (no digit string above 2^53 - 1).
struct PlainCount {
  static void text(std::string& out, uint64_t v) { json_write_u64(out, v); }
  static json value(uint64_t v) { return v; }
  static void dump(JsonDump& d, uint64_t v) { json_write_u64(d.text, v); }
  static JsonReadStatus read(const json& v, uint64_t& out) { return json_read_u64(v, out); }
  static bool scan(JsonScan& s, uint64_t& out) { return s.unsigned_integer(out); }
};

// Always written, required everywhere, a plain number.
template <class R>
constexpr Member<R, uint64_t, PlainCount> plain_count(std::string_view key, uint64_t R::*p) {
  return {key, p, Write::Always, true, false};
}

// Record<R>: name (expectation for a wrong JSON type), length (expectation for
// a short array) and members, in declaration order.
template <class R>
struct Record;

template <class R>
concept IsRecord = requires {
  Record<R>::members;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
bool omitted(Write w, const T& v) {
  if constexpr (IsOptional<T>::value) {
    return w == Write::WhenPresent && !v.has_value();
  } else if constexpr (IsVector<T>::value) {
    return w == Write::WhenNotEmpty && v.empty();
  } else {
    return false;
  }
}

// What dump() of C::value(v) prints: by the codec's own `dump` where it has
// one, else by building the value and printing it.
template <class C, class T>
void dump_with(JsonDump& d, const T& v) {
  if constexpr (requires { C::dump(d, v); }) {
    C::dump(d, v);
  } else {
    json_dump_value(d, C::value(v));
  }
}

template <>
struct IO<std::string> {
  static void text(std::string& out, const std::string& v) { json_write_string(out, v); }
  static json value(const std::string& v) { return json_text_value(v); }
  // json_write_string replaces each maximal invalid subpart as json_text_value
  // does, and the replacement needs no escape, so this is the value's text.
  static void dump(JsonDump& d, const std::string& v) { json_write_string(d.text, v); }
  static JsonReadStatus read(const json& v, std::string& out) { return json_read_str(v, out); }
  static bool scan(JsonScan& s, std::string& out) { return s.string(out); }
};

template <>
struct IO<bool> {
  static void text(std::string& out, bool v) { out.append(v ? "true" : "false"); }
  static json value(bool v) { return v; }
  static void dump(JsonDump& d, bool v) { d.text.append(v ? "true" : "false"); }
  static JsonReadStatus read(const json& v, bool& out) { return json_read_bool(v, out); }
  static bool scan(JsonScan& s, bool& out) { return s.boolean(out); }
};

template <>
struct IO<uint64_t> {
  static void text(std::string& out, uint64_t v) { json_write_u64_exact(out, v); }
  static json value(uint64_t v) { return v; }
  // The value holds the number, so it prints as one whatever its size.
  static void dump(JsonDump& d, uint64_t v) { json_write_u64(d.text, v); }
  static JsonReadStatus read(const json& v, uint64_t& out) { return json_read_u64_exact(v, out); }
  static bool scan(JsonScan& s, uint64_t& out) { return s.unsigned_integer(out); }
};

template <>
struct IO<uint32_t> {
  static void text(std::string& out, uint32_t v) { json_write_u64(out, v); }
  static json value(uint32_t v) { return uint64_t{v}; }
  static void dump(JsonDump& d, uint32_t v) { json_write_u64(d.text, v); }
  static JsonReadStatus read(const json& v, uint32_t& out) { return json_read_u32(v, out); }
  static bool scan(JsonScan& s, uint32_t& out) {
    uint64_t u = 0;
    if (!s.unsigned_integer(u) || u > UINT32_MAX) return false;
    out = static_cast<uint32_t>(u);
    return true;
  }
};

template <>
struct IO<int32_t> {
  static void text(std::string& out, int32_t v) { json_write_i64(out, v); }
  static json value(int32_t v) { return int64_t{v}; }
  static void dump(JsonDump& d, int32_t v) { json_write_i64(d.text, v); }
  static JsonReadStatus read(const json& v, int32_t& out) { return json_read_i32(v, out); }
  static bool scan(JsonScan& s, int32_t& out) {
    int64_t i = 0;
    if (!s.integer(i) || i < INT32_MIN || i > INT32_MAX) return false;
    out = static_cast<int32_t>(i);
    return true;
  }
};

template <class E>
requires std::is_enum_v<E>
struct IO<E> {
  static void text(std::string& out, E e) { json_write_string(out, enum_name(e)); }
  static json value(E e) { return std::string(enum_name(e)); }
  static void dump(JsonDump& d, E e) { json_write_string(d.text, enum_name(e)); }
  static JsonReadStatus read(const json& v, E& out) {
    size_t i = 0;
    auto r = json_read_enum_index(v, EnumNames<E>::names, i);
    if (r) out = static_cast<E>(i);
    return r;
  }
  static bool scan(JsonScan& s, E& out) {
    std::string_view name;
    if (!s.plain_string(name)) return false;
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }
};

// An optional value: null when absent (written only inside arrays, such as
// rowOffsets entries; members are left out instead).
template <class T>
struct IO<std::optional<T>> {
  static void text(std::string& out, const std::optional<T>& v) {
    if (v) {
      IO<T>::text(out, *v);
    } else {
      out.append("null");
    }
  }
  static json value(const std::optional<T>& v) { return v ? IO<T>::value(*v) : json(nullptr); }
  static void dump(JsonDump& d, const std::optional<T>& v) {
    if (v) {
      dump_with<IO<T>>(d, *v);
    } else {
      d.text.append("null");
    }
  }
  static JsonReadStatus read(const json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T t{};
    auto r = IO<T>::read(v, t);
    if (r) out = std::move(t);
    return r;
  }
  static bool scan(JsonScan& s, std::optional<T>& out) {
    if (s.null()) {
      out.reset();
      return true;
    }
    if (!IO<T>::scan(s, out.emplace())) return false;
    return true;
  }
};

template <class T>
struct IO<std::vector<T>> {
  static void text(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      IO<T>::text(out, v[i]);
    }
    out.push_back(']');
  }
  static json value(const std::vector<T>& v) {
    json a = json::array();
    auto& arr = a.get_ref<json::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(IO<T>::value(e));
    return a;
  }
  static void dump(JsonDump& d, const std::vector<T>& v) {
    d.text.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) d.text.push_back(',');
      d.piece();
      dump_with<IO<T>>(d, v[i]);
    }
    d.text.push_back(']');
  }
  static JsonReadStatus read(const json& v, std::vector<T>& out) {
    if (!v.is_array()) return unexpected(json_invalid_type(v, "a sequence"));
    const auto& arr = v.get_ref<const json::array_t&>();
    out.clear();
    out.reserve(arr.size());  // bounded by the parsed value itself
    for (const auto& e : arr) {
      out.emplace_back();
      if (auto r = IO<T>::read(e, out.back()); !r) return r;
    }
    return {};
  }
  static bool scan(JsonScan& s, std::vector<T>& out) {
    if (!s.open('[')) return false;
    out.clear();
    for (bool first = true;; first = false) {
      const JsonScan::Step step = s.next_element(first);
      if (step == JsonScan::Step::end) return true;
      if (step == JsonScan::Step::give_up) return false;
      out.emplace_back();
      // Lists of lists (a table's rows) are mostly as long as the one before.
      if constexpr (IsVector<T>::value) {
        if (out.size() > 1) out.back().reserve(out[out.size() - 2].size());
      }
      if (!IO<T>::scan(s, out.back())) return false;
    }
  }
};

// Calls f(index constant, member) for each member of R, in declaration order.
template <class R, class F>
constexpr void for_each_member(F&& f) {
  constexpr auto& members = Record<R>::members;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}, std::get<I>(members)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(members)>>>{});
}

template <class R>
constexpr size_t member_count() {
  return std::tuple_size_v<std::decay_t<decltype(Record<R>::members)>>;
}

// R's keys in declaration order.
template <class R>
constexpr std::array<std::string_view, member_count<R>()> member_keys() {
  std::array<std::string_view, member_count<R>()> keys{};
  for_each_member<R>([&](auto index, const auto& m) { keys[index] = m.key; });
  return keys;
}

// How many of R's keys sort before `key`, bytewise.
template <class R>
constexpr size_t keys_before(std::string_view key) {
  size_t n = 0;
  for (std::string_view k : member_keys<R>()) n += k < key ? 1 : 0;
  return n;
}

template <class R>
constexpr bool has_key(std::string_view key) {
  for (std::string_view k : member_keys<R>()) {
    if (k == key) return true;
  }
  return false;
}

// Keys are told apart and print as they are: no two alike (the value form
// would keep only the last) and each made of printable ASCII other than the
// quote and the backslash.
template <class R>
constexpr bool keys_are_plain() {
  const auto keys = member_keys<R>();
  for (size_t i = 0; i < keys.size(); ++i) {
    for (char c : keys[i]) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (keys[j] == keys[i]) return false;
    }
  }
  return true;
}

// R's member indices in the bytewise order of their keys: the order in
// which the value form's object prints them.
template <class R>
constexpr std::array<size_t, member_count<R>()> dump_order() {
  const auto keys = member_keys<R>();
  std::array<size_t, member_count<R>()> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  return order;
}
template <class R>
inline constexpr auto kDumpOrder = dump_order<R>();

template <class R>
requires IsRecord<R>
struct IO<R> {
  // The members into an object being written (no braces).
  static void members_text(JsonObjectWriter& w, const R& r) {
    for_each_member<R>([&](auto, const auto& m) {
      using T = typename std::decay_t<decltype(m)>::Type;
      using C = typename std::decay_t<decltype(m)>::Codec;
      const T& v = r.*(m.ptr);
      if (omitted(m.write, v)) return;
      if constexpr (std::is_same_v<T, ChangeCategory>) {
        serialize_category_field(w, v);
      } else {
        w.key(m.key);
        C::text(w.out, v);
      }
    });
  }
  static void text(std::string& out, const R& r) {
    JsonObjectWriter w(out);
    w.open();
    members_text(w, r);
    w.close();
  }

  static void members_value(json::object_t& obj, const R& r) {
    for_each_member<R>([&](auto, const auto& m) {
      using T = typename std::decay_t<decltype(m)>::Type;
      using C = typename std::decay_t<decltype(m)>::Codec;
      const T& v = r.*(m.ptr);
      if (omitted(m.write, v)) return;
      obj[std::string(m.key)] = C::value(v);
    });
  }
  static json value(const R& r) {
    json obj = json::object();
    members_value(obj.get_ref<json::object_t&>(), r);
    return obj;
  }

  // The member declared at index I, as the value form prints it, with the
  // separator unless it is the object's first.
  template <size_t I>
  static void dump_member(JsonDump& d, const R& r, bool& first) {
    constexpr auto& m = std::get<I>(Record<R>::members);
    using M = std::decay_t<decltype(m)>;
    const typename M::Type& v = r.*(m.ptr);
    if (omitted(m.write, v)) return;
    if (!first) d.text.push_back(',');
    first = false;
    d.text.push_back('"');
    d.text.append(m.key);
    d.text.append("\":");
    dump_with<typename M::Codec>(d, v);
  }
  // The members whose places in the printed order are [B, E), no braces.
  template <size_t B = 0, size_t E = member_count<R>()>
  static void members_dump(JsonDump& d, const R& r, bool& first) {
    static_assert(keys_are_plain<R>());
    [&]<size_t... P>(std::index_sequence<P...>) {
      (dump_member<kDumpOrder<R>[B + P]>(d, r, first), ...);
    }
    (std::make_index_sequence<E - B>{});
  }
  static void dump(JsonDump& d, const R& r) {
    d.piece();
    d.text.push_back('{');
    bool first = true;
    members_dump(d, r, first);
    d.text.push_back('}');
  }

  // Object form: members in the object's (sorted) order, unknown keys skipped
  // unexamined; then the first required member missing, in declaration order.
  static JsonReadStatus read_object(const json& v, R& r) {
    std::array<bool, member_count<R>()> seen{};
    for (const auto& entry : v.get_ref<const json::object_t&>()) {
      const std::string& key = entry.first;  // not a binding: lambdas capture it
      const json& val = entry.second;
      JsonReadStatus status;
      for_each_member<R>([&](auto index, const auto& m) {
        using C = typename std::decay_t<decltype(m)>::Codec;
        if (seen[index] || m.key != key) return;
        seen[index] = true;
        status = C::read(val, r.*(m.ptr));
      });
      if (!status) return status;
    }
    std::optional<std::string_view> missing;
    for_each_member<R>([&](auto index, const auto& m) {
      if (!missing && !seen[index] && m.required) missing = m.key;
    });
    if (missing) return unexpected(json_missing_field(*missing));
    return {};
  }

  // Array form: elements in declaration order; a missing element takes its
  // default where it has one, else the read ends naming its position; extra
  // elements are refused after all members are read.
  static JsonReadStatus read_array(std::span<const json> a, R& r) {
    std::optional<std::string> error;
    for_each_member<R>([&](auto index, const auto& m) {
      using C = typename std::decay_t<decltype(m)>::Codec;
      if (error) return;
      if (index < a.size()) {
        if (auto st = C::read(a[index], r.*(m.ptr)); !st) error = std::move(st).error();
      } else if (!m.array_default) {
        error = json_invalid_length(index, Record<R>::length);
      }
    });
    if (error) return unexpected(std::move(*error));
    if (a.size() > member_count<R>()) {
      return unexpected(json_invalid_length(a.size(), "fewer elements in array"));
    }
    return {};
  }

  using Seen = std::array<bool, member_count<R>()>;

  // The member named `key` read from the text: 1 read, 0 not a member of R,
  // -1 given up.
  static int scan_member(JsonScan& s, std::string_view key, R& r, Seen& seen) {
    int result = 0;
    for_each_member<R>([&](auto index, const auto& m) {
      using C = typename std::decay_t<decltype(m)>::Codec;
      if (result != 0 || m.key != key) return;
      seen[index] = true;
      result = C::scan(s, r.*(m.ptr)) ? 1 : -1;
    });
    return result;
  }

  // Every required member seen, or has the key `also` (read elsewhere).
  static bool has_required(const Seen& seen, std::string_view also = {}) {
    bool all = true;
    for_each_member<R>([&](auto index, const auto& m) {
      if (m.required && !seen[index] && m.key != also) all = false;
    });
    return all;
  }

  // Object form only; a key that is not a member is checked and skipped.
  static bool scan(JsonScan& s, R& r) {
    if (!s.open('{')) return false;
    Seen seen{};
    std::string_view previous;
    for (;;) {
      std::string_view key;
      const JsonScan::Step step = s.next_key(previous, key);
      if (step == JsonScan::Step::end) break;
      if (step == JsonScan::Step::give_up) return false;
      previous = key;
      const int read = scan_member(s, key, r, seen);
      if (read < 0 || (read == 0 && !s.skip_value())) return false;
    }
    return has_required(seen);
  }

  static JsonReadStatus read(const json& v, R& r) {
    if (v.is_object()) return read_object(v, r);
    if (v.is_array()) return read_array(v.get_ref<const json::array_t&>(), r);
    return unexpected(json_invalid_type(v, Record<R>::name));
  }
};

// Reads a whole record or gives the refusal.
template <class R>
Expected<R, std::string> read_record(const json& v) {
  R r{};
  if (auto st = IO<R>::read(v, r); !st) return unexpected(std::move(st).error());
  return r;
}

// Reads a whole record from text at the reader's position, or gives up.
template <class R>
std::optional<R> scan_record(JsonScan& s) {
  R r{};
  if (!IO<R>::scan(s, r)) return std::nullopt;
  return r;
}

template <class R>
std::string record_text(const R& r) {
  std::string out;
  IO<R>::text(out, r);
  return out;
}

}  // namespace tarnsight::json_bind
