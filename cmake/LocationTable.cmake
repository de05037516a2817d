# Fills a program's reserved line table from its own line table, after the
# link. CFGLIFT_OBJDUMP must be the objdump of the target's toolchain (for
# the Windows build, i686-w64-mingw32-objdump).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CFGLIFT_OBJDUMP "${CMAKE_OBJDUMP}" CACHE FILEPATH "objdump that reads the target's executables")

function(cfglift_location_table target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/location_table.py
            --objdump ${CFGLIFT_OBJDUMP} --source-root ${PROJECT_SOURCE_DIR} $<TARGET_FILE:${target}>
    COMMENT "Writing the location table of ${target}"
    VERBATIM)
endfunction()
