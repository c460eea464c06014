/*
 * Walks a value and its schema together and answers yes or no, without saying which keyword
 * failed. Checks that suit a value of any kind come first, then those for numbers, strings, arrays
 * or objects. fits_schema calls itself for alternatives, array elements and object members, so its
 * depth follows the nesting. A bound, enum or required list of the wrong shape is passed over.
 */
#include "worker_program/schema_fit.hpp"

#include "text/text.hpp"

#include <string>

namespace nolvex::worker_program {

namespace {

bool has_type(const json::Value& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "integer") return v.is_number_integer();
  if (type == "number") return v.is_number();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  // A type name not listed above limits nothing.
  return true;
}

// Null means the keyword is absent. The schema must be an object here, which fits_schema makes
// sure of before its first call.
const json::Value* key(const json::Value& schema, const char* name) {
  auto it = schema.find(name);
  return it == schema.end() ? nullptr : &*it;
}

bool number_within(const json::Value& v, const json::Value& schema) {
  const double x = v.get<double>();
  const json::Value* k = nullptr;
  // The plain bounds let the limit itself through and the exclusive ones do not: 0 keeps
  // "minimum": 0 but breaks "exclusiveMinimum": 0.
  if ((k = key(schema, "minimum")) && k->is_number() && x < k->get<double>()) return false;
  if ((k = key(schema, "maximum")) && k->is_number() && x > k->get<double>()) return false;
  if ((k = key(schema, "exclusiveMinimum")) && k->is_number() && x <= k->get<double>()) return false;
  if ((k = key(schema, "exclusiveMaximum")) && k->is_number() && x >= k->get<double>()) return false;
  return true;
}

bool count_within(std::size_t n, const json::Value& schema, const char* min, const char* max) {
  const json::Value* k = nullptr;
  // Signed on purpose: compared as unsigned, a minimum of -1 would become a huge number and refuse
  // every count.
  const auto count = static_cast<long long>(n);
  if ((k = key(schema, min)) && k->is_number_integer() && count < k->get<long long>()) return false;
  if ((k = key(schema, max)) && k->is_number_integer() && count > k->get<long long>()) return false;
  return true;
}

}  // namespace

bool fits_schema(const json::Value& value, const json::Value& schema) {
  // Lets "additionalProperties": false close an object: the extra member is checked against the
  // schema false and refused.
  if (schema.is_boolean()) return schema.get<bool>();
  if (!schema.is_object()) return true;
  if (const json::Value* t = key(schema, "type")) {
    bool any = false;
    if (t->is_string()) any = has_type(value, t->get<std::string>());
    if (t->is_array())
      for (const auto& one : *t) any = any || (one.is_string() && has_type(value, one.get<std::string>()));
    if (!t->is_string() && !t->is_array()) any = true;
    if (!any) return false;
  }
  if (const json::Value* c = key(schema, "const"); c && value != *c) return false;
  if (const json::Value* e = key(schema, "enum"); e && e->is_array()) {
    bool listed = false;
    for (const auto& one : *e) listed = listed || value == one;
    if (!listed) return false;
  }
  for (const char* alternatives : {"anyOf", "oneOf"}) {
    if (const json::Value* a = key(schema, alternatives); a && a->is_array()) {
      bool any = false;
      for (const auto& one : *a) any = any || fits_schema(value, one);
      if (!any) return false;
    }
  }
  if (value.is_number() && !number_within(value, schema)) return false;
  // Lengths count code points, not bytes, so "é" has length 1 although UTF-8 stores it in two
  // bytes.
  if (value.is_string() &&
      !count_within(text::count_code_points(value.get_ref<const std::string&>()), schema, "minLength", "maxLength"))
    return false;
  if (value.is_array()) {
    if (!count_within(value.size(), schema, "minItems", "maxItems")) return false;
    // "items" covers only what follows the prefix: with two prefix schemas and five elements it
    // checks indexes 2 to 4. An array shorter than the prefix still fits unless "minItems" refuses
    // it.
    std::size_t first_free = 0;
    if (const json::Value* p = key(schema, "prefixItems"); p && p->is_array()) {
      for (std::size_t i = 0; i < p->size() && i < value.size(); ++i)
        if (!fits_schema(value[i], (*p)[i])) return false;
      first_free = p->size();
    }
    if (const json::Value* items = key(schema, "items"))
      for (std::size_t i = first_free; i < value.size(); ++i)
        if (!fits_schema(value[i], *items)) return false;
  }
  if (value.is_object()) {
    if (!count_within(value.size(), schema, "minProperties", "maxProperties")) return false;
    if (const json::Value* r = key(schema, "required"); r && r->is_array())
      for (const auto& name : *r)
        if (name.is_string() && !value.contains(name.get<std::string>())) return false;
    const json::Value* properties = key(schema, "properties");
    const json::Value* extra = key(schema, "additionalProperties");
    // A member named in "properties" is held to that schema alone; "additionalProperties" sees
    // only the others.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (properties && properties->is_object() && properties->contains(it.key())) {
        if (!fits_schema(it.value(), properties->at(it.key()))) return false;
      } else if (extra && !fits_schema(it.value(), *extra)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace nolvex::worker_program
