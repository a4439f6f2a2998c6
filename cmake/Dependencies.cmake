# Finds the libraries the project links. Debian packages come through their
# CMake or pkg-config files; the two pieces the setup script places in
# third_party/ are imported here.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(pugixml REQUIRED)
# Volumes: comic archives through libarchive, PDFs read through Poppler and
# written through Cairo.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(POPPLER_GLIB REQUIRED IMPORTED_TARGET poppler-glib)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs photo)
# Image files are read and written straight through these (imgcodecs is for
# tests and benchmarks only).
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
find_package(Freetype REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(ICU 72 REQUIRED COMPONENTS uc)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(SQLite3 REQUIRED)

set(PW_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/third_party CACHE PATH "Third-party pieces placed by scripts/setup")

set(PW_ORT_DIR ${PW_THIRD_PARTY_DIR}/onnxruntime)
if(NOT EXISTS ${PW_ORT_DIR}/lib/libonnxruntime.so.1)
  message(FATAL_ERROR "ONNX Runtime not found in ${PW_ORT_DIR}: run scripts/setup")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${PW_ORT_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${PW_ORT_DIR}/include/onnxruntime
  INTERFACE_INCLUDE_DIRECTORIES ${PW_ORT_DIR}/include/onnxruntime)

set(PW_LLAMA_DIR ${PW_THIRD_PARTY_DIR}/llama)
# llama.cpp is built by GCC against libgomp; a clang build (sanitizers,
# fuzzing) links the same OpenMP runtime rather than clang's own.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  execute_process(COMMAND gcc -print-file-name=libgomp.so OUTPUT_VARIABLE pw_gomp
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(lang C CXX)
    set(OpenMP_${lang}_FLAGS "-fopenmp=libgomp" CACHE STRING "")
    set(OpenMP_${lang}_LIB_NAMES gomp CACHE STRING "")
  endforeach()
  set(OpenMP_gomp_LIBRARY ${pw_gomp} CACHE FILEPATH "")
endif()
find_package(llama CONFIG REQUIRED PATHS ${PW_LLAMA_DIR} NO_DEFAULT_PATH)
find_package(OpenMP REQUIRED)
# llama.cpp's common library renders a model's own Jinja chat template.
set(PW_LLAMA_INCLUDES ${PW_LLAMA_DIR}/include ${PW_LLAMA_DIR}/include/common ${PW_LLAMA_DIR}/include/vendor)
foreach(lib llama-common-base cpp-httplib)
  add_library(pw_${lib} STATIC IMPORTED GLOBAL)
  set_target_properties(pw_${lib} PROPERTIES IMPORTED_LOCATION ${PW_LLAMA_DIR}/lib/lib${lib}.a)
endforeach()
add_library(llama_common STATIC IMPORTED GLOBAL)
set_target_properties(llama_common PROPERTIES
  IMPORTED_LOCATION ${PW_LLAMA_DIR}/lib/libllama-common.a
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${PW_LLAMA_INCLUDES}"
  INTERFACE_INCLUDE_DIRECTORIES "${PW_LLAMA_INCLUDES}"
  INTERFACE_LINK_LIBRARIES "pw_llama-common-base;pw_cpp-httplib;llama;OpenMP::OpenMP_CXX;Threads::Threads")
# The same library without its headers: llama.cpp vendors its own copy of
# nlohmann/json, which must not stand in for ours in files that only link it.
# The few sources that call the common library add PW_LLAMA_INCLUDES themselves.
add_library(llama_common_link INTERFACE)
target_link_libraries(llama_common_link INTERFACE
  ${PW_LLAMA_DIR}/lib/libllama-common.a pw_llama-common-base pw_cpp-httplib llama
  OpenMP::OpenMP_CXX Threads::Threads)

# Installed binaries find libonnxruntime.so.1 in ../lib; the build tree uses
# CMake's default runpath into third_party/.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
install(FILES ${PW_ORT_DIR}/lib/libonnxruntime.so.1 DESTINATION lib)
