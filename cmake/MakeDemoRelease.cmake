# Lays out the demo release and the catalog that describes it, so both always agree. The packages
# are made by `orvane-publish release`, so the publishing path runs at every build:
#   WORK_DIR/published/                        the signed release, as the update host would serve it
#   RELEASE_DIR/<product name>/<package zip>   the same packages (and block maps) beside the installer
#   MANIFEST_OUT                               the catalog, from DEMO_DIR/manifest.json.in
# Run with cmake -P and -DVERSION= -DDEMO_DIR= -DWORK_DIR= -DRELEASE_DIR= -DMANIFEST_OUT= -DPUBLISH=.
cmake_minimum_required(VERSION 3.25)

foreach(var VERSION DEMO_DIR WORK_DIR RELEASE_DIR MANIFEST_OUT PUBLISH)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "MakeDemoRelease: ${var} is not set")
    endif()
endforeach()

# The demo's own signing key, made once per build tree; nothing trusts it.
set(key "${WORK_DIR}/key/demo-signing-key.pem")
if(NOT EXISTS "${key}")
    file(MAKE_DIRECTORY "${WORK_DIR}/key")
    execute_process(COMMAND "${PUBLISH}" keygen "${key}" "${WORK_DIR}/key/demo-anchor.json" orvane-suite-demo
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "MakeDemoRelease: could not make the demo signing key")
    endif()
endif()

# The catalog's product entries, read from the template with placeholders for what the release fills in.
set(ids encoder motion-editor motion-obs)
foreach(id IN LISTS ids)
    set(${id}_PACKAGE "placeholder.zip")
    set(${id}_SHA256 "")
    set(${id}_SIZE 0)
endforeach()
configure_file("${DEMO_DIR}/manifest.json.in" "${WORK_DIR}/template.json" @ONLY)
file(READ "${WORK_DIR}/template.json" template)

set(description "{\"suiteVersion\": \"${VERSION}\", \"channel\": \"Alpha\", \"validityDays\": 365, \"products\": []}")
string(JSON description SET "${description}" signingKey "\"${key}\"")
string(JSON count LENGTH "${template}" products)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON product GET "${template}" products ${index})
    string(JSON id GET "${product}" id)
    string(JSON root GET "${product}" packageRoot)
    foreach(member package url sha256 size)
        string(JSON product REMOVE "${product}" ${member})
    endforeach()
    # The installation's files: the demo folder's part under the package root, with the version.
    set(tree "${WORK_DIR}/${id}")
    file(REMOVE_RECURSE "${tree}")
    file(COPY "${DEMO_DIR}/packages/${id}/" DESTINATION "${tree}")
    if(root)
        set(tree "${tree}/${root}")
    endif()
    file(WRITE "${tree}/VERSION.txt" "${VERSION}\n")
    string(JSON product SET "${product}" folder "\"${tree}\"")
    string(JSON description SET "${description}" products ${index} "${product}")
endforeach()
file(WRITE "${WORK_DIR}/release.json" "${description}")

set(published "${WORK_DIR}/published")
file(REMOVE_RECURSE "${published}")
execute_process(COMMAND "${PUBLISH}" release "${WORK_DIR}/release.json" "${published}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "MakeDemoRelease: orvane-publish release failed")
endif()

file(READ "${published}/windows-x64/manifest.json" catalog)
foreach(index RANGE ${last})
    string(JSON id GET "${catalog}" products ${index} id)
    string(JSON name GET "${catalog}" products ${index} name)
    string(JSON ${id}_SIZE GET "${catalog}" products ${index} size)
    string(JSON ${id}_SHA256 GET "${catalog}" products ${index} sha256)
    string(JSON url GET "${catalog}" products ${index} url)
    get_filename_component(package "${url}" NAME)
    set(${id}_PACKAGE "${package}")
    file(MAKE_DIRECTORY "${RELEASE_DIR}/${name}")
    file(COPY_FILE "${published}/windows-x64/packages/${package}" "${RELEASE_DIR}/${name}/${package}")
    # The block map beside it, for a host that serves the demo release.
    string(REGEX REPLACE "\\.zip$" ".blockmap.json" map "${package}")
    file(COPY_FILE "${published}/windows-x64/packages/${map}" "${RELEASE_DIR}/${name}/${map}")
endforeach()

configure_file("${DEMO_DIR}/manifest.json.in" "${MANIFEST_OUT}" @ONLY)
