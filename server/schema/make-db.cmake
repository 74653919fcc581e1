# Makes a database file from the schema script with isql-fb and the embedded engine.
#   cmake -DISQL=... -DDDL=varnolt.sql -DOUTPUT=varnolt.fdb -DCONF_DIR=... -DLOCK_DIR=... -P make-db.cmake
# The file is built under a temporary name and renamed at the end, so that a failed run never
# leaves a half-made database behind.
foreach(v ISQL DDL OUTPUT CONF_DIR LOCK_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make-db.cmake: ${v} is not set")
  endif()
endforeach()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(tmp "${OUTPUT}.tmp")
set(script "${OUTPUT}.create.sql")
file(MAKE_DIRECTORY "${out_dir}" "${LOCK_DIR}")
file(REMOVE "${tmp}")

file(READ "${DDL}" ddl_text)
file(WRITE "${script}"
  "SET SQL DIALECT 3;\n"
  "SET NAMES UTF8;\n"
  "CREATE DATABASE '${tmp}' USER 'SYSDBA' PASSWORD 'plumtower' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n"
  "${ddl_text}\n")

set(ENV{FIREBIRD} "${CONF_DIR}")
set(ENV{FIREBIRD_LOCK} "${LOCK_DIR}")
execute_process(
  COMMAND "${ISQL}" -q -b -i "${script}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE "${script}")
if(NOT rc EQUAL 0 OR err MATCHES "Statement failed|SQLSTATE")
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "isql-fb could not build ${OUTPUT} (exit ${rc}):\n${out}\n${err}")
endif()
file(RENAME "${tmp}" "${OUTPUT}")
