# SPDX-License-Identifier: Apache-2.0
# Writes common/version_commit.h with the commit the programs are built from, run at
# every build so that a new commit or a changed tree shows without configuring again.
# The file is rewritten only when its text changes, so nothing rebuilds needlessly.
# Called with -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
set(describe "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty
                    OUTPUT_VARIABLE describe ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        set(describe "")
    endif()
endif()
if(describe STREQUAL "")
    set(full "${VERSION}")
else()
    set(full "${VERSION} (${describe})")
endif()
set(text "// Written at build time by common/version_commit.cmake.\n#pragma once\n\n#define TESSALY_VERSION_COMMIT \"${full}\"\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
else()
    set(old "")
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
