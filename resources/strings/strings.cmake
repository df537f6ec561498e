# Compiles the string table into a target.
#
# resources/strings/strings.tsv is read at configure time (CMake runs again whenever the table
# changes) and becomes two files in the build tree:
#   generated/common/stringids.h   enum class StringId, one enumerator per name, in table order
#   generated/stringtable.cpp      kStringTable: name, Chinese and English text of every entry
# Lines are name<TAB>Chinese<TAB>English; '#' starts a comment line. A malformed line, a
# duplicate name or a text with an unescaped double quote stops the configuration.
#
# The table is scanned with string(FIND)/string(SUBSTRING) rather than as a CMake list so that
# semicolons, brackets and backslashes inside the texts are taken literally.

set(TD_STRINGS_TSV ${CMAKE_CURRENT_LIST_DIR}/strings.tsv)

function(td_strings_fail line_no message)
  message(FATAL_ERROR "strings.tsv line ${line_no}: ${message}")
endfunction()

# Checks one text: no raw tab, and every double quote escaped (the text is a C literal body).
function(td_strings_check_text text line_no column)
  if(text STREQUAL "")
    td_strings_fail(${line_no} "empty ${column} text")
  endif()
  if(NOT text MATCHES "^([^\\\\\"]|\\\\[\\\\\"nrt])*$")
    td_strings_fail(${line_no} "${column} text has an unescaped quote or an unknown escape")
  endif()
endfunction()

function(td_embed_strings target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TD_STRINGS_TSV})
  file(READ ${TD_STRINGS_TSV} content)
  string(REPLACE "\r" "" content "${content}")
  string(ASCII 9 tab)

  set(enum_body "")
  set(table_body "")
  set(names "")
  set(count 0)
  set(line_no 0)
  string(LENGTH "${content}" remaining)
  while(remaining GREATER 0)
    math(EXPR line_no "${line_no} + 1")
    string(FIND "${content}" "\n" eol)
    if(eol EQUAL -1)
      set(line "${content}")
      set(content "")
    else()
      string(SUBSTRING "${content}" 0 ${eol} line)
      math(EXPR next "${eol} + 1")
      string(SUBSTRING "${content}" ${next} -1 content)
    endif()
    string(LENGTH "${content}" remaining)

    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(FIND "${line}" "${tab}" t1)
    if(t1 EQUAL -1)
      td_strings_fail(${line_no} "expected name<TAB>Chinese<TAB>English")
    endif()
    string(SUBSTRING "${line}" 0 ${t1} name)
    math(EXPR rest_start "${t1} + 1")
    string(SUBSTRING "${line}" ${rest_start} -1 rest)
    string(FIND "${rest}" "${tab}" t2)
    if(t2 EQUAL -1)
      td_strings_fail(${line_no} "missing English text")
    endif()
    string(SUBSTRING "${rest}" 0 ${t2} zh)
    math(EXPR en_start "${t2} + 1")
    string(SUBSTRING "${rest}" ${en_start} -1 en)
    string(FIND "${en}" "${tab}" t3)
    if(NOT t3 EQUAL -1)
      td_strings_fail(${line_no} "more than three columns")
    endif()

    if(NOT name MATCHES "^S_[A-Za-z0-9_]+$")
      td_strings_fail(${line_no} "bad name '${name}'")
    endif()
    list(FIND names ${name} seen)
    if(NOT seen EQUAL -1)
      td_strings_fail(${line_no} "duplicate name ${name}")
    endif()
    list(APPEND names ${name})
    td_strings_check_text("${zh}" ${line_no} Chinese)
    td_strings_check_text("${en}" ${line_no} English)

    string(APPEND enum_body "    ${name},\n")
    string(APPEND table_body "    {\"${name}\", \"${zh}\", \"${en}\"},\n")
    math(EXPR count "${count} + 1")
  endwhile()

  set(header "#pragma once\n// Generated from resources/strings/strings.tsv by strings.cmake. Do not edit.\n\n")
  string(APPEND header "// One identifier per user-visible text. Use LoadStr() from common/strings.h.\n")
  string(APPEND header "enum class StringId : int {\n${enum_body}};\n\n")
  string(APPEND header "inline constexpr int kStringCount = ${count};\n")

  set(source "// Generated from resources/strings/strings.tsv by strings.cmake. Do not edit.\n")
  string(APPEND source "#include \"common/stringtable.h\"\n\n")
  string(APPEND source "const StringTableEntry kStringTable[kStringCount] = {\n${table_body}};\n")

  # Written through configure_file so that an unchanged table leaves the files untouched.
  file(WRITE ${out_dir}/stringids.h.tmp "${header}")
  file(WRITE ${out_dir}/stringtable.cpp.tmp "${source}")
  configure_file(${out_dir}/stringids.h.tmp ${out_dir}/common/stringids.h COPYONLY)
  configure_file(${out_dir}/stringtable.cpp.tmp ${out_dir}/stringtable.cpp COPYONLY)

  target_sources(${target} PRIVATE ${out_dir}/stringtable.cpp)
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
