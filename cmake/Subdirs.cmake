# korvane_add_subdirs(): adds every direct sub-folder that has a CMakeLists.txt, so that parallel work in
# separate sub-folders never edits a shared list.
function(korvane_add_subdirs)
    file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(child ${_children})
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
