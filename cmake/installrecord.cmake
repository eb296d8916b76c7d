# Included by cmake --install: keeps a record of what a direct install put in
# place, the files and the folders it had to make, for uninstall.cmake. A
# staged install (DESTDIR, as cpack makes one) is not recorded.
#   QUINDREL_INSTALL_FOLDERS  every folder the install puts files in
#   QUINDREL_INSTALL_RECORD   the record, in the build directory
# The functions keep the project's policies; the install script has none set.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Before the first file: which of the folders are not there yet.
function(quindrel_note_folders)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        return()
    endif()
    set(created)
    # Installing again over the same prefix keeps what the first install made.
    if(EXISTS "${QUINDREL_INSTALL_RECORD}")
        include("${QUINDREL_INSTALL_RECORD}")
        if(recorded_prefix STREQUAL CMAKE_INSTALL_PREFIX)
            set(created ${recorded_folders})
        endif()
    endif()
    foreach(folder IN LISTS QUINDREL_INSTALL_FOLDERS)
        if(IS_ABSOLUTE "${folder}")
            set(dir "${folder}")
        else()
            set(dir "${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
        # Up to the prefix, which stays whatever happens.
        while(NOT EXISTS "${dir}" AND NOT dir STREQUAL CMAKE_INSTALL_PREFIX)
            list(APPEND created "${dir}")
            get_filename_component(dir "${dir}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES created)
    set(quindrel_created_folders "${created}" PARENT_SCOPE)
endfunction()

# After the last file: the record.
function(quindrel_write_record)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        return()
    endif()
    set(known)
    foreach(folder IN LISTS QUINDREL_INSTALL_FOLDERS)
        if(IS_ABSOLUTE "${folder}")
            list(APPEND known "${folder}")
        else()
            list(APPEND known "${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
    endforeach()
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        get_filename_component(dir "${file}" DIRECTORY)
        if(NOT dir IN_LIST known)
            message(WARNING "${file} lies in a folder that QUINDREL_INSTALL_FOLDERS lacks; "
                            "the uninstall would leave it behind")
        endif()
    endforeach()
    file(WRITE "${QUINDREL_INSTALL_RECORD}"
         "# What cmake --install put in place; uninstall.cmake removes it.\n"
         "set(recorded_prefix \"${CMAKE_INSTALL_PREFIX}\")\n"
         "set(recorded_files \"${CMAKE_INSTALL_MANIFEST_FILES}\")\n"
         "set(recorded_folders \"${quindrel_created_folders}\")\n")
endfunction()
cmake_policy(POP)
