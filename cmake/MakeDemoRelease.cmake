# Lays out the demo release and the catalog that describes it, so both always agree:
#   RELEASE_DIR/<product name>/<package zip>   one package a product, built from DEMO_DIR/packages/<id>
#   MANIFEST_OUT                               the catalog, from DEMO_DIR/manifest.json.in
# Run with cmake -P and -DVERSION= -DDEMO_DIR= -DWORK_DIR= -DRELEASE_DIR= -DMANIFEST_OUT=.
cmake_minimum_required(VERSION 3.25)

foreach(var VERSION DEMO_DIR WORK_DIR RELEASE_DIR MANIFEST_OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "MakeDemoRelease: ${var} is not set")
    endif()
endforeach()

# id | product name | folder inside the package that holds VERSION.txt
set(products
    "encoder|Orvane Encoder|"
    "motion-editor|Orvane Motion|"
    "motion-obs|Orvane Motion Plugin for OBS|orvane-motion")

foreach(entry IN LISTS products)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 id)
    list(GET fields 1 name)
    list(LENGTH fields count)
    set(root "")
    if(count GREATER 2)
        list(GET fields 2 root)
    endif()

    set(tree "${WORK_DIR}/${id}")
    file(REMOVE_RECURSE "${tree}")
    file(COPY "${DEMO_DIR}/packages/${id}/" DESTINATION "${tree}")
    if(root)
        file(WRITE "${tree}/${root}/VERSION.txt" "${VERSION}\n")
    else()
        file(WRITE "${tree}/VERSION.txt" "${VERSION}\n")
    endif()

    string(REPLACE " " "_" package "${name} ${VERSION}_windows-x64.zip")
    set(zip "${RELEASE_DIR}/${name}/${package}")
    file(MAKE_DIRECTORY "${RELEASE_DIR}/${name}")
    file(REMOVE "${zip}")
    file(GLOB_RECURSE entries RELATIVE "${tree}" "${tree}/*")
    list(SORT entries)
    # A fixed time stamp keeps the packages, and so their digests, the same on every build.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "--mtime=2026-01-01 00:00:00 UTC" -- ${entries}
        WORKING_DIRECTORY "${tree}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "MakeDemoRelease: could not pack ${zip}")
    endif()

    file(SIZE "${zip}" ${id}_SIZE)
    file(SHA256 "${zip}" ${id}_SHA256)
    set(${id}_PACKAGE "${package}")
endforeach()

configure_file("${DEMO_DIR}/manifest.json.in" "${MANIFEST_OUT}" @ONLY)
