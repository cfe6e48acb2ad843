# Checks that every source file under ROOT keeps to its layer. The layers, from the ground up:
#   core <- webp <- filelist <- reduce <- results <- windows | cli | tools <- main.cpp
# windows, cli (the batch program) and tools stand side by side on one rank: peers. A file may
# include headers of its own layer and of the layers below it, never above and never of a peer. Only the
# windows layer and main.cpp may include a widget header: a header of Qt's widget module, whose
# names are read from WIDGET_HEADERS (that module's include folder).
# Usage: cmake -DROOT=<src folder> -DWIDGET_HEADERS=<QtWidgets include folder> -P CheckLayers.cmake

cmake_minimum_required(VERSION 3.25)

set(layers core webp filelist reduce results windows cli tools main)
# Each layer's rank, in the order above; peers share one.
set(ranks 0 1 2 3 4 5 5 5 6)

if(NOT IS_DIRECTORY "${ROOT}" OR NOT IS_DIRECTORY "${WIDGET_HEADERS}")
    message(FATAL_ERROR "CheckLayers: ROOT and WIDGET_HEADERS must name folders")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB widget_headers RELATIVE "${WIDGET_HEADERS}" "${WIDGET_HEADERS}/*")

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT sources)
set(faults 0)
foreach(source IN LISTS sources)
    string(FIND "${source}" "/" slash)
    if(slash EQUAL -1)
        set(layer main)
    else()
        string(SUBSTRING "${source}" 0 ${slash} layer)
    endif()
    list(FIND layers "${layer}" index)
    if(index EQUAL -1)
        message(NOTICE "layering: ${source}: the folder ${layer} is no layer (${layers})")
        math(EXPR faults "${faults} + 1")
        continue()
    endif()
    list(GET ranks ${index} rank)

    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
        # A path that climbs out of its folder hides which layer it reaches.
        if(header MATCHES "(^|/)\\.\\.(/|$)")
            message(NOTICE "layering: ${source} (${layer}) includes ${header} by a relative path")
            math(EXPR faults "${faults} + 1")
        endif()
        # A header of a higher layer.
        string(FIND "${header}" "/" header_slash)
        if(NOT header_slash EQUAL -1)
            string(SUBSTRING "${header}" 0 ${header_slash} header_layer)
            list(FIND layers "${header_layer}" header_index)
            if(NOT header_index EQUAL -1)
                list(GET ranks ${header_index} header_rank)
                if(header_rank GREATER rank)
                    message(NOTICE "layering: ${source} (${layer}) includes ${header} of the higher layer ${header_layer}")
                    math(EXPR faults "${faults} + 1")
                elseif(header_rank EQUAL rank AND NOT header_layer STREQUAL layer)
                    message(NOTICE "layering: ${source} (${layer}) includes ${header} of the peer layer ${header_layer}")
                    math(EXPR faults "${faults} + 1")
                endif()
            endif()
        endif()
        # A widget header outside the windows layer and main.cpp.
        if(NOT layer STREQUAL "windows" AND NOT layer STREQUAL "main")
            string(REGEX REPLACE "^QtWidgets/?" "" bare "${header}")
            if(NOT bare STREQUAL header OR bare IN_LIST widget_headers)
                message(NOTICE "layering: ${source} (${layer}) includes the widget header ${header}")
                math(EXPR faults "${faults} + 1")
            endif()
        endif()
    endforeach()
endforeach()

list(LENGTH sources checked)
if(faults GREATER 0)
    message(FATAL_ERROR "${faults} include(s) break the layering of ${checked} files")
endif()
message(STATUS "${checked} files keep to their layers")
