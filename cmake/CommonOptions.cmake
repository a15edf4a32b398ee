# One interface target that every library, program and test links: language level, warnings, Qt defines.
add_library(korvane_options INTERFACE)
target_compile_features(korvane_options INTERFACE cxx_std_20)
target_compile_options(korvane_options INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
target_compile_definitions(korvane_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    KORVANE_VERSION="${PROJECT_VERSION}")

# korvane_add_library(name) declares one static library of an area; the area's CMakeLists.txt names its sources
# with target_sources (scripts/check-sources.sh finds files that no list names) and its dependencies.
function(korvane_add_library name)
    add_library(${name} STATIC)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC korvane_options)
endfunction()
