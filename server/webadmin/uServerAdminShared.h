// What the administration operations' units share: the failure pattern, single-value lookups
// and the texts of a refused account. Only for server/webadmin/uServerAdmin*.cpp.
#pragma once

#include <optional>
#include <string>

#include "server/base/uDataAccess.h"
#include "server/base/uUsers.h"

namespace serveradmin {

inline bool Fail(std::string& AError, const char* text) {
  AError = text;
  return false;
}

// The first row's field, or nothing when the statement found no row.
inline std::optional<platform::firebird::Value> FirstValue(const char* sql, const TSQLParams& params,
                                                           const char* field) {
  TDataSetPtr ds = OpenDataSet(sql, params);
  std::optional<platform::firebird::Value> v;
  if (!ds->Eof()) v = ds->FieldByName(field).Get();
  FreeDataSet(ds);
  return v;
}

// The administration's text for a refusal of CreateUser (uServerAdminUsers.cpp).
std::string CreateUserRefusal(TCreateUser AResult, const std::string& AUserName);

}  // namespace serveradmin
