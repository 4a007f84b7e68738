# Checks what a layer library exports (cmake -DNM=nm -DLIBRARY=<file> -DNAMESPACE=<ns> -P ...).
# A layer library exports its interface and nothing else:
#  - every exported symbol is of its own namespace, or a standard-library instantiation
#    (libstdc++ keeps its namespace visible; those copies are the same in every module);
#  - nothing of its internal `detail` namespaces is exported;
#  - none of its own inline functions or template instances (weak and unique symbols) is
#    exported: each module keeps its own copy of those;
#  - something of its own is exported at all, so the rules above cannot pass on an empty list.
# Names are judged by their mangled form, whose leading scope is exact; messages show both.
foreach(var NM LIBRARY NAMESPACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckExports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only --no-sort ${LIBRARY}
  OUTPUT_VARIABLE mangled RESULT_VARIABLE rc_mangled)
execute_process(COMMAND ${NM} -D --defined-only --no-sort -C ${LIBRARY}
  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc_demangled)
if(NOT rc_mangled EQUAL 0 OR NOT rc_demangled EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REPLACE ";" "\\;" mangled "${mangled}")
string(REPLACE ";" "\\;" demangled "${demangled}")
string(REGEX REPLACE "\n$" "" mangled "${mangled}")
string(REGEX REPLACE "\n$" "" demangled "${demangled}")
string(REPLACE "\n" ";" mangled "${mangled}")
string(REPLACE "\n" ";" demangled "${demangled}")

string(LENGTH "${NAMESPACE}" ns_length)
# The scope a mangled name starts with, after special-name prefixes (vtable, typeinfo, guard
# variable, a function's local static) and nesting or qualifier letters.
set(head "^_Z(T[VISTHW]|GV|Z)?[NKVr]*")
set(own "${head}${ns_length}${NAMESPACE}")
set(standard "${head}(St|S[absiod]|9__gnu_cxx)")
# Symbols the sanitizers and coverage builds add to every module (the function check of the
# undefined-behaviour sanitizer adds the type information of function types).
set(tooling "^(__asan|__odr_asan|__ubsan|__tsan|__sancov|__sanitizer|__start___sancov|__stop___sancov|_ZT[IS]F)")

set(faults "")
set(own_count 0)
list(LENGTH mangled count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET mangled ${i} line)
  list(GET demangled ${i} shown)
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" shown "${shown}")
  if(name MATCHES "${own}")
    math(EXPR own_count "${own_count} + 1")
    if(shown MATCHES "(^|[ :<(])${NAMESPACE}::(.*::)?detail::")
      string(APPEND faults "  internal helper: ${shown}\n")
    elseif(type MATCHES "^[WVvwu]$")
      string(APPEND faults "  inline or template code (${type}): ${shown}\n")
    endif()
  elseif(NOT name MATCHES "${standard}" AND NOT name MATCHES "${tooling}")
    string(APPEND faults "  outside ${NAMESPACE}::: ${shown} (${name})\n")
  endif()
endforeach()

if(own_count EQUAL 0)
  string(APPEND faults "  nothing of ${NAMESPACE}:: is exported\n")
endif()
if(faults)
  message(FATAL_ERROR "${LIBRARY} exports more than its interface:\n${faults}")
endif()
message(STATUS "${LIBRARY}: ${own_count} symbols of ${NAMESPACE}::, nothing internal")
