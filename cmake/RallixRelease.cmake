# The shipped binaries: what goes into the release archive, and the build options that
# make two builds of one commit byte-identical wherever the source tree lies.
#
# rallix_ship(target) marks a target for the archive; rallix_write_ship_list() (called
# once, after every target exists) writes shipped-binaries.txt, one built file a line, and
# defines the target `shipped`, which builds those and nothing else (the demo's build).

option(RALLIX_RELEASE "Build the shipped binaries: unused sections dropped, paths mapped, fixed timestamps" OFF)

# The code-signing certificate of make dist. Empty: a throwaway test certificate is made.
set(RALLIX_SIGNING_PFX "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and its key")
set(RALLIX_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of RALLIX_SIGNING_PFX")
set(RALLIX_SIGNING_CA_FILE "" CACHE FILEPATH "Certificates that the signatures are verified against after signing")
# Empty by default: the build machines reach no server. With one, RALLIX_SIGNING_CA_FILE also
# holds the certificates its time stamps are verified against.
set(RALLIX_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures (osslsigncode -ts)")

# Maps folder, as given and as its real path, to replacement in everything the compiler
# writes. A path reaches the compiler in either form: CMake passes folders as given, and
# GCC names a system header by its real path when that is the shorter one.
function(rallix_map_folder folder replacement)
    file(REAL_PATH "${folder}" real)
    add_compile_options("-ffile-prefix-map=${folder}/=${replacement}")
    if(NOT real STREQUAL folder)
        add_compile_options("-ffile-prefix-map=${real}/=${replacement}")
    endif()
endfunction()

if(RALLIX_RELEASE)
    add_compile_options(-ffunction-sections -fdata-sections)
    # The folders of this checkout, of its build and of the third-party pieces must not
    # reach any output: they differ from one build to the next. GCC applies the last map
    # that matches, so a folder comes after the folders that hold it: the build and the
    # pieces lie inside the checkout, or are reached from it through links.
    rallix_map_folder("${CMAKE_SOURCE_DIR}" "")
    rallix_map_folder("${CMAKE_BINARY_DIR}" "")
    foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
        rallix_map_folder("${prefix}" "deps/")
    endforeach()
    # The linker would stamp the PE header and export table with the time of the link;
    # the release script writes the commit's time there instead.
    add_link_options(-Wl,--gc-sections -Wl,--no-insert-timestamp)
endif()

function(rallix_ship target)
    set_property(GLOBAL APPEND PROPERTY RALLIX_SHIPPED_TARGETS ${target})
endfunction()

function(rallix_write_ship_list)
    get_property(targets GLOBAL PROPERTY RALLIX_SHIPPED_TARGETS)
    add_custom_target(shipped)
    add_dependencies(shipped ${targets})
    set(lines "")
    foreach(target IN LISTS targets)
        string(APPEND lines "$<TARGET_FILE:${target}>\n")
    endforeach()
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/shipped-binaries.txt" CONTENT "${lines}")
    list(JOIN targets " " target_line)
    file(WRITE "${CMAKE_BINARY_DIR}/shipped-targets.txt" "${target_line}\n")
    file(WRITE "${CMAKE_BINARY_DIR}/version.txt" "${PROJECT_VERSION}\n")
endfunction()
