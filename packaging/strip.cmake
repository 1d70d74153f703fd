# Run by CPack on the staged package tree before it is packed: strips the program as dh_strip
# does, debugging symbols and the compiler's .comment and .note sections.
file(GLOB_RECURSE vantrel_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER vantrel_programs INCLUDE REGEX "/usr/bin/[^/]+$")
if(NOT vantrel_programs)
    message(FATAL_ERROR "strip.cmake: no program under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS vantrel_programs)
    execute_process(
        COMMAND ${CPACK_VANTREL_STRIP} --remove-section=.comment --remove-section=.note ${program}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
