# Compiles the manual: stages manual/ with the README's pictures (docs/*.png as
# pictures/) in STAGE and runs chmcmd there; the result is copied to OUTPUT.
#   cmake -DSOURCE=<repo> -DSTAGE=<dir> -DOUTPUT=<file> -DCHMCMD=<chmcmd> -P build_manual.cmake
file(REMOVE_RECURSE ${STAGE})
file(COPY ${SOURCE}/manual/ DESTINATION ${STAGE})
file(GLOB pictures ${SOURCE}/docs/*.png)
file(COPY ${pictures} DESTINATION ${STAGE}/pictures)
execute_process(COMMAND ${CHMCMD} manual.hhp
                WORKING_DIRECTORY ${STAGE}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
# chmcmd answers 0 even for some faults; its own "Error" lines count too.
if(NOT result EQUAL 0 OR out MATCHES "[Ee]rror" OR NOT EXISTS ${STAGE}/manual.chm)
  message(FATAL_ERROR "chmcmd could not compile the manual:\n${out}")
endif()
file(COPY_FILE ${STAGE}/manual.chm ${OUTPUT})
