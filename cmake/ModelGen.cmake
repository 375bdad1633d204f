# The model code generator (tools/modelgen) in the build: each model module's schema file becomes generated
# C++ in the build tree, compiled into the module's library with its hand-written sources. Nothing generated is
# committed. Including this file also registers the generator's own tests.

set(MODELGEN_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/modelgen")
get_filename_component(MODELGEN_DIR "${MODELGEN_DIR}" ABSOLUTE)
set(MODELGEN_SCRIPTS "${MODELGEN_DIR}/modelgen.py" "${MODELGEN_DIR}/schema.py" "${MODELGEN_DIR}/emit.py")

# modelgen_add_module(<target> SCHEMA <file> [SOURCES <file>...] [DEPS <target>...])
# Builds the module library <target> (as engine_add_module does) from the code generated out of SCHEMA plus
# SOURCES. The generated headers are included from the repository root like hand-written ones
# ("orrery/client/RequestBase.h"). A schema error stops the configure step, so it fails the build that re-runs
# it; after a schema change only this module's generated files that changed are rewritten.
function(modelgen_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCHEMA" "SOURCES;DEPS")
  get_filename_component(schema "${ARG_SCHEMA}" ABSOLUTE)
  file(RELATIVE_PATH label "${ENGINE_ROOT_DIR}" "${schema}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(depfile "${out}/${target}.d")

  # The file names depend on the schema's classes, so the schema files (main, parts and imports) are also
  # configure inputs.
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${MODELGEN_DIR}/modelgen.py" --schema "${schema}" --list-inputs --list-outputs
    OUTPUT_VARIABLE listed ERROR_VARIABLE error RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${error}")
  endif()
  string(FIND "${listed}" "\n\n" split)
  string(SUBSTRING "${listed}" 0 ${split} inputs)
  math(EXPR split "${split} + 2")
  string(SUBSTRING "${listed}" ${split} -1 outputs)
  string(REPLACE "\n" ";" inputs "${inputs}")
  string(REPLACE "\n" ";" outputs "${outputs}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs} ${MODELGEN_SCRIPTS})
  list(TRANSFORM outputs PREPEND "${out}/")

  add_custom_command(OUTPUT ${outputs}
    COMMAND "${Python3_EXECUTABLE}" "${MODELGEN_DIR}/modelgen.py" --schema "${schema}" --out "${out}"
            --label "${label}" --depfile "${depfile}"
    DEPENDS ${inputs} ${MODELGEN_SCRIPTS}
    DEPFILE "${depfile}"
    COMMENT "Generating ${target} from ${label}"
    VERBATIM)

  # The generated sources are compiled in batches like hand-written ones: each of them parses the same heavy model
  # headers, which a batch parses once.
  set(generatedSources ${outputs})
  list(FILTER generatedSources INCLUDE REGEX "\\.cpp$")
  set_source_files_properties(${generatedSources} PROPERTIES ENGINE_BATCH_ROOT "${out}")
  engine_add_module(${target} SOURCES ${ARG_SOURCES} ${outputs} DEPS ${ARG_DEPS})
  target_include_directories(${target} PUBLIC "${out}")
endfunction()

add_test(NAME modelgen COMMAND Python3::Interpreter "${MODELGEN_DIR}/tests/test_modelgen.py")
