# qpdf 11.3's JSON.hh defines JSON::JSON_array's destructor inside class JSON, while JSON is still
# incomplete; with clang in C++20 that instantiates the constexpr std::vector<JSON> destructor
# too early and fails (qpdf 11.4 moved the definition). GCC accepts it, clang does not: a copy
# of the header with the destructor defined after the class is made in every build, and comes
# first on the include path of clang builds (the fuzz build); `make tidy` gives it to clang-tidy.
# Layout and names are unchanged, so libqpdf links as before. GCC keeps the original, with which
# it emits the class's virtual table as libqpdf expects.
set(qpdf_json "${QPDF_INCLUDEDIR}/qpdf/JSON.hh")
set(inline_destructor "virtual ~JSON_array() = default;")
file(READ "${qpdf_json}" text)
string(FIND "${text}" "${inline_destructor}" at)
if(NOT at EQUAL -1)
  string(REPLACE "${inline_destructor}" "virtual ~JSON_array();" text "${text}")
  string(REGEX REPLACE "#endif // JSON_HH[\r\n]*$"
         "inline JSON::JSON_array::~JSON_array() = default;\n\n#endif // JSON_HH\n" text "${text}")
  string(FIND "${text}" "inline JSON::JSON_array::~JSON_array()" defined)
  if(defined EQUAL -1)
    message(FATAL_ERROR "cannot adapt ${qpdf_json} for clang: its end is not as expected")
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/qpdf-cxx20/qpdf/JSON.hh" "${text}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    include_directories(BEFORE SYSTEM "${CMAKE_BINARY_DIR}/qpdf-cxx20")
  endif()
endif()
