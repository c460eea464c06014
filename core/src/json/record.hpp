// Declared records: one field table per record both reads it out of JSON and writes it, so a record names
// each of its fields once. Reading follows the system's rules:
// - an object is read by exact key, its keys examined in ascending byte order, each value read as it comes;
//   required fields missing are reported after the last key, in field order; a declared key given twice
//   fails ("duplicate field `k`") when the text's duplicates are known (read from a Document);
// - an array lists the field values by position; fields with a default (and those marked as a possible end)
//   may be left off the end; a longer array fails;
// - keys a record does not declare are skipped, or refused when the record says so;
// - the first error is the only one reported.
// Writing gives an object with the fields in declaration order; an optional field without a value is
// written as null, or left out when declared with omittable().
#pragma once

#include "json/json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nolvex::json {

using ReadError = std::optional<std::string>;  // nullopt means the read succeeded

// Where a read is inside its document, so a record can find the duplicate keys of its own object.
struct ReadContext {
  const DuplicateKeys* duplicates = nullptr;  // null: duplicates unknown or none; the path is then not kept
  std::string pointer;

  ReadContext child(std::string_view key) const;
  ReadContext child(std::size_t index) const;
  const std::set<std::string>* duplicates_here() const;
};

std::string invalid_type(const Value& found, std::string_view wanted);
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`"
std::string expected_one_of(const std::vector<std::string_view>& names);

// ---- Value readers: one per C++ type; records and enumerations plug in below. ----

template <class T, class = void>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static ReadError read(const Value& v, std::string& out, const ReadContext&) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
  }
};

template <>
struct ValueReader<bool> {
  static ReadError read(const Value& v, bool& out, const ReadContext&) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
  }
};

template <>
struct ValueReader<double> {
  static ReadError read(const Value& v, double& out, const ReadContext&) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else return "integer";
}

// Integers: a number written with a fraction or exponent is refused even when whole.
template <class T>
struct ValueReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static ReadError read(const Value& v, T& out, const ReadContext&) {
    constexpr auto name = integer_name<T>();
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
      out = static_cast<T>(n);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
      } else {
        if (n < 0) return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
      }
      out = static_cast<T>(n);
      return std::nullopt;
    }
    return invalid_type(v, name);
  }
};

// Any JSON value, null included, kept as it is.
template <>
struct ValueReader<Value> {
  static ReadError read(const Value& v, Value& out, const ReadContext&) {
    out = v;
    return std::nullopt;
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static ReadError read(const Value& v, std::vector<T>& out, const ReadContext& ctx) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& item : v) {
      T element{};
      if (auto err = ValueReader<T>::read(item, element, ctx.duplicates ? ctx.child(i) : ctx)) return err;
      out.push_back(std::move(element));
      ++i;
    }
    return std::nullopt;
  }
};

// Optional values: null is none; anything else must be the inner type.
template <class T>
struct ValueReader<std::optional<T>> {
  static ReadError read(const Value& v, std::optional<T>& out, const ReadContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (auto err = ValueReader<T>::read(v, inner, ctx)) return err;
    out = std::move(inner);
    return std::nullopt;
  }
};

// Maps from text keys: every member read as T. A key given twice keeps its later entry, as the parsed
// value already does.
template <class T>
struct ValueReader<std::map<std::string, T>> {
  static ReadError read(const Value& v, std::map<std::string, T>& out, const ReadContext& ctx) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      T item{};
      if (auto err = ValueReader<T>::read(it.value(), item, ctx.duplicates ? ctx.child(it.key()) : ReadContext{}))
        return err;
      out.insert_or_assign(it.key(), std::move(item));
    }
    return std::nullopt;
  }
};

template <class T>
void write_json(Writer& w, const std::map<std::string, T>& items) {
  w.begin_object();
  for (const auto& [key, item] : items) w.member(key, item);
  w.end_object();
}

// ---- Records ----

enum class Presence { required, optional, with_default };

template <class R>
struct Field {
  std::string key;
  Presence presence = Presence::required;
  bool array_may_end = false;  // the array form may stop before this field
  std::function<ReadError(const Value&, R&, const ReadContext&)> read;
  std::function<void(R&)> absent;  // optional: none; with_default: the default
  // Writes the key and the value, or nothing for an omittable field without a value.
  std::function<void(Writer&, const R&)> write;
};

template <class R>
class Record {
 public:
  Record(std::string name, std::vector<Field<R>> fields, bool refuse_unknown = false)
      : name_(std::move(name)), fields_(std::move(fields)), refuse_unknown_(refuse_unknown) {
    for (const auto& f : fields_) names_.push_back(f.key);
  }

  const std::string& name() const { return name_; }
  const std::vector<Field<R>>& fields() const { return fields_; }

  void write(Writer& w, const R& record) const {
    w.begin_object();
    for (const auto& f : fields_) f.write(w, record);
    w.end_object();
  }

  ReadError read(const Value& v, R& out, const ReadContext& ctx) const {
    if (v.is_object()) return read_object(v, out, ctx);
    if (v.is_array()) return read_array(v, out, ctx);
    return invalid_type(v, "struct " + name_);
  }

 private:
  ReadError read_object(const Value& v, R& out, const ReadContext& ctx) const {
    const std::set<std::string>* dups = ctx.duplicates_here();
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      std::size_t index = fields_.size();
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == k) {
          index = i;
          break;
        }
      }
      if (index == fields_.size()) {
        if (refuse_unknown_) return "unknown field `" + k + "`, " + expected_one_of(names_);
        continue;
      }
      if (dups && dups->contains(k)) return "duplicate field `" + k + "`";
      const ReadContext sub = ctx.duplicates ? ctx.child(k) : ReadContext{};
      if (auto err = fields_[index].read(it.value(), out, sub)) return err;
      seen[index] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      const Field<R>& f = fields_[i];
      if (f.presence == Presence::required) return "missing field `" + f.key + "`";
      f.absent(out);
    }
    return std::nullopt;
  }

  ReadError read_array(const Value& v, R& out, const ReadContext& ctx) const {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field<R>& f = fields_[i];
      if (i >= n) {
        if (f.presence == Presence::with_default || f.array_may_end) {
          f.absent(out);
          continue;
        }
        return "invalid length " + std::to_string(i) + ", expected struct " + name_ + " with " +
               std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements");
      }
      const ReadContext sub = ctx.duplicates ? ctx.child(i) : ReadContext{};
      if (auto err = f.read(v[i], out, sub)) return err;
    }
    if (n > fields_.size()) return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    return std::nullopt;
  }

  std::string name_;
  std::vector<Field<R>> fields_;
  bool refuse_unknown_;
  std::vector<std::string_view> names_;
};

// A record type plugs in by a static `json_record()` returning its Record.
template <class R>
concept DeclaredRecord = requires { R::json_record(); };

template <DeclaredRecord R>
struct ValueReader<R> {
  static ReadError read(const Value& v, R& out, const ReadContext& ctx) { return R::json_record().read(v, out, ctx); }
};

template <DeclaredRecord R>
void write_json(Writer& w, const R& record) {
  R::json_record().write(w, record);
}

// Field declarations. The member's type chooses its value reader and writer.
template <class R, class T>
Field<R> required(std::string key, T R::*member) {
  return Field<R>{key, Presence::required, false,
                  [member](const Value& v, R& r, const ReadContext& c) { return ValueReader<T>::read(v, r.*member, c); },
                  [](R&) {}, [key, member](Writer& w, const R& r) { w.member(key, r.*member); }};
}

template <class R, class T>
Field<R> optional(std::string key, std::optional<T> R::*member, bool array_may_end = false) {
  return Field<R>{key, Presence::optional, array_may_end,
                  [member](const Value& v, R& r, const ReadContext& c) {
                    return ValueReader<std::optional<T>>::read(v, r.*member, c);
                  },
                  [member](R& r) { (r.*member).reset(); },
                  [key, member](Writer& w, const R& r) { w.member(key, r.*member); }};
}

// As optional, but left out of the written object when it has no value.
template <class R, class T>
Field<R> omittable(std::string key, std::optional<T> R::*member) {
  Field<R> f = optional(key, member);
  f.write = [key, member](Writer& w, const R& r) {
    if (r.*member) w.member(key, *(r.*member));
  };
  return f;
}

// A missing key gives the default; a present key must have the type (null refused unless T accepts it).
template <class R, class T, class D>
Field<R> with_default(std::string key, T R::*member, D def) {
  return Field<R>{key, Presence::with_default, true,
                  [member](const Value& v, R& r, const ReadContext& c) { return ValueReader<T>::read(v, r.*member, c); },
                  [member, def = T(std::move(def))](R& r) { r.*member = def; },
                  [key, member](Writer& w, const R& r) { w.member(key, r.*member); }};
}

// Defines Type::json_record() over the listed fields, named as the type is in reading errors:
//   NOLVEX_JSON_RECORD(WordKey, json::required("id", &WordKey::id), ...)
#define NOLVEX_JSON_RECORD(Type, ...)                                             \
  const ::nolvex::json::Record<Type>& Type::json_record() {                      \
    static const ::nolvex::json::Record<Type> record(#Type, {__VA_ARGS__});      \
    return record;                                                               \
  }

// As NOLVEX_JSON_RECORD, for a record that refuses keys it does not declare ("unknown field `k`, ...").
#define NOLVEX_JSON_STRICT_RECORD(Type, ...)                                      \
  const ::nolvex::json::Record<Type>& Type::json_record() {                      \
    static const ::nolvex::json::Record<Type> record(#Type, {__VA_ARGS__}, true); \
    return record;                                                               \
  }

// ---- Enumerations: a string equal to one of the values, or a map with that single key and a null value. ----

template <class E>
struct EnumNames;  // specialise with: static constexpr std::array<std::string_view, N> names{...};

template <class E>
struct ValueReader<E, std::enable_if_t<std::is_enum_v<E>>> {
  static ReadError read(const Value& v, E& out, const ReadContext&) {
    const auto& names = EnumNames<E>::names;
    const std::string* text = nullptr;
    if (v.is_string()) {
      text = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
      if (v.size() != 1) return std::string("invalid value: map, expected map with a single key");
      text = &v.begin().key();
    } else {
      return invalid_type(v, "string or map");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == *text) {
        if (v.is_object() && !v.begin().value().is_null()) return invalid_type(v.begin().value(), "unit");
        out = static_cast<E>(i);
        return std::nullopt;
      }
    }
    return "unknown variant `" + *text + "`, " +
           expected_one_of(std::vector<std::string_view>(names.begin(), names.end()));
  }
};

template <class E>
std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
  requires std::is_enum_v<E>
void write_json(Writer& w, E e) {
  w.string(enum_name(e));
}

// ---- Entry points ----

template <class T>
std::expected<T, std::string> read(const Value& v) {
  T out{};
  if (auto err = ValueReader<T>::read(v, out, ReadContext{})) return std::unexpected(std::move(*err));
  return out;
}

template <class T>
std::expected<T, std::string> read(const Document& doc) {
  T out{};
  ReadContext ctx{doc.duplicates.get(), {}};
  if (auto err = ValueReader<T>::read(doc.value, out, ctx)) return std::unexpected(std::move(*err));
  return out;
}

// Parse a text and read it; a declared key given twice anywhere in the record's own objects fails.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read<T>(*doc);
}

}  // namespace nolvex::json
