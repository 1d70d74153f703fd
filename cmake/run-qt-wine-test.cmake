# Runs one QtTest program under Wine (cmake -DPROGRAM=... -DOUTPUT=... -P this file): its
# results go to OUTPUT, are printed, and the program's exit code decides.
file(REMOVE ${OUTPUT})
execute_process(COMMAND wine ${PROGRAM} -platform offscreen -o ${OUTPUT},txt
                RESULT_VARIABLE result)
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} text)
    message("${text}")
else()
    message("no results were written to ${OUTPUT}")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
