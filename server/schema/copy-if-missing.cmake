# Copies SOURCE to TARGET unless TARGET exists: the program folder keeps its own database and
# its own firebird.conf across builds.
if(NOT EXISTS "${TARGET}")
  get_filename_component(dir "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SOURCE}" "${TARGET}.tmp")
  file(RENAME "${TARGET}.tmp" "${TARGET}")
endif()
