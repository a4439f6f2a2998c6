#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace pw::config {

// One named field of a settings record, read and written as JSON. A record's
// table lists its fields in declaration order; the map form, per-request
// overrides and the tests all go through it.
template <typename Record>
struct Field {
  std::string_view name;
  std::function<Json(const Record&)> get;
  std::function<void(Record&, const Json&)> set;  // throws Json::exception on a wrong type
};

template <typename Record, typename T>
Field<Record> field(std::string_view name, T Record::*member) {
  return {name, [member](const Record& record) { return Json(record.*member); },
          [member](Record& record, const Json& value) { record.*member = value.get<T>(); }};
}

// Every field of `record` by name, in declaration order.
template <typename Record>
Json fields_to_dict(const Record& record) {
  Json dict = Json::object();
  for (const auto& f : Record::fields()) dict[std::string(f.name)] = f.get(record);
  return dict;
}

template <typename Record>
const Field<Record>* find_field(std::string_view name) {
  for (const auto& f : Record::fields())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace pw::config
