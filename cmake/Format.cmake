# `format` rewrites every tracked C++ file with the committed .clang-format; `format-check` lists the files
# that do not match and fails (the CI runs the same script).
add_custom_target(format
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format.sh --fix
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL)
add_custom_target(format-check
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format.sh
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL)
