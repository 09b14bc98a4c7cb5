# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT, a C++ source holding the web pages' files (FILES, ;-separated) as string
# literals, so the program serves them with no files beside it. index.html is "/",
# wall.html "/wall", every other file "/web/NAME".
set(body "")
foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    get_filename_component(ext "${file}" LAST_EXT)
    file(READ "${file}" text)
    string(FIND "${text}" ")WEB\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${file} holds the literal's end marker")
    endif()
    if(name STREQUAL "index.html")
        set(path "/")
    elseif(name STREQUAL "wall.html")
        set(path "/wall")
    else()
        set(path "/web/${name}")
    endif()
    if(ext STREQUAL ".html")
        set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
        set(type "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
        set(type "text/css; charset=utf-8")
    else()
        message(FATAL_ERROR "no content type for ${file}")
    endif()
    string(APPEND body "    {\"${path}\", \"${type}\", R\"WEB(${text})WEB\"},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from meter/monitoring/web by embed_web.cmake: do not edit.\n"
     "#include \"meter/monitoring/web_assets.h\"\n\nnamespace tessaly::meter::net {\n\n"
     "namespace {\nconstexpr WebAsset kAssets[] = {\n${body}};\n} // namespace\n\n"
     "std::span<const WebAsset> WebAssets() {\n    return kAssets;\n}\n\n"
     "} // namespace tessaly::meter::net\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
