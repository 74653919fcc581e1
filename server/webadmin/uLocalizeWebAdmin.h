// Error texts of the administration operations, as the pages show them.
#pragma once

// Holds the English error texts of the administration operations as constant C strings; an
// operation copies one into its error output and returns false, and the page shows it unchanged.
inline constexpr const char* STR_UNKNOWN_ERROR = "Unknown error.";
inline constexpr const char* STR_NO_SUCH_DEPARTMENT = "No such department.";
inline constexpr const char* STR_NO_SUCH_DESTINATION_DEPARTMENT = "No such destination department.";
inline constexpr const char* STR_NO_SUCH_USER = "No such user.";
// Also given when a move names _Default as its source, because a move deletes its source; the name
// is matched without regard to letter case.
inline constexpr const char* STR_CANNOT_DELETE_DEFAULT_DEPARTMENT = "You cannot delete _Default department.";
inline constexpr const char* STR_USERNAME_CONFLICT = "Username conflict.";
inline constexpr const char* STR_DEPARTMENT_CONFLICT = "Department conflict.";
// Given for any failed import other than a refused user or password, such as a parse error or an
// AllowRegister value that is not a Boolean.
inline constexpr const char* STR_IMPORT_ERROR = "Unknown error. Please make sure that XML file is valid.";
inline constexpr const char* STR_INVALID_PASSWORD = "Invalid password.";

// Refusals of input that would leave the database or the settings in a state nobody meant.
inline constexpr const char* STR_DEPARTMENT_HAS_USERS =
    "The department still has users. Move them to another department first.";
// Given when source and destination resolve to one department id; the move would otherwise delete
// the department with its users still in it.
inline constexpr const char* STR_MOVE_ONTO_ITSELF = "A department cannot be moved onto itself.";
inline constexpr const char* STR_EMPTY_NEW_PASSWORD = "The new password cannot be empty.";
inline constexpr const char* STR_EMPTY_IMPORT_PASSWORD = "Please give the password the imported users will have.";
inline constexpr const char* STR_EMPTY_USER_NAME = "Please give a user name.";
inline constexpr const char* STR_EMPTY_DEPARTMENT_NAME = "Please give a department name.";
inline constexpr const char* STR_INVALID_USER_NAME =
    "A user name cannot hold blanks, control characters or any of , ; * / \\ and cannot be . or ..";
inline constexpr const char* STR_USER_NAME_TOO_LONG = "A user name has at most 50 characters.";
// The 50 is MaxDepartmentNameLength, counted with CharacterCount rather than byte size.
inline constexpr const char* STR_DEPARTMENT_NAME_TOO_LONG = "A department name has at most 50 characters.";
inline constexpr const char* STR_HTTPS_LISTENER_STOPPED =
    "HTTPS cannot be required while Web Administration (Secure) is stopped. Start it on the Interfaces page first.";
inline constexpr const char* STR_MINIMUM_PASSWORD_LENGTH = "The minimum password length is a number from 0 to 100.";
inline constexpr const char* STR_VALUE_TOO_LONG = "A value is longer than the field allows.";
