# Settings every target of the project shares, carried by one interface target.
add_library(orvane_settings INTERFACE)
add_library(Orvane::settings ALIAS orvane_settings)

target_compile_features(orvane_settings INTERFACE cxx_std_20)
target_include_directories(orvane_settings INTERFACE
    ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/generated)
target_compile_definitions(orvane_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_KEYWORDS
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)

if(MSVC)
    target_compile_options(orvane_settings INTERFACE /W4 /permissive- /utf-8)
    if(ORVANE_WARNINGS_AS_ERRORS)
        target_compile_options(orvane_settings INTERFACE /WX)
    endif()
else()
    target_compile_options(orvane_settings INTERFACE
        -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
    if(ORVANE_WARNINGS_AS_ERRORS)
        target_compile_options(orvane_settings INTERFACE -Werror)
    endif()
endif()

if(WIN32)
    target_compile_definitions(orvane_settings INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(ORVANE_SANITIZE)
    # GCC's bounds analysis misreads the sanitizers' instrumentation (false reports inside Qt's
    # unaligned loads); the sanitizers check those accesses at run time instead.
    target_compile_options(orvane_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
        $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
    target_link_options(orvane_settings INTERFACE -fsanitize=address,undefined)
endif()

if(OpenSSL_FOUND)
    set(ORVANE_HAVE_LIBCRYPTO 1)
else()
    set(ORVANE_HAVE_LIBCRYPTO 0)
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/buildconfig.h.in
               ${PROJECT_BINARY_DIR}/generated/buildconfig.h @ONLY)
