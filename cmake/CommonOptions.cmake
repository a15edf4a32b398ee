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

# korvane_add_library(name) builds one static library from every source below the calling folder,
# except main.cpp files and anything under a tools/ folder (those are programs).
function(korvane_add_library name)
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
    list(FILTER _sources EXCLUDE REGEX "/tools/")
    if(NOT _sources)
        # An area without code yet still gives a library, so that its dependents link.
        set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${_stub} "namespace { [[maybe_unused]] int ${name}Empty = 0; }\n")
        set(_sources ${_stub})
    endif()
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC korvane_options)
endfunction()
