# Fills a program's reserved line table from its own DWARF line table, after
# the link; the tool reads ELF and PE images itself, so it needs no binary
# tools of the target's toolchain.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(cfglift_location_table target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/location_table.py
            --source-root ${PROJECT_SOURCE_DIR} $<TARGET_FILE:${target}>
    COMMENT "Writing the location table of ${target}"
    VERBATIM)
endfunction()
