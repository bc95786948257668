# Fails when a program holds both of Asio's Windows thread classes: its files then
# disagree on how Asio starts and joins its own threads (see the top CMakeLists.txt).
#   cmake -DNM=<nm> -DPROGRAMS="<exe>;<exe>" -P asio_threads.cmake
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${program}: ${rc}")
  endif()
  string(FIND "${symbols}" "asio6detail12posix_thread" posix)
  string(FIND "${symbols}" "asio6detail10win_thread" windows)
  if(posix EQUAL -1 AND windows EQUAL -1)
    message(FATAL_ERROR "${program}: no Asio thread class found, nothing checked")
  endif()
  if(NOT posix EQUAL -1 AND NOT windows EQUAL -1)
    message(FATAL_ERROR "${program}: Asio's threads are started and joined by two thread classes")
  endif()
  message(STATUS "${program}: one Asio thread class")
endforeach()
