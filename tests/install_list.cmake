# Installs the build with DESTDIR into a scratch directory and compares the files that land
# there with the list a packager expects.
#   cmake -DBUILD=... -DSTAGE=... -DPREFIX=... -DEXPECTED=install-list.txt -P install_list.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install with DESTDIR failed")
endif()
file(GLOB_RECURSE found RELATIVE ${STAGE}${PREFIX} ${STAGE}/*)
list(SORT found)
file(STRINGS ${EXPECTED} want)
list(SORT want)
if(NOT found STREQUAL want)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " w "${want}")
  message(FATAL_ERROR "installed under the prefix:\n  ${f}\nexpected:\n  ${w}")
endif()
