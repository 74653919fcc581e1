/*
 * Builds the contact search statement from the search fields that are filled in, escapes LIKE
 * wildcards in the user's text, and tells whether any field is filled in. BuildSearchSQL appends
 * one condition per non-empty field to SQLSearchSelect and pushes the matching named parameter.
 */
#include "server/base/uSQL.h"

std::string BuildSearchSQL(const TSearchCriteria& criteria, TSQLParams& params) {
  struct Condition {
    const std::string* value;
    const char* column;
    const char* param;
  };
  const Condition conditions[] = {
      {&criteria.UserName, "U.\"usrUserName\"", "usrUserName"},
      {&criteria.FirstName, "U.\"usrFirstName\"", "usrFirstName"},
      {&criteria.LastName, "U.\"usrLastName\"", "usrLastName"},
      {&criteria.Department, "D.\"depName\"", "depName"},
      {&criteria.JobTitle, "U.\"usrBusinessTitle\"", "usrBusinessTitle"},
      {&criteria.EMail, "U.\"usrEMail\"", "usrEMail"},
  };
  std::string where;
  for (const Condition& c : conditions) {
    if (c.value->empty()) continue;
    // Conditions are joined with AND, so every given field must match.
    if (!where.empty()) where += " AND ";
    where += "(UPPER(" + std::string(c.column) + ") LIKE UPPER(CAST(:" + c.param + " AS VARCHAR(8191))) ESCAPE '\\')";
    // Appends to whatever params already holds. A user name "a_b" becomes the parameter "%a\_b%":
    // a contains-match in which the underscore is taken literally.
    params.push_back({c.param, "%" + EscapeLikeText(*c.value) + "%"});
  }
  return std::string(SQLSearchSelect) + where;
}

std::string EscapeLikeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

bool SearchCriteriaEmpty(const TSearchCriteria& criteria) {
  return criteria.UserName.empty() && criteria.FirstName.empty() && criteria.LastName.empty() &&
         criteria.Department.empty() && criteria.JobTitle.empty() && criteria.EMail.empty();
}
