# The version block of our executables. Linux executables have no version resources, so the
# block travels as an ELF note (section .note.velumix.version, owner "Velumix", type 1) whose
# text is one "Key=Value" line per entry; TKvFileVersionInfo reads it from any file by name.
#
#   velumix_add_version_info(<target>
#       [FILE_DESCRIPTION text] [INTERNAL_NAME text] [ORIGINAL_FILENAME text]
#       [COMMENTS text] [FILE_VERSION a.b.c.d] [PRODUCT_VERSION a.b.c]
#       [COMPANY_NAME text] [PRODUCT_NAME text] [LEGAL_COPYRIGHT text]
#       [LANGUAGE hex4] [CODE_PAGE hex4])
#
# The versions default to the CMake project version: FILE_VERSION with four parts,
# PRODUCT_VERSION with three. An entry left out (COMMENTS by default) is absent from the block.

set(VELUMIX_VERSION_INFO_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VelumixVersionInfo.c.in)

function(velumix_add_version_info target)
    set(keys FILE_VERSION PRODUCT_VERSION FILE_DESCRIPTION INTERNAL_NAME ORIGINAL_FILENAME
             COMPANY_NAME PRODUCT_NAME LEGAL_COPYRIGHT COMMENTS LANGUAGE CODE_PAGE)
    cmake_parse_arguments(ARG "" "${keys}" "" ${ARGN})

    set(major ${PROJECT_VERSION_MAJOR})
    set(minor 0)
    set(patch 0)
    set(tweak 0)
    foreach(part minor patch tweak)
        string(TOUPPER ${part} upper)
        if(NOT "${PROJECT_VERSION_${upper}}" STREQUAL "")
            set(${part} ${PROJECT_VERSION_${upper}})
        endif()
    endforeach()
    if(NOT DEFINED ARG_FILE_VERSION)
        set(ARG_FILE_VERSION "${major}.${minor}.${patch}.${tweak}")
    endif()
    if(NOT DEFINED ARG_PRODUCT_VERSION)
        set(ARG_PRODUCT_VERSION "${major}.${minor}.${patch}")
    endif()
    if(NOT DEFINED ARG_COMPANY_NAME)
        set(ARG_COMPANY_NAME "Hestranworks")
    endif()
    if(NOT DEFINED ARG_PRODUCT_NAME)
        set(ARG_PRODUCT_NAME "TESSIVAR Velumix")
    endif()
    if(NOT DEFINED ARG_LEGAL_COPYRIGHT)
        set(ARG_LEGAL_COPYRIGHT "Copyright (C) Hestranworks")
    endif()
    if(NOT DEFINED ARG_INTERNAL_NAME)
        set(ARG_INTERNAL_NAME "${target}")
    endif()
    if(NOT DEFINED ARG_ORIGINAL_FILENAME)
        set(ARG_ORIGINAL_FILENAME "${target}")
    endif()
    if(NOT DEFINED ARG_FILE_DESCRIPTION)
        set(ARG_FILE_DESCRIPTION "${target}")
    endif()
    if(NOT DEFINED ARG_LANGUAGE)
        set(ARG_LANGUAGE "0419")
    endif()
    if(NOT DEFINED ARG_CODE_PAGE)
        set(ARG_CODE_PAGE "04E3")
    endif()

    set(block "Translation=${ARG_LANGUAGE}${ARG_CODE_PAGE}\\n")
    foreach(pair CompanyName:COMPANY_NAME FileDescription:FILE_DESCRIPTION
                 FileVersion:FILE_VERSION InternalName:INTERNAL_NAME
                 LegalCopyright:LEGAL_COPYRIGHT OriginalFilename:ORIGINAL_FILENAME
                 ProductName:PRODUCT_NAME ProductVersion:PRODUCT_VERSION Comments:COMMENTS)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 name)
        list(GET pair 1 var)
        if(DEFINED ARG_${var})
            set(value "${ARG_${var}}")
            string(REPLACE "\\" "\\\\" value "${value}")
            string(REPLACE "\"" "\\\"" value "${value}")
            string(REPLACE "\n" " " value "${value}")
            string(APPEND block "${name}=${value}\\n")
        endif()
    endforeach()

    set(VELUMIX_VERSION_BLOCK "${block}")
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.c)
    configure_file(${VELUMIX_VERSION_INFO_TEMPLATE} ${source} @ONLY)
    target_sources(${target} PRIVATE ${source})
endfunction()
